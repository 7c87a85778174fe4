-- The store's tables as Varelo meets them, for the test and demo servers. The central database
-- and every register hold the same schema; `PDV` matters only on the central one.
SET NAMES utf8mb4;

DROP TABLE IF EXISTS PDV, cadprod, u_cadmercosul, cadfunc, cadusuario, cadperfil, cadmoeda;

CREATE TABLE PDV (
  IP          VARCHAR(60)   NOT NULL,
  Status      CHAR(1)       NULL,
  Numero      INT           NULL,
  Computador  VARCHAR(60)   NULL,
  Usuario     VARCHAR(30)   NULL,
  DtCarga     DATE          NULL,
  HrCarga     TIME          NULL,
  VlVenda     DECIMAL(12,2) NULL,
  QtProdutos  INT           NULL,
  QtCupons    INT           NULL,
  Observacao  VARCHAR(100)  NULL,
  PRIMARY KEY (IP)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE cadprod (
  codprod              INT            NOT NULL,
  descricao            VARCHAR(120)   NULL,
  codsecao             INT            NULL,
  foradelinha          CHAR(1)        NULL,
  coddepto             INT            NULL,
  punit                DECIMAL(12,2)  NULL,
  pcompra              DECIMAL(12,4)  NULL,
  pcusto               DECIMAL(12,4)  NULL,
  qtestoque            DECIMAL(12,3)  NULL,
  quota                DECIMAL(12,3)  NULL,
  und                  VARCHAR(3)     NULL,
  vlmenorpreco         DECIMAL(12,2)  NULL,
  dtcadastro           DATETIME       NULL,
  revenda              CHAR(1)        NULL,
  Excluido             CHAR(1)        NULL,
  EnviaTablet          CHAR(1)        NULL,
  ean13                VARCHAR(14)    NULL,
  cst                  VARCHAR(3)     NULL,
  CEST                 VARCHAR(7)     NULL,
  CFOPVenda            INT            NULL,
  CFOPVendaPDV         INT            NULL,
  custocont            DECIMAL(12,4)  NULL,
  CSTPisSai            VARCHAR(2)     NULL,
  CSTCofinsSai         VARCHAR(2)     NULL,
  percdebipi           DECIMAL(7,2)   NULL,
  cstIpisai            VARCHAR(2)     NULL,
  EnviaBalanca         CHAR(1)        NULL,
  TipoFracionamento    CHAR(1)        NULL,
  NomenclaturaMercosul VARCHAR(10)    NULL,
  codfornec            INT            NULL,
  observacao           VARCHAR(200)   NULL,
  PRIMARY KEY (codprod),
  KEY idx_cadprod_revenda (revenda)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE u_cadmercosul (
  CodNCM   VARCHAR(10)  NULL,
  NomeNCM  VARCHAR(255) NULL,
  CEST     VARCHAR(9)   NULL,
  KEY idx_ncm (CodNCM)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE cadfunc (
  codfunc              INT          NOT NULL,
  email                VARCHAR(100) NULL,
  nome                 VARCHAR(60)  NULL,
  funcao               VARCHAR(30)  NULL,
  Senhavendedor        VARCHAR(20)  NULL,
  codtabelaprecotablet INT          NULL,
  ativo                CHAR(1)      NULL,
  dtadmissao           DATE         NULL,
  PRIMARY KEY (codfunc)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE cadusuario (
  codusur     INT          NOT NULL,
  login       VARCHAR(30)  NULL,
  perfil      VARCHAR(30)  NULL,
  senha       VARCHAR(64)  NULL,
  depto       VARCHAR(30)  NULL,
  status      CHAR(1)      NULL,
  codcaixa    INT          NULL,
  codfunc     INT          NULL,
  liberapreco CHAR(1)      NULL,
  PRIMARY KEY (codusur)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE cadperfil (
  codperfil INT         NOT NULL,
  perfil    VARCHAR(30) NULL,
  PRIMARY KEY (codperfil)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE cadmoeda (
  codmoeda         INT           NOT NULL,
  moeda            VARCHAR(40)   NULL,
  txadministrativa DECIMAL(7,2)  NULL,
  prazo            INT           NULL,
  parcela          INT           NULL,
  saldoinicial     DECIMAL(12,2) NULL,
  saldoatual       DECIMAL(12,2) NULL,
  tipo             CHAR(1)       NULL,
  codfornec        INT           NULL,
  txfixa           DECIMAL(10,2) NULL,
  codbanco         INT           NULL,
  CartDebito       CHAR(1)       NULL,
  enviatablet      CHAR(1)       NULL,
  VlMin            DECIMAL(10,2) NULL,
  Bandeira         VARCHAR(20)   NULL,
  perccomiss       DECIMAL(5,2)  NULL,
  percdesconto     DECIMAL(5,2)  NULL,
  PRIMARY KEY (codmoeda)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
