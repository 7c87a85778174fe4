#pragma once

#include "support/Recording.h"
#include "support/TestDb.h"

#include "update/UpdateRunner.h"

#include <QSet>

// What the update tests share: settings aimed at the test servers, one update run with the
// operator recorded, and ways to tell whether a register's table changed.
namespace UpdateFixture {

inline DatabaseSettings testSettings()
{
    DatabaseSettings s;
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

// The full update (or the quick one) of one register, with the given boxes ticked.
inline void runUpdate(Outcome &out, const QString &address, QSet<update::Table> selected, bool quick = false,
                      update::EngineOptions options = {})
{
    update::UpdateRequest request;
    request.address = address;
    request.quick = quick;
    request.settings = testSettings();
    request.central = {TestDb::centralHost(), TestDb::rootPassword()};
    request.engine = options;
    out.run(request, [&selected](update::Table t) { return selected.contains(t); });
}

// Prepared statements executed on the server so far: one per insert execution of a copy.
inline long long insertExecutions(const QString &host)
{
    const auto rows = TestDb::rows(host, QStringLiteral("SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'"));
    return rows.isEmpty() ? -1 : rows.first().value(1).toLongLong();
}

// Row count and checksum: equal before and after means the table was not changed.
inline QString fingerprint(const QString &host, const QString &table)
{
    return TestDb::scalar(host, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) + QLatin1Char('/')
        + TestDb::rows(host, QStringLiteral("CHECKSUM TABLE %1").arg(table)).value(0).value(1);
}

// What the central's resale products and a register's products amount to: equal after a
// product copy.
inline QString centralProducts()
{
    return TestDb::rows(TestDb::centralHost(), QStringLiteral("SELECT COUNT(*), SUM(codprod), SUM(punit) FROM cadprod "
                                                              "WHERE revenda = 'S'")).value(0).join(QLatin1Char('/'));
}

inline QString registerProducts(const QString &host)
{
    return TestDb::rows(host, QStringLiteral("SELECT COUNT(*), SUM(codprod), SUM(punit) FROM cadprod"))
        .value(0).join(QLatin1Char('/'));
}

} // namespace UpdateFixture
