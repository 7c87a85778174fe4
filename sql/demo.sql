-- The demo store's registers, on the central server: two that answer (the demo register
-- servers) and one switched off, which an update reports as unreachable.
SET NAMES utf8mb4;
-- Each demo starts with no update history.
DROP TABLE IF EXISTS varelo_historico;
DELETE FROM PDV;
INSERT INTO PDV (IP, Status, Numero, Computador, Usuario, DtCarga, HrCarga, VlVenda, QtProdutos, QtCupons, Observacao) VALUES
 ('127.0.1.3', 'A', 1, 'CAIXA01-ENTRADA', 'maria', '2024-03-05', '08:12:47', 15432.87, 4512, 318, 'Caixa rápido, até 15 itens'),
 ('127.0.1.4', 'A', 2, 'CAIXA02', 'joão', '2024-03-05', '08:15:02', 9876.50, 4512, 201, NULL),
 ('127.0.1.5', 'F', 3, 'CAIXA03-FUNDOS', 'ana', '2024-02-28', '19:47:33', 0.00, 4498, 0, 'Desligado para manutenção');
