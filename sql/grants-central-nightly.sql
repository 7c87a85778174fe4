-- Run on the central server once the first update with NCM has run with grants-central.sql:
-- the NCM copy has added the key column CodNCMInt to u_cadmercosul, and from then on it only
-- refreshes it. What the account keeps on u_cadmercosul is SELECT and the UPDATE of that column;
-- the rest of grants-central.sql stays as it is.
GRANT UPDATE (CodNCMInt) ON beleza.u_cadmercosul TO 'varelo'@'%';
REVOKE UPDATE, ALTER ON beleza.u_cadmercosul FROM 'varelo'@'%';
