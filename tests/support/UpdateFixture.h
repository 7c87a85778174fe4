#pragma once

#include "support/Recording.h"
#include "support/TestDb.h"

#include "update/UpdateRunner.h"

#include <QSet>
#include <QStringList>
#include <QTest>

// What the update tests share: settings aimed at the test servers, one update run with the
// operator recorded, and ways to tell whether a register's table changed.
namespace UpdateFixture {

inline startup::DatabaseSettings testSettings()
{
    startup::DatabaseSettings s;
    s.port = TestDb::port();
    s.connectTimeoutSeconds = 3;
    s.readTimeoutSeconds = 30;
    s.writeTimeoutSeconds = 30;
    return s;
}

struct Outcome
{
    RecordingDialogs dialogs;
    RecordingProgress progress;
    RecordingEvents events{dialogs, progress};
    update::UpdateReport report;

    // Runs one update of one register, recorded here.
    void run(const update::UpdateRequest &request, std::function<bool(update::Table)> isSelected,
             const std::atomic_bool *cancel = nullptr)
    {
        events.start(request.address, request.quick);
        update::UpdateRunner runner(events, std::move(isSelected), cancel);
        report = runner.run(request);
    }
    // Makes this the observer of one member of a run of several registers.
    void join(update::FleetMember &member)
    {
        events.start(member.request.address, member.request.quick);
        member.events = &events;
    }
};

// One update request aimed at the test servers: the full update (or the quick one) of one register.
inline update::UpdateRequest request(const QString &address, bool quick = false, update::EngineOptions options = {})
{
    update::UpdateRequest r;
    r.address = address;
    r.quick = quick;
    r.settings = testSettings();
    r.central = {TestDb::centralHost(), TestDb::rootPassword()};
    r.engine = options;
    return r;
}

// The full update (or the quick one) of one register, with the given boxes ticked.
inline void runUpdate(Outcome &out, const QString &address, QSet<update::Table> selected, bool quick = false,
                      update::EngineOptions options = {})
{
    out.run(request(address, quick, options), [&selected](update::Table t) { return selected.contains(t); });
}

// One register of a run of several, its operator and progress recorded; its report is
// member.report once the run is over.
struct FleetRun : Outcome
{
    update::FleetMember member;

    FleetRun(const update::UpdateRequest &request, std::function<bool(update::Table)> isSelected,
             const std::atomic_bool *cancel = nullptr)
    {
        member.request = request;
        join(member);
        member.isSelected = std::move(isSelected);
        member.cancel = cancel;
    }
};

// Runs the registers at once, `jobs` at a time, as the command line's --all runs them.
inline void runSeveral(const std::vector<FleetRun *> &runs, int jobs = 2)
{
    std::vector<update::FleetMember *> members;
    for (FleetRun *run : runs)
        members.push_back(&run->member);
    update::runFleet(members, jobs);
}

// Prepared statements executed on the server so far: one per insert execution of a copy.
inline long long insertExecutions(const QString &host)
{
    const auto rows = TestDb::rows(host, QStringLiteral("SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'"));
    return rows.isEmpty() ? -1 : rows.first().value(1).toLongLong();
}

using TestDb::fingerprint;

// Rows joined field by field, so a difference shows as one readable line.
QStringList joined(const QList<QStringList> &rows);

// The one way the tests tell whether a register holds the copy of a table: every column the
// copy fills (and, where it matters, one it leaves to its default), the register's rows beside
// the same columns computed from the central's rows by the copy's rules (text NULL as "", a
// number NULL as 0, the day alone of a date, day zero for a NULL date), a row a line.
// A test that leaves a column out on purpose (one the register's own sales change, say)
// names it in `except`.
QStringList copiedRows(const QString &host, const QString &table, const QStringList &except = {});
QStringList promisedRows(const QString &table, const QStringList &except = {});
// The same rows as a count and a checksum the server computes: on the central, what the copy
// promises; on a register, what it holds. For tables too large to bring across row by row.
QString copyDigest(const QString &host, const QString &table);
// Empty when the register holds exactly what the central holds for the copy of each table,
// every column; otherwise the first table that differs, its row counts and first difference.
QString copyDifference(const QString &host, const QStringList &tables = {QStringLiteral("cadprod")},
                       const QStringList &except = {});

} // namespace UpdateFixture
