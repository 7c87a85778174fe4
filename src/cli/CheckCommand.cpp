#include "cli/Commands.h"

#include "mysql/Connection.h"
#include "update/Check.h"
#include "update/ConnectionMessages.h"
#include "update/History.h"
#include "update/UpdateRunner.h"

#include <QDateTime>
#include <QJsonArray>

namespace cli {

namespace {

struct RegisterCheck
{
    QString address;
    QDateTime started;
    QDateTime finished;
    QString outcome; // igual, diferente, falha, recusado
    QString message; // why it could not be checked
    std::vector<update::TableCheck> tables;
    bool recorded = true; // false for an address that is no register
    QString encryption;   // how the connection to the register travelled; "" where none was made
};

QString seconds(double s)
{
    return QString::number(s, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

void progress(const QString &address, const QString &text)
{
    write(stderr, logTime() + oneLine(address) + QStringLiteral(": ") + oneLine(text) + QLatin1Char('\n'));
}

// Connects as an update does (one retry), and refuses what an update would refuse.
bool connect(RegisterCheck &check, mysql::Connection &target, const startup::Configuration &config,
             const std::string &centralIdentity)
{
    const QString refusal = update::checkAddressRefusal(check.address);
    if (!refusal.isEmpty()) {
        check.outcome = QStringLiteral("recusado");
        check.message = refusal;
        return false;
    }
    const mysql::ConnectionParams params = update::registerParams(check.address, config.database);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            target.open(params);
            check.encryption = update::encryptionText(target);
            update::askForPortugueseMessages(target);
            break;
        } catch (const mysql::Error &e) {
            const QString text = update::connectionErrorText(e, check.address);
            if (attempt == 0) {
                progress(check.address, QStringLiteral("primeira tentativa de conexão falhou, tentando de novo: ") + text);
                continue;
            }
            check.outcome = QStringLiteral("falha");
            check.message = QStringLiteral("Não foi possível verificar esse caixa: ") + text;
            return false;
        }
    }
    try {
        if (target.serverIdentity() == centralIdentity) {
            check.outcome = QStringLiteral("recusado");
            check.message = QStringLiteral("O endereço %1 leva ao próprio servidor central: nenhuma tabela foi "
                                           "verificada.").arg(check.address);
            return false;
        }
    } catch (const mysql::Error &e) {
        check.outcome = QStringLiteral("falha");
        check.message = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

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
            tables.append(QJsonObject{
                {QStringLiteral("tabela"), QString::fromStdString(t.table)},
                {QStringLiteral("resultado"), !t.checked ? QStringLiteral("falha")
                                                          : t.equal() ? QStringLiteral("igual")
                                                                      : QStringLiteral("diferente")},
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
        registers.append(QJsonObject{{QStringLiteral("caixa"), c.address},
                                     {QStringLiteral("resultado"), c.outcome},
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
    chooseRegisters(arguments.all, arguments.statuses, arguments.addresses, registers, addresses, known);
    if (addresses.isEmpty())
        fail(QStringLiteral("nenhum caixa da tabela PDV a verificar"));

    std::vector<update::Table> copies(arguments.tables.begin(), arguments.tables.end());
    const mysql::ConnectionParams centralParams =
        update::centralParams({config.centralHost, centralPassword}, config.database);
    mysql::Connection central;
    std::string centralIdentity;
    std::unique_ptr<update::Checker> checker;
    QString centralEncryption;
    try {
        central.open(centralParams);
        centralEncryption = update::encryptionText(central);
        update::askForPortugueseMessages(central);
        centralIdentity = central.serverIdentity();
        checker = std::make_unique<update::Checker>(central);
    } catch (const mysql::Error &e) {
        fail(QStringLiteral("não foi possível conectar ao banco de dados central %1: %2")
                 .arg(config.centralHost, update::connectionErrorText(e, config.centralHost)));
        return 1;
    }

    std::vector<RegisterCheck> checks;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        RegisterCheck check;
        check.address = addresses[i];
        check.started = QDateTime::currentDateTime();
        if (!known[i]) {
            check.outcome = QStringLiteral("recusado");
            check.message = QStringLiteral("recusado: não é um caixa da tabela PDV");
            check.recorded = false;
        } else {
            mysql::Connection target;
            if (connect(check, target, config, centralIdentity)) {
                progress(check.address, QStringLiteral("verificando (criptografia: %1)").arg(check.encryption));
                check.tables = checker->check(target, copies);
                check.outcome = QStringLiteral("igual");
                for (const update::TableCheck &t : check.tables) {
                    progress(check.address, QStringLiteral("%1: %2 em %3 s")
                                                .arg(QString::fromStdString(t.table), t.summary(), seconds(t.seconds)));
                    if (!t.checked)
                        check.outcome = QStringLiteral("falha");
                    else if (!t.equal() && check.outcome == QLatin1String("igual"))
                        check.outcome = QStringLiteral("diferente");
                }
            }
        }
        check.finished = QDateTime::currentDateTime();
        if (!check.message.isEmpty())
            progress(check.address, check.message);
        progress(check.address, QStringLiteral("%1 em %2 s")
                                    .arg(check.outcome, seconds(check.started.msecsTo(check.finished) / 1000.0)));
        checks.push_back(std::move(check));
    }
    checker.reset();
    central.close();

    // The check is recorded like an update, so status tells when each register was last found equal.
    std::vector<update::HistoryRecord> records;
    for (const RegisterCheck &c : checks) {
        if (!c.recorded)
            continue;
        update::HistoryRecord r;
        r.address = c.address;
        r.operation = QLatin1String(update::kHistoryCheck);
        r.started = c.started;
        r.finished = c.finished;
        r.outcome = c.outcome;
        QStringList differences;
        for (const update::TableCheck &t : c.tables) {
            r.tables << QString::fromStdString(t.table);
            r.rows << t.expectedRows;
            if (!t.equal())
                differences << QString::fromStdString(t.table) + QStringLiteral(": ") + t.summary();
        }
        r.message = c.message.isEmpty() ? differences.join(QStringLiteral("; ")) : c.message;
        r.registerEncryption = c.encryption;
        r.centralEncryption = centralEncryption;
        records.push_back(r);
    }
    const QString warning = update::historyWarningOnce(update::writeHistory(centralParams, records));
    if (!warning.isEmpty())
        update::reportHistoryWarning(warning);

    bool allEqual = true;
    for (const RegisterCheck &c : checks)
        allEqual = allEqual && c.outcome == QLatin1String("igual");
    if (arguments.json) {
        writeJson(checkJson(checks, allEqual, centralEncryption));
    } else {
        QList<QStringList> rows;
        for (const RegisterCheck &c : checks) {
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
        write(stdout, formatTable({QStringLiteral("CAIXA"), QStringLiteral("TABELA"), QStringLiteral("CENTRAL"),
                                   QStringLiteral("CAIXA"), QStringLiteral("RESULTADO")},
                                  rows, {2, 3}));
        write(stdout, centralEncryptionLine(config.centralHost, centralEncryption));
    }
    return allEqual ? 0 : 1;
}

} // namespace cli
