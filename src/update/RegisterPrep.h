#pragma once

#include "update/Changes.h"
#include "update/CopyEngine.h"
#include "update/PageFeed.h"

#include <memory>
#include <string>
#include <vector>

// How a register's tables take a copy, learnt before any of them is touched, and the copies a
// register refuses.
namespace update::engine {

// Where a staged table's new rows wait until they are all in (a temporary table, which no other
// session sees and which goes with the connection).
std::string stagingTable(const std::string &table);

// What one register needs for one table.
struct TablePrep
{
    std::vector<ColumnAccepts> accepts;
    bool transactional = true;
    std::string engine;
    // The table has DELETE triggers, which emptying it must not fire: it is emptied by
    // TRUNCATE, which fires none but commits at once.
    bool truncated = false;
    // A table whose emptying no rollback undoes (an engine without transactions, or one emptied
    // by TRUNCATE) takes every row first into a temporary table of its own definition, where a
    // row the register refuses is refused with the table untouched. Only then is it emptied and
    // filled by one statement that moves the rows in, its old rows kept aside until then.
    bool staged = false;
    // The table holds the copy already, whatever happens to the others.
    bool updated = false;
    // What the table holds after a failure, where it is neither as it was nor updated: the end
    // of "a tabela X do caixa ...".
    std::string heldAfterFailure;
    std::unique_ptr<mysql::BulkInsert> insert;
    mysql::PackedRows rows;
    // An update of the changes alone: the table takes only its differing rows, or else why it
    // is copied whole.
    bool changes = false;
    std::string wholeWhy;
    std::unique_ptr<ChangesPlan> plan;
};

// Learns how the register's tables take our rows, and refuses a copy that would change
// anything on the register besides its own tables. Touches no table. `current` names the table
// being looked at, for the failure.
void prepareRegister(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                     const std::string *&current, const EngineOptions &options);

// A page's rows in the form the register's columns take them, into prep.rows.
void convertRows(const Page &page, const TableCopy &table, TablePrep &prep);

} // namespace update::engine
