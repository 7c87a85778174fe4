-- Run once on the central server after the first update with NCM has run with
-- grants-central.sql: that copy has added the key column CodNCMInt to u_cadmercosul, and from
-- then on only refreshes it. What the account keeps on u_cadmercosul is SELECT and the UPDATE of
-- that one column; the rest of grants-central.sql stays as it is. (The REVOKE also takes back
-- any UPDATE of single columns, hence the GRANT after it.)
REVOKE UPDATE, ALTER ON beleza.u_cadmercosul FROM 'varelo'@'%';
GRANT UPDATE (CodNCMInt) ON beleza.u_cadmercosul TO 'varelo'@'%';
