#pragma once

#include "update/CopyEngine.h"
#include "update/RegisterPrep.h"

#include <string>
#include <vector>

// Taking a register's tables for a copy: emptying them without ever waiting on a sale in
// progress, and the staged tables' move of their new rows in. `current` names the table being
// worked on, for the failure.
namespace update::engine {

// Removes rows of a copied table without the register's foreign keys acting on it: a key that
// this account cannot see (a table of another database it holds no privilege on) must not make
// the server delete or set to NULL the rows that point at ours. Those it can see were refused
// before anything was touched; the inserts that follow are checked as usual.
void removeRows(mysql::Connection &connection, const std::string &statement);

// Empties the copy's tables on the register that a rollback restores (a table that takes only
// its changes has its rows locked and read instead) and leaves the transaction that will refill
// them open; the staged ones are emptied only once their rows are all in (moveStaged).
void emptyTables(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                 CopyTarget &target, const std::string *&current, bool &inTransaction);

// The staged tables whose emptying takes the given way (TRUNCATE or not), each emptied and
// filled from its staging table by one statement, that can no longer fail on a row the register
// refuses: every row went into a table of the same definition already. Should it fail all the
// same (a key or a trigger of the register's, a full disk), the old rows go back in.
void moveStaged(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                CopyTarget &target, const std::string *&current, bool truncating);

} // namespace update::engine
