-- A small store for the demo and the tests' starting point: registers, NCM codes, employees,
-- users, profiles and payment methods. The catalogue comes from catalogue.sql.
SET NAMES utf8mb4;

INSERT INTO u_cadmercosul (CodNCM, NomeNCM, CEST) VALUES
 ('01012100', 'Cavalos reprodutores de raça pura', NULL),
 ('04011010', 'Leite UHT (Ultra High Temperature)', '1701200'),
 ('09012100', 'Café torrado, não descafeinado', '1709600'),
 ('15079011', 'Óleo de soja refinado, em recipientes', '1701900'),
 ('17019900', 'Açúcares de cana ou de beterraba, outros', '1702300'),
 ('19053100', 'Bolachas e biscoitos adicionados de edulcorante', '1705600'),
 ('21069090', 'Preparações alimentícias não especificadas', NULL),
 ('34022000', 'Preparações para lavagem (sabão em pó)', '1106900'),
 ('33061000', 'Dentifrícios (cremes dentais)', '2002800'),
 ('22021000', 'Águas minerais com adição de açúcar', '0300700');

INSERT INTO cadfunc VALUES
 (1, 'joao.silva@loja.com.br', 'JOÃO DA SILVA', 'GERENTE', '1234', 1, 'S', '2018-03-01'),
 (2, 'maria.conceicao@loja.com.br', 'MARIA DA CONCEIÇÃO', 'OPERADORA DE CAIXA', '2345', 1, 'S', '2020-07-15'),
 (3, NULL, 'JOSÉ ANTÔNIO PEREIRA', 'REPOSITOR', NULL, 2, 'S', '2021-01-10'),
 (4, 'ana.luiza@loja.com.br', 'ANA LUÍZA GONÇALVES', 'OPERADORA DE CAIXA', '4567', 1, 'N', NULL);

INSERT INTO cadperfil VALUES (1, 'ADMINISTRADOR'), (2, 'GERÊNCIA'), (3, 'CAIXA');

INSERT INTO cadusuario VALUES
 (1, 'admin', 'ADMINISTRADOR', 'e10adc3949ba59abbe56e057f20f883e', 'TI', 'A', 0, 1, 'S'),
 (2, 'maria', 'CAIXA', '5f4dcc3b5aa765d61d8327deb882cf99', 'FRENTE DE LOJA', 'A', 1, 2, 'N'),
 (3, 'jose', 'GERÊNCIA', 'd8578edf8458ce06fbc5bb76a58c5ca4', 'ESTOQUE', 'A', 2, 3, 'S'),
 (4, 'ana', 'CAIXA', '25d55ad283aa400af464c76d713c07ad', 'FRENTE DE LOJA', 'I', 1, 4, 'N');

INSERT INTO cadmoeda VALUES
 (1, 'DINHEIRO', 0, 0, 1, 150.00, 987.65, 'D', NULL, 0, NULL, 'N', 'S', 0, NULL, 0, 0),
 (2, 'CARTÃO DE CRÉDITO', 3.49, 30, 12, 0, 0, 'C', 12, 0.35, 341, 'N', 'S', 5.00, 'VISA', 1.5, 0),
 (3, 'CARTÃO DE DÉBITO', 1.99, 1, 1, 0, 0, 'C', 12, 0, 341, 'S', 'S', 1.00, 'MASTERCARD', 1, 0),
 (4, 'PIX', 0.99, 0, 1, 0, 0, 'P', NULL, 0, 1, 'N', 'S', 0, NULL, 0, 2.5),
 (5, 'VALE-ALIMENTAÇÃO', 5.5, 30, 1, 0, 0, 'V', 20, 0, NULL, 'N', 'N', 10, 'ALELO', 0, 0);
