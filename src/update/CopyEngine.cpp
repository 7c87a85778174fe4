#include "update/CopyEngine.h"

#include "update/CentralReader.h"
#include "update/Changes.h"
#include "update/EngineParts.h"
#include "update/PageFeed.h"
#include "update/RegisterPrep.h"
#include "update/TableLock.h"

#include <QScopeGuard>
#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace update {

using namespace engine;

// What the stop watcher may do to one register's connection: cut it while the copy works, but
// never during the commit, whose outcome would then be unknown.
struct StopGuard
{
    std::mutex mutex;
    bool committing = false;
    bool interrupted = false;
};

namespace {

// The failure as the register's events tell it: the table it happened on, the server's own
// words, and what each of the copy's tables on the register holds now.
CopyFailure failureOf(const CopyDescription &copy, const std::vector<TablePrep> &prepared, const std::string *current,
                      bool committing, const std::string &what)
{
    const std::string tables = copy.tablesText();
    std::vector<std::string> each;
    bool allAsTheyWere = true;
    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        const std::string &name = copy.tables[t].table;
        std::string held = "ficou como estava";
        if (t < prepared.size() && prepared[t].updated)
            held = "foi atualizada";
        else if (t < prepared.size() && !prepared[t].heldAfterFailure.empty())
            held = prepared[t].heldAfterFailure;
        allAsTheyWere = allAsTheyWere && held == "ficou como estava";
        each.push_back("a tabela " + name + " do caixa " + held);
    }
    std::string kept;
    if (committing) {
        kept = copy.tables.size() > 1
            ? "A conexão caiu durante a confirmação: confira se as tabelas " + tables + " do caixa foram atualizadas."
            : "A conexão caiu durante a confirmação: confira se a tabela " + tables + " do caixa foi atualizada.";
    } else if (allAsTheyWere) {
        kept = copy.tables.size() > 1 ? "As tabelas " + tables + " do caixa ficaram como estavam."
                                      : "A tabela " + tables + " do caixa ficou como estava.";
    } else {
        for (std::size_t i = 0; i < each.size(); ++i)
            kept += (i ? "; " : "") + each[i];
        kept[0] = 'A';
        kept += ".";
    }
    CopyFailure failure;
    failure.table = fromStd(current ? *current : tables);
    failure.serverText = fromStd(what);
    failure.whatWasKept = fromStd(kept);
    return failure;
}

// One register's run of one copy, step by step, and what it has done so far: what a failure
// must undo and tell.
class RegisterCopy
{
public:
    RegisterCopy(const CopyDescription &copy, std::size_t index, CopyTarget &target, StopGuard &guard,
                 std::vector<std::unique_ptr<PageFeed>> &feeds, CentralSide &central, const EngineOptions &options)
        : m_copy(copy)
        , m_index(index)
        , m_target(target)
        , m_guard(guard)
        , m_feeds(feeds)
        , m_central(central)
        , m_options(options)
        , m_connection(*target.connection)
        , m_prepared(copy.tables.size())
        , m_current(copy.tables.empty() ? nullptr : &copy.tables.front().table)
    {
    }

    // What the register's tables take, and for each table whether it takes only its changes;
    // the central's rows are asked for where it does not. Touches no table.
    void prepare()
    {
        prepareRegister(m_connection, m_copy, m_prepared, m_current, m_options);
        for (std::size_t t = 0; t < m_copy.tables.size(); ++t) {
            TablePrep &prep = m_prepared[t];
            if (prep.changes) {
                m_current = &m_copy.tables[t].table;
                if (std::optional<std::string> whole = planChanges(m_connection, m_central, m_copy.tables[t], prep)) {
                    prep.changes = false;
                    prep.wholeWhy = *whole;
                }
            }
            if (!prep.changes)
                m_feeds[t]->want();
        }
    }

    // Should we fall silent with the tables held (a paused process, a sleeping laptop, a lost
    // network), the register's server ends the session and rolls back by itself.
    // (wait_timeout between our statements, net_read_timeout inside one.)
    void limitIdle()
    {
        {
            mysql::Result r = m_connection.query("select @@session.wait_timeout, @@session.net_read_timeout");
            if (r.next())
                m_idleBefore = "wait_timeout = " + std::string(r.value(0)) + ", net_read_timeout = "
                    + std::string(r.value(1));
        }
        const std::string idle = std::to_string(std::max(1, m_options.registerIdleSeconds));
        m_connection.exec("set session wait_timeout = " + idle + ", net_read_timeout = " + idle);
    }

    // The register keeps serving its old rows until the commit; a failure leaves them.
    void write()
    {
        emptyTables(m_connection, m_copy, m_prepared, m_target, m_current, m_inTransaction);
        for (std::size_t t = 0; t < m_copy.tables.size(); ++t) {
            m_current = &m_copy.tables[t].table;
            m_feedsLeft = t;
            writeTable(t);
        }
        m_feedsLeft = m_copy.tables.size();
        moveStaged(m_connection, m_copy, m_prepared, m_target, m_current, false);
    }

    void commit()
    {
        {
            std::lock_guard g(m_guard.mutex);
            checkCancel(m_target);
            if (m_guard.interrupted)
                throw CopyError(kInterrupted);
            m_guard.committing = true;
            m_committing = true;
        }
        m_connection.exec("commit");
        m_committing = false;
        m_inTransaction = false;
        for (TablePrep &prep : m_prepared)
            prep.updated = prep.updated || !prep.staged;
        // TRUNCATE commits whatever is open, so the tables it empties come last.
        moveStaged(m_connection, m_copy, m_prepared, m_target, m_current, true);
        try { m_connection.exec("set session " + m_idleBefore); } catch (...) {}
    }

    // Whatever went wrong, undoes what the register has not committed (a lost connection rolls
    // back on the server's side anyway) and tells the target what its tables hold.
    void fail(const std::string &what)
    {
        if (m_inTransaction && !m_committing) {
            try { m_connection.exec("rollback"); } catch (...) {}
        }
        if (!m_idleBefore.empty())
            try { m_connection.exec("set session " + m_idleBefore); } catch (...) {}
        for (std::size_t t = m_feedsLeft; t < m_feeds.size(); ++t)
            m_feeds[t]->leave(m_index);
        m_target.failed = true;
        m_target.failure = failureOf(m_copy, m_prepared, m_current, m_committing,
                                     cancelled(m_target) && !m_committing ? kInterrupted : what);
    }

private:
    // One table, emptied or locked already: its changes alone, or every row of the central's.
    void writeTable(std::size_t t)
    {
        const TableCopy &table = m_copy.tables[t];
        TablePrep &prep = m_prepared[t];
        if (m_options.changes) {
            std::optional<std::string> whole;
            if (prep.changes) {
                whole = rewriteChanges(m_connection, m_central, table, prep, m_target);
                if (!whole) {
                    m_feeds[t]->leave(m_index);
                    return;
                }
                // Nothing was changed yet, and every row is ours already.
                removeRows(m_connection, "delete from " + quoted(table.table));
            } else {
                whole = prep.wholeWhy;
            }
            m_target.events->copyingWhole(fromStd("tabela " + table.table + " copiada por inteiro: " + *whole));
        }
        writePages(t);
    }

    void writePages(std::size_t t)
    {
        const TableCopy &table = m_copy.tables[t];
        TablePrep &prep = m_prepared[t];
        PageFeed &feed = *m_feeds[t];
        const std::function<void()> stopCheck = [this] { checkCancel(m_target); };
        const long long total = feed.total(stopCheck);
        m_target.events->tableStarted(table, int(total));
        int copied = 0;
        Page page;
        while (feed.next(m_index, page, stopCheck)) {
            checkCancel(m_target);
            convertRows(page, table, prep);
            prep.insert->insert(prep.rows);
            copied += int(page.take);
            m_target.result.rows += page.take;
            m_target.result.written += page.take;
            m_target.events->rowsWritten(copied, page.label);
        }
        feed.leave(m_index);
    }

    const CopyDescription &m_copy;
    const std::size_t m_index;
    CopyTarget &m_target;
    StopGuard &m_guard;
    std::vector<std::unique_ptr<PageFeed>> &m_feeds;
    CentralSide &m_central;
    const EngineOptions &m_options;
    mysql::Connection &m_connection;
    std::vector<TablePrep> m_prepared;
    const std::string *m_current;
    bool m_inTransaction = false;
    bool m_committing = false;
    std::string m_idleBefore;
    std::size_t m_feedsLeft = 0; // the feeds from this one on are still to be left
};

} // namespace

// One copy as the registers of a run share it: the central read once for all of them, from a
// connection and a snapshot of its own, so that each register goes through its copies at its
// own pace and never waits for another register to finish a copy before it starts the next.
// Its pages stay until every register expected for it has written them.
struct CopyEngine::SharedCopy
{
    const CopyDescription *copy = nullptr;
    std::vector<bool> expected;
    std::vector<bool> done;
    std::vector<std::unique_ptr<PageFeed>> feeds;
    std::unique_ptr<mysql::Connection> connection;
    std::unique_ptr<CentralSide> central;
    std::thread reader;
    bool started = false;
    std::once_flag startOnce;
    std::string startError; // the central could not be prepared for this copy
};

std::string CopyEngine::centralError(const std::string &what) const
{
    return engine::centralError(m_central.params().host, what);
}

CopyEngine::CopyEngine(mysql::Connection &central, EngineOptions options, int parallelWrites, std::size_t registers)
    : m_central(central)
    , m_options(options)
    , m_writers(std::min(std::max(1, parallelWrites), 1024))
    , m_registers(std::max<std::size_t>(1, registers))
    , m_guards(std::make_unique<StopGuardSlot[]>(m_registers))
{
    m_watcher = std::thread([this] { watch(); });
}

// A stop asked for must end every wait at once, a read from a frozen server included: each
// stopped register's connection is cut (never during its commit), and the central's once every
// register has stopped.
void CopyEngine::watch()
{
    std::unique_lock lock(m_mutex);
    bool centralCut = false;
    while (!m_watchWake.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_watchDone; })) {
        bool all = true;
        bool any = false;
        for (std::size_t i = 0; i < m_registers; ++i) {
            CopyTarget *target = m_guards[i].target;
            if (!target)
                continue;
            any = true;
            if (!cancelled(*target)) {
                all = false;
                continue;
            }
            StopGuard &guard = *m_guards[i].guard;
            std::lock_guard g(guard.mutex);
            if (!guard.committing && !guard.interrupted) {
                guard.interrupted = true;
                target->connection->interrupt();
            }
        }
        if (any && all && !centralCut) {
            centralCut = true;
            m_central.interrupt();
            for (auto &shared : m_copies)
                if (shared->connection)
                    shared->connection->interrupt();
        }
    }
}

CopyEngine::~CopyEngine()
{
    {
        std::lock_guard lock(m_mutex);
        m_watchDone = true;
        // Whoever never came for a copy is not waited for.
        for (auto &shared : m_copies)
            for (std::size_t i = 0; i < m_registers; ++i)
                for (auto &feed : shared->feeds)
                    feed->leave(i);
    }
    m_watchWake.notify_all();
    m_watcher.join();
    for (auto &shared : m_copies) {
        if (shared->reader.joinable())
            shared->reader.join();
        if (shared->connection)
            try { shared->connection->exec("commit"); } catch (...) {}
    }
}

void CopyEngine::expect(const CopyDescription &copy, std::size_t registerIndex)
{
    std::lock_guard lock(m_mutex);
    SharedCopy *shared = nullptr;
    for (auto &s : m_copies)
        if (s->copy == &copy && !s->started)
            shared = s.get();
    if (!shared)
        shared = &addCopy(copy);
    shared->expected[registerIndex] = true;
}

CopyEngine::SharedCopy &CopyEngine::addCopy(const CopyDescription &copy)
{
    auto s = std::make_unique<SharedCopy>();
    s->copy = &copy;
    s->expected.assign(m_registers, false);
    s->done.assign(m_registers, false);
    m_copies.push_back(std::move(s));
    return *m_copies.back();
}

void CopyEngine::skip(const CopyDescription &copy, std::size_t registerIndex)
{
    std::lock_guard lock(m_mutex);
    for (auto &shared : m_copies) {
        if (shared->copy != &copy || !shared->expected[registerIndex] || shared->done[registerIndex])
            continue;
        shared->done[registerIndex] = true;
        for (auto &feed : shared->feeds)
            feed->leave(registerIndex);
    }
}

// The copy of this register: the shared one it was expected for, or else (a box ticked after
// the run began) one of its own, the central read again for it alone. Started on first use.
CopyEngine::SharedCopy &CopyEngine::join(const CopyDescription &copy, std::size_t registerIndex)
{
    SharedCopy *shared = nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (auto &s : m_copies)
            if (s->copy == &copy && s->expected[registerIndex] && !s->done[registerIndex])
                shared = s.get();
        if (!shared) {
            shared = &addCopy(copy);
            shared->expected[registerIndex] = true;
        }
        shared->done[registerIndex] = true;
        if (!shared->started) {
            shared->started = true;
            for (std::size_t t = 0; t < copy.tables.size(); ++t) {
                shared->feeds.push_back(std::make_unique<PageFeed>(m_registers, kPagesAhead, !m_options.changes));
                // Before its start, a register done with the copy is one that skipped it.
                for (std::size_t i = 0; i < m_registers; ++i)
                    if (!shared->expected[i] || (shared->done[i] && i != registerIndex))
                        shared->feeds.back()->leave(i);
            }
            shared->connection = std::make_unique<mysql::Connection>();
        }
    }
    std::call_once(shared->startOnce, [&] { start(*shared); });
    return *shared;
}


void CopyEngine::start(SharedCopy &shared)
{
    try {
        openSnapshot(*shared.connection, m_central.params(), *shared.copy);
    } catch (const std::exception &e) {
        shared.startError = centralError(e.what());
        for (auto &feed : shared.feeds)
            feed->finish(std::make_exception_ptr(CopyError(shared.startError)));
        return;
    }
    shared.central.reset(new CentralSide{*shared.connection, m_central.params().host, {}, {}, {}});
    shared.reader = std::thread(readCopy, std::ref(*shared.connection), std::ref(shared.central->mutex),
                                std::cref(*shared.copy), std::cref(shared.feeds), m_central.params().host);
}

void CopyEngine::run(const CopyDescription &copy, std::size_t index, CopyTarget &target)
{
    target.failed = false;
    target.failure = {};
    target.result = {};
    StopGuard guard;
    {
        std::lock_guard lock(m_mutex);
        m_guards[index].target = &target;
        m_guards[index].guard = &guard;
    }
    const auto unwatch = qScopeGuard([&] {
        std::lock_guard lock(m_mutex);
        m_guards[index].target = nullptr;
        m_guards[index].guard = nullptr;
    });
    SharedCopy &shared = join(copy, index);
    if (!shared.startError.empty()) {
        target.failed = true;
        target.failure = failureOf(copy, {}, copy.tables.empty() ? nullptr : &copy.tables.front().table, false,
                                   shared.startError);
        return;
    }

    RegisterCopy work(copy, index, target, guard, shared.feeds, *shared.central, m_options);
    bool holdsSlot = false;
    try {
        work.prepare();
        // The register's tables are held only while this register writes: the wait for a
        // turn among several registers comes before anything is locked.
        while (!m_writers.try_acquire_for(std::chrono::milliseconds(50)))
            checkCancel(target);
        holdsSlot = true;
        checkCancel(target);
        work.limitIdle();
        work.write();
        work.commit();
    } catch (const std::exception &e) {
        work.fail(e.what());
    }
    if (holdsSlot)
        m_writers.release();
}

} // namespace update
