/*
 * Runs the check command. It picks registers from the PDV rows and has update::checkRegisters
 * compare the chosen tables on each one, while CheckLog writes one standard-error line per event.
 * The results are recorded through update::recordChecks and printed either as a JSON document or
 * as a table with one row per register and table. The exit code is 0 only when every checked
 * register came out Equal. A central connection error returns through fatal.
 */
#include "cli/Commands.h"

#include "mysql/Connection.h"
#include "update/CheckRun.h"
#include "update/ConnectionMessages.h"
#include "update/History.h"
#include "update/UpdateRunner.h"

#include <QDateTime>
#include <QJsonArray>

namespace cli {

namespace {

using update::RegisterCheck;

// The check's events as log lines, one per event, each naming its register.
class CheckLog final : public update::CheckEvents
{
public:
    // Each event is forwarded with the register's address; the TableCheck of tableChecked is
    // unused, since its line already says what happened.
    void connectFailed(const QString &address, const QString &line) override { log(address, line); }
    void checking(const QString &address, const QString &line) override { log(address, line); }
    void tableChecked(const QString &address, const update::TableCheck &, const QString &line) override
    {
        log(address, line);
    }
    void notChecked(const QString &address, const QString &why) override { log(address, why); }
    void registerChecked(const RegisterCheck &check, const QString &line) override { log(check.address, line); }

private:
    // Passing both parts through oneLine keeps a multi-line error on a single log line, so every
    // log line still starts with the time and the register.
    static void log(const QString &address, const QString &text)
    {
        write(stderr, logTime() + oneLine(address) + QStringLiteral(": ") + oneLine(text) + QLatin1Char('\n'));
    }
};

// Builds the JSON result. A table that could not be checked is "Failed" and is the only one with a
// message; otherwise the table's equal() picks Equal or Different. Counts become doubles because
// QJsonValue stores numbers that way.
QJsonObject checkJson(const std::vector<RegisterCheck> &checks, bool equal, const QString &centralEncryption)
{
    QJsonArray registers;
    for (const RegisterCheck &c : checks) {
        QJsonArray tables;
        for (const update::TableCheck &t : c.tables) {
            auto keys = [](const std::vector<std::string> &list) {
                QJsonArray a;
                for (const std::string &k : list)
                    a.append(QString::fromStdString(k));
                return a;
            };
            // qRound(t.seconds * 10) / 10.0 keeps one decimal: 12.34 s gives qRound(123.4) = 123,
            // written as 12.3.
            tables.append(QJsonObject{
                {QStringLiteral("tabela"), QString::fromStdString(t.table)},
                {QStringLiteral("resultado"), update::outcomeWord(!t.checked ? update::RegisterOutcome::Failed
                                                                  : t.equal() ? update::RegisterOutcome::Equal
                                                                              : update::RegisterOutcome::Different)},
                {QStringLiteral("mensagem"), t.checked ? QString() : QString::fromStdString(t.error)},
                {QStringLiteral("linhas"), double(t.expectedRows)},
                {QStringLiteral("linhas_no_caixa"), double(t.registerRows)},
                {QStringLiteral("diferentes"), double(t.differing)},
                {QStringLiteral("faltando"), double(t.missing)},
                {QStringLiteral("sobrando"), double(t.extra)},
                {QStringLiteral("chaves_diferentes"), keys(t.differingKeys)},
                {QStringLiteral("chaves_faltando"), keys(t.missingKeys)},
                {QStringLiteral("chaves_sobrando"), keys(t.extraKeys)},
                {QStringLiteral("segundos"), qRound(t.seconds * 10) / 10.0}});
        }
        // The register's time comes from milliseconds: 12345 ms becomes 123.45, rounds to 123 and
        // is written as 12.3.
        registers.append(QJsonObject{{QStringLiteral("caixa"), c.address},
                                     {QStringLiteral("resultado"), update::outcomeWord(c.outcome)},
                                     {QStringLiteral("mensagem"), c.message},
                                     {QStringLiteral("segundos"), qRound(c.started.msecsTo(c.finished) / 100.0) / 10.0},
                                     {QStringLiteral("criptografia"), c.encryption},
                                     {QStringLiteral("tabelas"), tables}});
    }
    return QJsonObject{{QStringLiteral("comando"), QStringLiteral("check")},
                       {QStringLiteral("ok"), equal},
                       {QStringLiteral("criptografia_central"), centralEncryption},
                       {QStringLiteral("caixas"), registers}};
}

} // namespace

int checkCommand(const Arguments &arguments, const startup::Configuration &config, const QString &centralPassword,
                 const QList<PdvRow> &registers)
{
    QStringList addresses;
    QList<bool> known;
    // addresses and known are filled side by side, one flag per address, and go to checkRegisters
    // together.
    chooseRegisters(arguments.all, arguments.statuses, arguments.addresses, registers, addresses, known);
    if (addresses.isEmpty())
        fail(QStringLiteral("nenhum caixa da tabela PDV a verificar"));

    // The tables run in arguments.tables' order, which parseTables and checkOrStatusArguments make
    // kAllTables' order.
    std::vector<update::Table> copies(arguments.tables.begin(), arguments.tables.end());
    const update::CentralAccess login{config.centralHost, centralPassword};
    std::vector<RegisterCheck> checks;
    try {
        CheckLog log;
        // A mysql::Error escaping here ends the whole command through fatal, with its exit code,
        // and nothing is recorded.
        checks = update::checkRegisters(addresses, known, config.database, login, copies, log);
    } catch (const mysql::Error &e) {
        return fatal(arguments, QStringLiteral("não foi possível conectar ao banco de dados central %1: %2")
                                    .arg(config.centralHost, update::connectionErrorText(e, config.centralHost)));
    }
    // A failure to record only prints its warning; the printed results and the exit code still
    // come from the checks.
    const QString warning = update::recordChecks(checks, config.database, login);
    if (!warning.isEmpty())
        fail(warning);

    // The central's encryption is taken from the first check and is empty when nothing was
    // checked.
    const QString centralEncryption = checks.empty() ? QString() : checks.front().centralEncryption;
    bool allEqual = true;
    // Starts true, so an empty list of checks ends with exit code 0.
    for (const RegisterCheck &c : checks)
        allEqual = allEqual && c.outcome == update::RegisterOutcome::Equal;
    if (arguments.json) {
        writeJson(checkJson(checks, allEqual, centralEncryption));
    } else {
        QList<QStringList> rows;
        for (const RegisterCheck &c : checks) {
            // A register with no table results gets one row of dashes carrying its own message, so
            // it still appears in the table.
            if (c.tables.empty()) {
                rows << QStringList{oneLine(c.address), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                                    oneLine(c.message)};
                continue;
            }
            for (const update::TableCheck &t : c.tables)
                rows << QStringList{oneLine(c.address), QString::fromStdString(t.table),
                                    QString::number(t.expectedRows), QString::number(t.registerRows),
                                    oneLine(t.summary())};
        }
        // Indices 2 and 3 name the CENTRAL and CAIXA row-count columns.
        write(stdout, formatTable({QStringLiteral("CAIXA"), QStringLiteral("TABELA"), QStringLiteral("CENTRAL"),
                                   QStringLiteral("CAIXA"), QStringLiteral("RESULTADO")},
                                  rows, {2, 3}));
        // Text mode only; JSON carries the same value as criptografia_central.
        write(stdout, centralEncryptionLine(config.centralHost, centralEncryption));
    }
    return allEqual ? 0 : 1;
}

} // namespace cli
