/*
 * Checks a list of registers and records the results. checkRegisters opens the central once and
 * builds one Checker whose snapshot and cache serve every register. For each address it refuses
 * registers that are not known, connections that are refused and the central itself, then runs the
 * checker and reports each table and register through events. Table results are folded into one
 * outcome per register. recordChecks then turns the checks marked as recorded into history records
 * written at the central.
 */
#include "update/CheckRun.h"

#include "startup/ProgramFormat.h"
#include "update/ConnectionMessages.h"
#include "update/History.h"

#include <memory>

namespace update {

namespace {

// Connects as an update does (one retry), and refuses what an update would refuse.
bool connect(RegisterCheck &check, mysql::Connection &target, const startup::DatabaseSettings &settings,
             const std::string &centralIdentity, CheckEvents &events)
{
    const QString done = QStringLiteral("verificada");
    const RegisterConnection connection = connectRegister(
        target, check.address, settings, done, {}, [&](int attempt, const QString &error) {
            if (attempt == 1)
                events.connectFailed(check.address, retryingText(error));
        });
    // A refusal and a failed connection get different outcomes; only a failure carries the "could
    // not check" wording.
    if (connection.refused) {
        check.outcome = RegisterOutcome::Refused;
        check.message = connection.text;
        return false;
    }
    if (!connection.connected) {
        check.outcome = RegisterOutcome::Failed;
        check.message = QStringLiteral("Não foi possível verificar esse caixa: ") + connection.text;
        return false;
    }
    check.encryption = connection.encryption;
    try {
        // A register whose server identity matches the central's is refused, so the central is
        // never compared with itself. An error while reading the identity makes the register
        // failed.
        if (target.serverIdentity() == centralIdentity) {
            check.outcome = RegisterOutcome::Refused;
            check.message = centralItselfRefusal(check.address, done);
            return false;
        }
    } catch (const mysql::Error &e) {
        check.outcome = RegisterOutcome::Failed;
        check.message = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

} // namespace

std::vector<RegisterCheck> checkRegisters(const QStringList &addresses, const QList<bool> &known,
                                          const startup::DatabaseSettings &settings, const CentralAccess &centralAccess,
                                          const std::vector<Table> &copies, CheckEvents &events)
{
    mysql::Connection central;
    openCentral(central, centralAccess, settings);
    const QString centralEncryption = encryptionText(central);
    const std::string centralIdentity = central.serverIdentity();
    // checker is declared after central, so its destructor commits the snapshot while the
    // connection still exists.
    auto checker = std::make_unique<Checker>(central);

    std::vector<RegisterCheck> checks;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        RegisterCheck check;
        check.address = addresses[i];
        check.centralEncryption = centralEncryption;
        check.started = QDateTime::currentDateTime();
        // Addresses past the end of known count as known. An unknown address is refused and never
        // written to history.
        if (!known.value(i, true)) {
            check.outcome = RegisterOutcome::Refused;
            check.message = QStringLiteral("recusado: não é um caixa da tabela PDV");
            check.recorded = false;
        } else {
            mysql::Connection target;
            if (connect(check, target, settings, centralIdentity, events)) {
                events.checking(check.address, QStringLiteral("verificando (criptografia: %1)").arg(check.encryption));
                try {
                    check.tables = checker->check(target, copies);
                    // Equal holds only until the table loop below lowers it.
                    check.outcome = RegisterOutcome::Equal;
                } catch (const std::exception &e) {
                    // The register went away between its tables: this register failed, the
                    // run goes on with the next.
                    check.outcome = RegisterOutcome::Failed;
                    check.message = QStringLiteral("Não foi possível verificar esse caixa: ") + QString::fromUtf8(e.what());
                }
                // After a failed check, tables stays empty. An unchecked table makes the register
                // Failed, and Different replaces only Equal, so Failed is never lowered.
                for (const TableCheck &t : check.tables) {
                    events.tableChecked(check.address, t,
                                        QStringLiteral("%1: %2 em %3 s")
                                            .arg(QString::fromStdString(t.table), t.summary(),
                                                 startup::secondsText(t.seconds)));
                    if (!t.checked)
                        check.outcome = RegisterOutcome::Failed;
                    else if (!t.equal() && check.outcome == RegisterOutcome::Equal)
                        check.outcome = RegisterOutcome::Different;
                }
            }
        }
        check.finished = QDateTime::currentDateTime();
        // A message exists only for refusals and failures, so only those are reported as not
        // checked.
        if (!check.message.isEmpty())
            events.notChecked(check.address, check.message);
        events.registerChecked(check, QStringLiteral("%1 em %2 s")
                                          .arg(outcomeWord(check.outcome),
                                               startup::secondsText(check.started.msecsTo(check.finished) / 1000.0)));
        checks.push_back(std::move(check));
    }
    return checks;
}

QString recordChecks(const std::vector<RegisterCheck> &checks, const startup::DatabaseSettings &settings,
                     const CentralAccess &central)
{
    // The check is recorded like an update, so status tells when each register was last found equal.
    std::vector<HistoryRecord> records;
    for (const RegisterCheck &c : checks) {
        // Registers not found in the PDV table have recorded set to false and leave no history.
        if (!c.recorded)
            continue;
        HistoryRecord r;
        r.address = c.address;
        r.operation = QLatin1String(kHistoryCheck);
        r.started = c.started;
        r.finished = c.finished;
        r.outcome = outcomeWord(c.outcome);
        QStringList differences;
        for (const TableCheck &t : c.tables) {
            r.tables << QString::fromStdString(t.table);
            // Rows record the rows a copy would leave, one per table name, in the same order as
            // r.tables.
            r.rows << t.expectedRows;
            if (!t.equal())
                differences << QString::fromStdString(t.table) + QStringLiteral(": ") + t.summary();
        }
        // A register-level message takes the place of the per-table differences.
        r.message = c.message.isEmpty() ? differences.join(QStringLiteral("; ")) : c.message;
        r.registerEncryption = c.encryption;
        r.centralEncryption = c.centralEncryption;
        records.push_back(r);
    }
    return historyWarningOnce(writeHistory(centralParams(central, settings), records));
}

} // namespace update
