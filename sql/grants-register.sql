-- What Varelo's own account needs on a register's database, and nothing more. Create the account
-- on each register first, with a password of your own (the one of the central's account: the
-- settings hold one login for all the servers):
--   CREATE USER 'varelo'@'%' IDENTIFIED BY '...';
-- then run this file on the register's server as an administrator.

-- The six tables the update replaces and the check reads: read, empty, refill.
GRANT SELECT, INSERT, DELETE ON beleza.cadprod       TO 'varelo'@'%';
GRANT SELECT, INSERT, DELETE ON beleza.u_cadmercosul TO 'varelo'@'%';
GRANT SELECT, INSERT, DELETE ON beleza.cadfunc       TO 'varelo'@'%';
GRANT SELECT, INSERT, DELETE ON beleza.cadusuario    TO 'varelo'@'%';
GRANT SELECT, INSERT, DELETE ON beleza.cadperfil     TO 'varelo'@'%';
GRANT SELECT, INSERT, DELETE ON beleza.cadmoeda      TO 'varelo'@'%';
-- Before emptying a table the update looks for the register's tables that point at it (a sale's
-- items at cadprod, say), which information_schema shows only to an account with a privilege
-- on the whole database. REFERENCES is that privilege and reads no row.
GRANT REFERENCES ON beleza.* TO 'varelo'@'%';
-- The keys of the register's other databases (a `vendas` database of sales) are not seen by this
-- account, and need not be: the emptying never lets a key act. To have such a key refused by
-- name instead, grant REFERENCES on that database too:
--   GRANT REFERENCES ON vendas.* TO 'varelo'@'%';
-- Only on a register whose copied table has DELETE triggers or no transactions (MyISAM): its rows
-- go first into a temporary table, and a table with triggers is emptied with TRUNCATE (DROP).
--   GRANT CREATE TEMPORARY TABLES ON beleza.* TO 'varelo'@'%';
--   GRANT DROP ON beleza.cadprod TO 'varelo'@'%';
