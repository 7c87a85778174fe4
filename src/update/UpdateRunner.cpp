#include "update/UpdateRunner.h"

#include "update/ConnectionMessages.h"
#include "update/FleetHistory.h"
#include "update/Utf8.h"


#include <algorithm>
#include <memory>
#include <thread>

namespace update {

RegisterOutcome outcomeOf(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Succeeded: return RegisterOutcome::Succeeded;
    case UpdateOutcome::Refused: return RegisterOutcome::Refused;
    case UpdateOutcome::ConnectionFailed:
    case UpdateOutcome::CopyFailed: return RegisterOutcome::Failed;
    case UpdateOutcome::Interrupted: return RegisterOutcome::Interrupted;
    }
    return RegisterOutcome::Failed;
}

UpdateRunner::UpdateRunner(UpdateEvents &events, std::function<bool(Table)> isSelected, const std::atomic_bool *cancel)
    : m_events(events), m_isSelected(std::move(isSelected)), m_cancel(cancel)
{
}

UpdateReport UpdateRunner::run(const UpdateRequest &request)
{
    FleetMember member;
    member.request = request;
    member.events = &m_events;
    member.isSelected = m_isSelected;
    member.cancel = m_cancel;
    runFleet({&member}, 1);
    return member.report;
}

namespace {

// Why an update that would copy no table is refused ("" when it copies some): the quick update
// needs PRODUTOS, the full one any box.
QString noTableChosenText(bool quick, const std::function<bool(Table)> &isSelected)
{
    if (quick) {
        if (isSelected(Table::Produtos))
            return QString();
        return QStringLiteral("A atualização rápida copia só os produtos, e a caixa %1 não está marcada: "
                              "marque %1 e mande atualizar de novo. Nenhuma tabela foi atualizada.")
            .arg(caption(Table::Produtos));
    }
    if (std::any_of(kAllTables.begin(), kAllTables.end(), isSelected))
        return QString();
    return QStringLiteral("Nenhuma tabela está marcada: marque pelo menos uma das caixas %1 e mande atualizar de "
                          "novo. Nenhuma tabela foi atualizada.").arg(captionChoices());
}

// An update that copies nothing must not end as a success: it is refused before any
// connection, and recorded like any refusal.
bool copiesSomething(FleetMember &member)
{
    const QString refusal = noTableChosenText(member.request.quick, member.isSelected);
    if (refusal.isEmpty())
        return true;
    member.report.error = refusal;
    member.events->refused(refusal);
    return false;
}

// The connection phase of one register: refuse an address that can't be a register's, then
// connect with one retry, telling the operator as each attempt fails. True when connected.
bool connectMember(FleetMember &member, mysql::Connection &target)
{
    UpdateEvents &events = *member.events;
    UpdateReport &report = member.report;
    const RegisterConnection connection = connectRegister(
        target, member.request.address, member.request.settings, QStringLiteral("atualizada"),
        [&](int attempt) { events.connecting(attempt); },
        [&](int attempt, const QString &error) {
            if (attempt == 2) {
                report.outcome = UpdateOutcome::ConnectionFailed;
                report.error = error;
            }
            events.connectFailed(attempt, error);
        });
    if (connection.refused) {
        report.error = connection.text;
        events.refused(report.error);
    }
    report.registerEncryption = connection.encryption;
    return connection.connected;
}

void fail(FleetMember &member, CopyFailure failure)
{
    failure.address = member.request.address;
    member.report.outcome = UpdateOutcome::CopyFailed;
    member.report.error = failure.registerText();
    member.report.failure = failure;
    member.events->failed(failure);
}

CopyFailure failureWithout(const QString &serverText)
{
    CopyFailure failure;
    failure.serverText = serverText;
    return failure;
}

// A stop the operator asked for is no error: the copy in progress was rolled back.
void interrupted(FleetMember &member, Table copy)
{
    const QStringList tables = registerTables(copy);
    member.report.outcome = UpdateOutcome::Interrupted;
    member.report.error = QStringLiteral("Atualização do caixa %1 interrompida pelo operador: %2 %3 do caixa %4 "
                                         "como %5.")
                              .arg(member.request.address,
                                   tables.size() > 1 ? QStringLiteral("as tabelas") : QStringLiteral("a tabela"),
                                   registerTablesText(copy),
                                   tables.size() > 1 ? QStringLiteral("ficaram") : QStringLiteral("ficou"),
                                   tables.size() > 1 ? QStringLiteral("estavam") : QStringLiteral("estava"));
    QStringList done;
    for (Table earlier : member.report.tables)
        done << registerTables(earlier);
    if (!done.isEmpty())
        member.report.error += QStringLiteral(" Já tinham sido atualizadas: %1.").arg(done.join(QStringLiteral(", ")));
    member.events->interrupted(member.report.error);
}

void runFleetUnrecorded(const std::vector<FleetMember *> &members, int parallelWrites)
{
    if (members.empty())
        return;
    for (FleetMember *member : members)
        member->report = UpdateReport();

    // Connect to every register at once: a dead one makes the others wait only its time-outs.
    std::vector<std::unique_ptr<mysql::Connection>> targets;
    std::vector<std::string> identities(members.size());
    std::vector<char> alive(members.size(), 0);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < members.size(); ++i) {
            targets.push_back(std::make_unique<mysql::Connection>());
            threads.emplace_back([&, i] {
                if (!copiesSomething(*members[i]) || !connectMember(*members[i], *targets[i]))
                    return;
                try {
                    identities[i] = targets[i]->serverIdentity();
                    alive[i] = true;
                } catch (const mysql::Error &e) {
                    fail(*members[i], failureWithout(fromStd(e.what())));
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
    }
    // Two addresses of one run that reach the same server (two rows for one register, an old
    // host name beside its address) would empty the same tables twice, the second waiting on
    // the first: the first one listed goes ahead, the others are refused.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!alive[i])
            continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (!alive[j] || identities[j] != identities[i])
                continue;
            alive[i] = false;
            targets[i]->close();
            FleetMember &member = *members[i];
            member.report.error = QStringLiteral("O endereço %1 leva ao mesmo servidor que o caixa %2, que já está "
                                                 "nesta atualização: nenhuma tabela foi atualizada por %1.")
                                      .arg(member.request.address, members[j]->request.address);
            member.events->refused(member.report.error);
            break;
        }
    }
    if (std::none_of(alive.begin(), alive.end(), [](char a) { return a; }))
        return;

    const UpdateRequest &first = members.front()->request;
    mysql::Connection central;
    try {
        openCentral(central, first.central, first.settings);
        for (std::size_t i = 0; i < members.size(); ++i)
            if (alive[i])
                members[i]->report.centralEncryption = encryptionText(central);
        // Compare the servers themselves, not the addresses: a register row that names the
        // central server under another name must never have its tables emptied.
        const std::string centralIdentity = central.serverIdentity();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!alive[i] || identities[i] != centralIdentity)
                continue;
            alive[i] = false;
            FleetMember &member = *members[i];
            member.report.error = centralItselfRefusal(member.request.address, QStringLiteral("atualizada"));
            member.events->refused(member.report.error);
        }
    } catch (const mysql::Error &e) {
        CopyFailure failure = failureWithout(QStringLiteral("Erro ao conectar ao banco de dados central: %1")
                                                 .arg(connectionErrorText(e, first.central.host)));
        failure.centralLogin = true;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (alive[i])
                fail(*members[i], failure);
        return;
    }

    EngineOptions options = first.engine;
    options.registerIdleSeconds = first.settings.registerIdleTimeoutSeconds;
    CopyEngine engine(central, options, parallelWrites, members.size());
    auto takes = [&](std::size_t i, Table table) {
        const FleetMember &member = *members[i];
        return alive[i] && !(member.request.quick && table != Table::Produtos) && member.isSelected(table);
    };
    // The central's rows of each copy are kept for every register that takes it as the boxes
    // stand now; a box ticked later still counts, read again for that register.
    for (std::size_t i = 0; i < members.size(); ++i)
        for (Table table : kAllTables)
            if (takes(i, table))
                engine.expect(description(table), i);

    // Each register goes through its own tables at its own pace: one that is slow or frozen
    // never holds back another's next table, nor the time it is told it took.
    auto runRegister = [&](std::size_t i) {
        FleetMember &member = *members[i];
        for (Table table : kAllTables) {
            if (!takes(i, table)) {
                engine.skip(description(table), i);
                continue;
            }
            member.events->copyStarted(table);
            CopyTarget target;
            target.connection = targets[i].get();
            target.events = member.events;
            target.cancel = member.cancel;
            engine.run(description(table), i, target);
            if (target.failed) {
                alive[i] = false;
                if (member.cancel && member.cancel->load())
                    interrupted(member, table);
                else
                    fail(member, target.failure);
                continue;
            }
            member.report.rows += target.result.rows;
            member.report.tables << table;
            member.report.tableRows << qint64(target.result.rows);
            member.report.tableWritten << qint64(target.result.written);
            member.events->copyFinished(table, target.result.rows);
        }
        if (!alive[i])
            return;
        member.report.outcome = UpdateOutcome::Succeeded;
        member.events->succeeded();
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (alive[i])
            threads.emplace_back(runRegister, i);
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

void runFleet(const std::vector<FleetMember *> &members, int parallelWrites)
{
    // Every update ends in the history, whatever its outcome.
    FleetRecording recording(members);
    runFleetUnrecorded(members, parallelWrites);
    recording.finish();
}

} // namespace update
