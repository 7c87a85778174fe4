-- Fills the central `cadprod` with @n products (set @n first): about nine in ten marked for
-- resale, Portuguese descriptions with accents, prices, stock and dates that vary by row.
-- Uses MariaDB's built-in sequence tables, so any size is one statement.
SET NAMES utf8mb4;
DELETE FROM cadprod;
SET @sql = CONCAT('INSERT INTO cadprod SELECT
  seq,
  CONCAT(ELT(1 + seq % 12, ''AÇÚCAR CRISTAL'', ''CAFÉ TORRADO'', ''FEIJÃO CARIOCA'', ''SABÃO EM PÓ'',
                           ''PÃO DE FORMA'', ''MAÇÃ GALA'', ''LEITE CONDENSADO'', ''ÓLEO DE SOJA'',
                           ''MACARRÃO ESPAGUETE'', ''CHÁ MATE'', ''AÇAÍ POLPA'', ''CREME DENTAL''),
         '' '', ELT(1 + (seq DIV 12) % 6, ''1KG'', ''500G'', ''2L'', ''UN'', ''CX 12'', ''PCT''), '' Nº '', seq),
  1 + seq % 40, IF(seq % 50 = 0, ''S'', ''N''), 1 + seq % 7,
  ROUND(1 + (seq * 7919 % 100000) / 100, 2), ROUND((seq * 7919 % 100000) / 160, 4),
  ROUND((seq * 7919 % 100000) / 150, 4), ROUND((seq * 104729 % 5000000) / 1000, 3),
  ROUND(seq % 100 / 4, 3), ELT(1 + seq % 4, ''UN'', ''KG'', ''L'', ''CX''),
  ROUND((seq * 7919 % 100000) / 120, 2),
  TIMESTAMP(''2015-01-01'') + INTERVAL (seq * 37 % 4000) DAY + INTERVAL (seq % 86400) SECOND,
  IF(seq % 10 = 0, ''N'', ''S''), IF(seq % 97 = 0, ''S'', ''N''), IF(seq % 3 = 0, ''S'', ''N''),
  LPAD(7890000000000 + seq, 13, ''0''), ELT(1 + seq % 4, ''000'', ''060'', ''020'', ''040''),
  LPAD(seq % 2800000, 7, ''0''), 5102, 5102, ROUND((seq * 7919 % 100000) / 155, 4),
  ELT(1 + seq % 3, ''01'', ''04'', ''06''), ELT(1 + seq % 3, ''01'', ''04'', ''06''),
  ROUND(seq % 20 * 0.75, 2), ''53'', IF(seq % 25 = 0, ''S'', ''N''), IF(seq % 25 = 0, ''P'', ''U''),
  LPAD(1000000 + seq % 9000000, 8, ''0''), 1 + seq % 300, NULL
FROM seq_1_to_', @n);
PREPARE fill FROM @sql;
EXECUTE fill;
DEALLOCATE PREPARE fill;
