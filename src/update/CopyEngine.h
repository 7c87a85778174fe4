#pragma once

#include "mysql/BulkInsert.h"
#include "mysql/Connection.h"
#include "mysql/Rows.h"
#include "update/TextForm.h"
#include "update/UpdateEvents.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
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
    bool paged() const { return bool(pageSql); }
};

struct CopyDescription
{
    std::string name;                // "Produtos", "NCM", ...
    std::vector<TableCopy> tables;   // replaced together, in this order
    // Work on the central database before anything is read (the NCM key upkeep).
    std::function<void(mysql::Connection &central)> prepareCentral;

    // The register tables as every message names them together: "cadusuario e cadperfil".
    std::string tablesText() const
    {
        std::string text;
        for (std::size_t t = 0; t < tables.size(); ++t)
            text += (t ? " e " : "") + tables[t].table;
        return text;
    }
};

inline constexpr int kPageSize = 1000;

struct CopyResult
{
    std::size_t rows = 0;    // rows the table holds after the copy
    std::size_t written = 0; // rows written into it: all of them, or the changed ones alone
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

struct StopGuard;

// Replaces copies' tables on one or more registers, each register going through its own copies
// at its own pace on its own thread, while each copy's central rows are read once for all of
// them: a reader thread per copy fetches pages from the central, on a connection and snapshot of
// that copy's own, while each register writes them on its own connection. Each register's tables
// are replaced all or nothing, and one register's failure or slowness never stops or holds back
// the others.
class CopyEngine
{
public:
    // parallelWrites: how many registers may be writing at the same moment. registers: how
    // many take part (indices 0 to registers - 1).
    CopyEngine(mysql::Connection &central, EngineOptions options = {}, int parallelWrites = 1,
               std::size_t registers = 1);
    ~CopyEngine();
    CopyEngine(const CopyEngine &) = delete;
    CopyEngine &operator=(const CopyEngine &) = delete;

    // Before any run: the registers that will take a copy, for which its pages are kept.
    void expect(const CopyDescription &copy, std::size_t registerIndex);
    // A register expected for a copy that will not take it after all.
    void skip(const CopyDescription &copy, std::size_t registerIndex);
    // The copy on one register; returns when that register is done with it. Sets the target's
    // failed/failure/result. Each register calls it from a thread of its own.
    void run(const CopyDescription &copy, std::size_t registerIndex, CopyTarget &target);

private:
    struct SharedCopy;
    struct StopGuardSlot
    {
        CopyTarget *target = nullptr;
        StopGuard *guard = nullptr;
    };

    std::string centralError(const std::string &what) const;
    SharedCopy &join(const CopyDescription &copy, std::size_t registerIndex);
    // A new shared copy that no register is expected for yet; the caller holds m_mutex.
    SharedCopy &addCopy(const CopyDescription &copy);
    void start(SharedCopy &shared);
    // The stop watcher's thread.
    void watch();

    mysql::Connection &m_central;
    EngineOptions m_options;
    std::counting_semaphore<1024> m_writers;
    std::size_t m_registers;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SharedCopy>> m_copies;
    std::unique_ptr<StopGuardSlot[]> m_guards;
    std::condition_variable m_watchWake;
    bool m_watchDone = false;
    std::thread m_watcher;
};

} // namespace update
