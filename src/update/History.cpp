/*
 * Writes update and check records to the central database's varelo_historico table and reads back
 * each register's latest state from it. writeHistory opens a connection of its own, creates the
 * table and any later-added columns when missing, and inserts all records in one bulk statement,
 * adding the machine, operating-system user, origin and version to each row. readHistory gathers,
 * per register, its last update row, last check row, last successful finish and the latest time
 * each table was copied. It matches rows to the given addresses through addressKey. The origin and
 * the one-time warning flag are process-wide state shared by every caller.
 */
#include "update/History.h"

#include "mysql/BulkInsert.h"
#include "update/ConnectionMessages.h"
#include "update/Connections.h"
#include "update/RegisterAddress.h"

#include <QHash>
#include <QSysInfo>

#include <atomic>
#include <mutex>

namespace update {

namespace {

// Guards g_origin, since setHistoryOrigin may change it while a writing thread reads it through
// historyOrigin.
std::mutex g_originMutex;
QString g_origin = QStringLiteral("janela");
// Set by the first historyWarningOnce call with a reason; every later call gets an empty text.
std::atomic_bool g_warned{false};

// Column sizes of the table below; longer texts are cut rather than refused by a strict server.
constexpr int kShortText = 255;
constexpr int kMessageText = 60000;

// IF NOT EXISTS lets every write run this first; the (caixa, id) key serves readLast's max(id) per
// register.
const char *const kCreate =
    "CREATE TABLE IF NOT EXISTS varelo_historico (\n"
    "  id          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  caixa       VARCHAR(255)  NOT NULL,\n"
    "  operacao    VARCHAR(20)   NOT NULL,\n"
    "  inicio      DATETIME(3)   NOT NULL,\n"
    "  fim         DATETIME(3)   NOT NULL,\n"
    "  resultado   VARCHAR(20)   NOT NULL,\n"
    "  mensagem    TEXT          NOT NULL,\n"
    "  tabelas     VARCHAR(255)  NOT NULL,\n"
    "  linhas      VARCHAR(255)  NOT NULL,\n"
    "  total_linhas BIGINT       NOT NULL,\n"
    "  maquina     VARCHAR(255)  NOT NULL,\n"
    "  usuario_so  VARCHAR(255)  NOT NULL,\n"
    "  origem      VARCHAR(20)   NOT NULL,\n"
    "  versao      VARCHAR(20)   NOT NULL,\n"
    "  criptografia_caixa   VARCHAR(100) NOT NULL DEFAULT '',\n"
    "  criptografia_central VARCHAR(100) NOT NULL DEFAULT '',\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_varelo_historico_caixa (caixa, id)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

// Columns added after the table's first release, with their definitions: a table that an
// older Varelo made gets them on the first write.
const char *const kAddedColumns[][2] = {
    {"criptografia_caixa", "VARCHAR(100) NOT NULL DEFAULT '' AFTER versao"},
    {"criptografia_central", "VARCHAR(100) NOT NULL DEFAULT '' AFTER criptografia_caixa"},
};
// Fits the VARCHAR(100) of both encryption columns.
constexpr int kEncryptionText = 100;

void addMissingColumns(mysql::Connection &central)
{
    // Array order matters: criptografia_central is placed AFTER criptografia_caixa, so that one
    // must be added first.
    for (const auto &[name, definition] : kAddedColumns) {
        // A name of our own, never outside input.
        const std::string present = central.scalar(
            std::string("select count(*) from information_schema.columns where table_schema = database()"
                        " and table_name = 'varelo_historico' and column_name = '") + name + "'");
        // A column already present is left alone, so running this on every write changes nothing
        // twice.
        if (present == "0")
            central.exec(std::string("ALTER TABLE varelo_historico ADD COLUMN ") + name + " " + definition);
    }
}

// Counts QString units: a 300-unit address becomes its first 255, a shorter one is returned
// unchanged.
QString cut(const QString &text, int size)
{
    return text.size() > size ? text.left(size) : text;
}

QString operatingSystemUser()
{
    // The first non-empty of the three wins; "?" keeps the NOT NULL column filled when none is
    // set.
    for (const char *variable : {"USER", "USERNAME", "LOGNAME"}) {
        const QString user = qEnvironmentVariable(variable);
        if (!user.isEmpty())
            return user;
    }
    return QStringLiteral("?");
}

QString timeText(const QDateTime &time)
{
    // A time never set is written as now, so inicio and fim always get a value; the milliseconds
    // match DATETIME(3).
    return (time.isValid() ? time : QDateTime::currentDateTime()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString text(const mysql::Result &result, std::size_t column)
{
    const std::string_view value = result.value(column);
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QDateTime timeOf(const mysql::Result &result, std::size_t column)
{
    QString value = text(result, column);
    QDateTime time = QDateTime::fromString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // When the form with milliseconds does not parse, the first 19 characters are tried as seconds
    // only.
    if (!time.isValid())
        time = QDateTime::fromString(value.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return time;
}

bool missingTable(const mysql::Error &e)
{
    return e.code() == 1146; // table doesn't exist
}

// The last row of each register, of updates or of checks.
void readLast(mysql::Connection &central, bool checks, QHash<QString, HistoryRecord> &out)
{
    // The inner select picks each caixa's highest id among checks ('=') or everything else ('<>');
    // the join brings back that whole row.
    mysql::Result result = central.query(
        std::string("select h.caixa, h.operacao, h.inicio, h.fim, h.resultado, h.mensagem, h.tabelas, h.linhas"
                    " from varelo_historico h join (select max(id) id from varelo_historico where operacao ")
        + (checks ? "=" : "<>") + " 'verificacao' group by caixa) m on h.id = m.id");
    while (result.next()) {
        HistoryRecord r;
        r.address = text(result, 0);
        r.operation = text(result, 1);
        r.started = timeOf(result, 2);
        r.finished = timeOf(result, 3);
        r.outcome = text(result, 4);
        r.message = text(result, 5);
        // Lists are stored comma-joined; an empty column gives an empty list, and a count that
        // does not parse becomes 0.
        r.tables = text(result, 6).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &n : text(result, 7).split(QLatin1Char(','), Qt::SkipEmptyParts))
            r.rows << n.toLongLong();
        // Two stored addresses with the same key share one entry, the one read later replacing the
        // other.
        out.insert(addressKey(r.address), r);
    }
}

} // namespace

void setHistoryOrigin(const QString &origin)
{
    std::lock_guard lock(g_originMutex);
    g_origin = origin;
}

QString historyOrigin()
{
    std::lock_guard lock(g_originMutex);
    return g_origin;
}

QString historyWarningOnce(const QString &why)
{
    // exchange makes the flag test-and-set atomic, so only one thread gets the text; an empty
    // reason never uses up the flag.
    if (why.isEmpty() || g_warned.exchange(true))
        return QString();
    return QStringLiteral("O histórico de atualizações está desligado (%1): os caixas são atualizados assim mesmo, "
                          "mas esta execução não fica registrada na tabela %2 do banco central.")
        .arg(why, QLatin1String(kHistoryTable));
}

QString writeHistory(const mysql::ConnectionParams &centralParams, const std::vector<HistoryRecord> &records,
                     bool *centralLost)
{
    // The flag is optional; when given it starts false and only a client error sets it.
    if (centralLost)
        *centralLost = false;
    // Without records no connection is opened and no error is possible.
    if (records.empty())
        return QString();
    try {
        mysql::Connection central;
        openInPortuguese(central, centralParams);
        central.exec(kCreate);
        addMissingColumns(central);
        mysql::BulkInsert insert(central, kHistoryTable,
                                 {"caixa", "operacao", "inicio", "fim", "resultado", "mensagem", "tabelas", "linhas",
                                  "total_linhas", "maquina", "usuario_so", "origem", "versao", "criptografia_caixa",
                                  "criptografia_central"});
        const QString machine = cut(QSysInfo::machineHostName(), kShortText);
        const QString user = cut(operatingSystemUser(), kShortText);
        const QString origin = historyOrigin();
        // Fifteen fields per row, the same count as the column list and the values array below.
        mysql::PackedRows rows(15);
        for (const HistoryRecord &r : records) {
            QStringList counts;
            qint64 total = 0;
            // Rows {120, 30} give the text "120,30" and a total of 150.
            for (qint64 n : r.rows) {
                counts << QString::number(n);
                total += n;
            }
            const QString values[] = {cut(r.address, kShortText), r.operation, timeText(r.started),
                                      timeText(r.finished), r.outcome, cut(r.message, kMessageText),
                                      cut(r.tables.join(QLatin1Char(',')), kShortText),
                                      cut(counts.join(QLatin1Char(',')), kShortText), QString::number(total), machine,
                                      user, origin, QStringLiteral(VARELO_VERSION),
                                      cut(r.registerEncryption, kEncryptionText),
                                      cut(r.centralEncryption, kEncryptionText)};
            for (const QString &value : values) {
                // Each value's UTF-8 bytes go to the end of the arena, and addAppended is told
                // where they begin.
                const QByteArray bytes = value.toUtf8();
                const std::size_t start = rows.arena().size();
                rows.arena().append(bytes.constData(), std::size_t(bytes.size()));
                rows.addAppended(start);
            }
        }
        // All records go in one insert, after the table and columns exist.
        insert.insert(rows);
        return QString();
    } catch (const mysql::Error &e) {
        // Client errors (2000 and up) are a server that cannot be reached or was lost.
        if (centralLost)
            *centralLost = e.code() >= 2000;
        // A server error, code under 2000, leaves the flag false, so FleetRecording shows the
        // history warning for it.
        return connectionErrorText(e, QString::fromStdString(centralParams.host));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// Only mysql::Error becomes the unreadable text; a missing table is not an error here, since
// readHistory then returns empty histories.
HistoryStates readHistoryStates(const mysql::ConnectionParams &centralParams, const QStringList &addresses)
{
    HistoryStates states;
    try {
        mysql::Connection central;
        openInPortuguese(central, centralParams);
        const QList<RegisterHistory> histories = readHistory(central, addresses);
        // value(i) yields a default history if the list is shorter, so each address gets an entry.
        for (qsizetype i = 0; i < addresses.size(); ++i)
            states.byAddress.insert(addresses[i], histories.value(i));
    } catch (const mysql::Error &e) {
        states.unreadable = connectionErrorText(e, QString::fromStdString(centralParams.host));
    }
    return states;
}

QList<RegisterHistory> readHistory(mysql::Connection &central, const QStringList &addresses, bool *tableMissing)
{
    if (tableMissing)
        *tableMissing = false;
    QList<RegisterHistory> out;
    // Pre-filled so that out[i] matches addresses[i] even when the table is missing and nothing is
    // read.
    for (qsizetype i = 0; i < addresses.size(); ++i)
        out << RegisterHistory();
    QHash<QString, HistoryRecord> updates, checks;
    QHash<QString, QList<QPair<QString, QDateTime>>> copied;
    QHash<QString, QDateTime> succeeded;
    try {
        readLast(central, false, updates);
        readLast(central, true, checks);
        // The latest finish of a successful update per register; checks never count.
        mysql::Result last = central.query("select caixa, max(fim) from varelo_historico where operacao <> "
                                           "'verificacao' and resultado = 'sucesso' group by caixa");
        while (last.next())
            succeeded.insert(addressKey(text(last, 0)), timeOf(last, 1));
        // Any update row that lists a copy had that copy succeed: failed copies are never listed.
        mysql::Result result = central.query(
            "select caixa, tabelas, max(fim) from varelo_historico where operacao <> 'verificacao'"
            " group by caixa, tabelas");
        // Grouping by the whole list gives one latest fim per distinct list; each table keeps the
        // latest among the lists naming it. Lists "a,b" at T1 and "a" at a later T2 leave a at T2
        // and b at T1.
        while (result.next()) {
            const QString address = addressKey(text(result, 0));
            const QDateTime when = timeOf(result, 2);
            auto &list = copied[address];
            for (const QString &table : text(result, 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool found = false;
                for (auto &entry : list)
                    if (entry.first == table) {
                        found = true;
                        if (when > entry.second)
                            entry.second = when;
                    }
                if (!found)
                    list.append({table, when});
            }
        }
    } catch (const mysql::Error &e) {
        // Only the missing table means no history; any other failure reaches the caller.
        if (!missingTable(e))
            throw;
        if (tableMissing)
            *tableMissing = true;
        return out;
    }
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        // Looked up by the same addressKey used when reading, so differently written forms of one
        // address still match.
        const QString key = addressKey(addresses[i]);
        RegisterHistory &h = out[i];
        if (updates.contains(key)) {
            h.hasUpdate = true;
            h.lastUpdate = updates.value(key);
        }
        if (checks.contains(key)) {
            h.hasCheck = true;
            h.lastCheck = checks.value(key);
        }
        h.lastCopied = copied.value(key);
        // A register with no successful update gets an invalid QDateTime.
        h.lastSuccess = succeeded.value(key);
    }
    return out;
}

} // namespace update
