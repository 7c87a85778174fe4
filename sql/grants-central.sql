-- What Varelo's own account needs on the central database, and nothing more. Create the account
-- first, with a password of your own:
--   CREATE USER 'varelo'@'%' IDENTIFIED BY '...';
-- then run this file on the central server as an administrator. Change '%' in both to the
-- back-office workstation's address to let the account in from there only.

-- The tables that the update copies to the registers and the check compares, read only.
GRANT SELECT ON beleza.cadprod    TO 'varelo'@'%';
GRANT SELECT ON beleza.cadfunc    TO 'varelo'@'%';
GRANT SELECT ON beleza.cadusuario TO 'varelo'@'%';
GRANT SELECT ON beleza.cadperfil  TO 'varelo'@'%';
GRANT SELECT ON beleza.cadmoeda   TO 'varelo'@'%';
-- The NCM copy keeps the numeric key column CodNCMInt: ALTER adds it the first time, UPDATE
-- refreshes it before each copy. Once the first NCM copy has run, grants-central-nightly.sql
-- narrows this to the UPDATE of that one column.
GRANT SELECT, UPDATE, ALTER ON beleza.u_cadmercosul TO 'varelo'@'%';
-- The register list: the window edits, adds and deletes rows of PDV.
GRANT SELECT, INSERT, UPDATE, DELETE ON beleza.PDV TO 'varelo'@'%';
-- The update history: made by the first update (CREATE), given its newer columns by an update
-- of a newer Varelo (ALTER), written by every update and check, read by status.
GRANT SELECT, INSERT, CREATE, ALTER ON beleza.varelo_historico TO 'varelo'@'%';
