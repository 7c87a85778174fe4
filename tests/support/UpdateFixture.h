#pragma once

#include "support/Recording.h"
#include "support/TestDb.h"

#include "update/UpdateRunner.h"

#include <QSet>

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

using TestDb::fingerprint;

// What the central's resale products and a register's products amount to (keys, prices and
// descriptions): equal after a product copy.
inline QString productsOf(const QString &host, const QString &where)
{
    return TestDb::scalar(host, QStringLiteral(
        "SELECT CONCAT(COUNT(*), '/', COALESCE(SUM(codprod), 0), '/', COALESCE(SUM(punit), 0), '/',"
        " COALESCE(SUM(CRC32(descricao)), 0)) FROM cadprod") + where);
}

inline QString centralProducts()
{
    return productsOf(TestDb::centralHost(), QStringLiteral(" WHERE revenda = 'S'"));
}

inline QString registerProducts(const QString &host)
{
    return productsOf(host, QString());
}

} // namespace UpdateFixture
