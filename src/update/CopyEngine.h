#pragma once

#include "mysql/BulkInsert.h"
#include "mysql/Connection.h"
#include "mysql/Rows.h"
#include "update/TextForm.h"
#include "update/UpdateEvents.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The one engine behind every table copy. A copy is a description: which register tables it
// replaces, where their rows come from, which columns travel as which kind, what the progress
// label shows. The engine replaces the tables all or nothing.
namespace update {

struct ColumnSpec
{
    std::string target;   // register column (insert order)
    std::string source;   // central field; empty with a constant
    Kind kind = Kind::Text;
    std::string constant; // sent for every row when source is empty
};

struct TableCopy
{
    std::string table;    // the register table replaced (same name at the central)
    std::vector<ColumnSpec> columns;
    std::string labelPrefix;
    std::string labelField;
    // Whole table: one source statement, every row read at once.
    std::string sourceSql;
    // Paged by a numeric key: the count statement (its rows' first field is the key) and the
    // page statement for "key > last" (or ">=" when keys repeat) with a row limit, told to
    // walk the primary key when the central table's primary key starts with the paging key.
    std::string countSql;
    std::function<std::string(long long last, bool inclusive, int limit, bool alongPrimary)> pageSql;
    std::string keyField;
    bool keyIs64Bit = false;
    // The product copy leaves the bar's minimum as it is; the others set it to 0 first.
    bool setsBarMinimum = true;
    bool paged() const { return bool(pageSql); }
};

struct CopyDescription
{
    std::string name;                // "Produtos", "NCM", ...
    std::vector<TableCopy> tables;   // replaced together, in this order
    // Work on the central database before anything is read (the NCM key upkeep).
    std::function<void(mysql::Connection &central)> prepareCentral;
};

inline constexpr int kPageSize = 1000;

struct CopyResult
{
    std::size_t rows = 0;
};

// A copy that failed. The text names the table and carries the server's own words, and says
// what the register's table holds now.
class CopyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct EngineOptions
{
    // Multi-row VALUES statements even where the server offers bulk execution (tests use it
    // to cover the path that MySQL servers take).
    bool forceMultiRow = false;
    // Seconds a register's server keeps a copy's open transaction once Varelo stops talking to
    // it, before it rolls the copy back by itself.
    int registerIdleSeconds = 30;
    // Rewrite only the register's rows that differ from what a copy would leave, found by
    // comparing per-row digests that each server computes; the table ends as a full copy would
    // leave it. A table where that cannot be done safely, or where most rows differ, is copied
    // whole, and the register's events say why.
    bool changes = false;
};

// One register taking part in a copy: its connection, who hears how it goes, and how the copy
// ended for it.
struct CopyTarget
{
    mysql::Connection *connection = nullptr;
    UpdateEvents *events = nullptr;
    const std::atomic_bool *cancel = nullptr;

    bool failed = false;
    CopyFailure failure; // without the register's address, which the engine does not know
    CopyResult result;
};

// Replaces a copy's tables on one or more registers, reading the central rows once for all of
// them: a reader thread fetches pages from the central while each register writes them on its
// own connection. Each register's tables are replaced all or nothing, and one register's
// failure never stops the others.
class CopyEngine
{
public:
    // parallelWrites: how many registers may be writing at the same moment.
    explicit CopyEngine(mysql::Connection &central, EngineOptions options = {}, int parallelWrites = 1);

    // Sets each target's failed/failure/result.
    void run(const CopyDescription &copy, const std::vector<CopyTarget *> &targets);

private:
    std::string centralError(const std::string &what) const;

    mysql::Connection &m_central;
    EngineOptions m_options;
    int m_parallelWrites;
};

} // namespace update
