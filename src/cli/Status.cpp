/*
 * Prints what the central database's update history says about the chosen registers of the PDV
 * table: the last update, the last check and the last copy of each table. The command first
 * narrows the registers to the addresses given, then reads one RegisterHistory per kept register
 * from the central. With --stale it keeps only the stale ones. It then writes either one JSON
 * object or a text table to standard output. Registers and histories sit in two lists read by the
 * same index, so any filter must drop entries from both together.
 */
#include "cli/Commands.h"

#include "mysql/Connection.h"
#include "update/ConnectionMessages.h"
#include "update/History.h"
#include "update/UpdateRunner.h"

#include <QJsonArray>

namespace cli {

namespace {

// A time never recorded (invalid) shows as "-" in the text table.
QString when(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QStringLiteral("-");
}


// The copies by their --tables names, in the update's order.
QStringList copyNames(const QStringList &names)
{
    // Walks update::kAllTables rather than names, so the result follows the update's order
    // whatever order names has, and a name matching no copy is dropped.
    QStringList out;
    for (update::Table table : update::kAllTables)
        if (names.contains(update::copyName(table)))
            out << update::commandWord(table);
    return out;
}

// A copy of the history by its --tables name; a name no copy has stays as it is.
QString copyName(const QString &name)
{
    // Unlike copyNames, an unknown name is kept, so the JSON still shows a history entry no table
    // of update::kAllTables matches.
    const std::optional<update::Table> table = update::tableFromName(name);
    return table ? update::commandWord(*table) : name;
}

QJsonObject recordJson(const update::HistoryRecord &r)
{
    QJsonArray tables;
    qint64 total = 0;
    // rows.value(t) gives 0 where the record holds fewer row counts than tables, so each table
    // still gets an entry.
    for (qsizetype t = 0; t < r.tables.size(); ++t) {
        tables.append(QJsonObject{{QStringLiteral("tabela"), copyName(r.tables[t])},
                                  {QStringLiteral("linhas"), double(r.rows.value(t))}});
        total += r.rows.value(t);
    }
    // segundos keeps tenths: 12345 ms becomes 123.45, qRound gives 123, and divided by 10 it is
    // 12.3.
    return QJsonObject{{QStringLiteral("operacao"), r.operation},
                       {QStringLiteral("inicio"), isoTime(r.started)},
                       {QStringLiteral("fim"), isoTime(r.finished)},
                       {QStringLiteral("segundos"), qRound(r.started.msecsTo(r.finished) / 100.0) / 10.0},
                       {QStringLiteral("resultado"), r.outcome},
                       {QStringLiteral("mensagem"), r.message},
                       {QStringLiteral("tabelas"), tables},
                       {QStringLiteral("linhas"), double(total)}};
}

// 86400 -> "24h", 5400 -> "90min": the duration as --stale was most likely given.
QString durationText(qint64 seconds)
{
    // Takes the largest unit that divides exactly: 7200 -> "2h", 120 -> "2min", 90 -> "90s"; 0
    // divides by 3600 and reads "0h".
    if (seconds % 3600 == 0)
        return QStringLiteral("%1h").arg(seconds / 3600);
    if (seconds % 60 == 0)
        return QStringLiteral("%1min").arg(seconds / 60);
    return QStringLiteral("%1s").arg(seconds);
}

} // namespace

int statusCommand(const Arguments &arguments, const startup::Configuration &config, const QString &centralPassword,
                  const QList<PdvRow> &registers)
{
    int code = 0;
    QList<PdvRow> shown;
    // With no addresses given, every register of the PDV table is shown, in the table's order.
    if (arguments.addresses.isEmpty()) {
        shown = registers;
    } else {
        QStringList addresses;
        QList<bool> known;
        matchAddresses(arguments.addresses, registers, addresses, known);
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            if (!known[i]) {
                // An unknown address is reported and sets the exit code, but the remaining
                // addresses are still shown.
                fail(QStringLiteral("%1: não é um caixa da tabela PDV").arg(addresses[i]));
                code = 1;
                continue;
            }
            // Only the first PDV row with that address is taken.
            for (const PdvRow &row : registers)
                if (row.address == addresses[i]) {
                    shown << row;
                    break;
                }
        }
    }

    QStringList addresses;
    for (const PdvRow &row : shown)
        addresses << row.address;
    QList<update::RegisterHistory> history;
    bool tableMissing = false;
    // Any MySQL error while opening the central or reading the history ends the command through
    // fatal, naming the table and the host.
    try {
        mysql::Connection central;
        update::openCentral(central, {config.centralHost, centralPassword}, config.database);
        history = update::readHistory(central, addresses, &tableMissing);
    } catch (const mysql::Error &e) {
        return fatal(arguments, QStringLiteral("não foi possível ler o histórico (tabela %1) do banco de dados central %2: %3")
                                    .arg(QLatin1String(update::kHistoryTable), config.centralHost,
                                         QString::fromUtf8(e.what())));
    }
    // Without the table every register reads "nunca": say why, or the morning's reader takes it
    // for registers never updated.
    if (tableMissing)
        fail(QStringLiteral("aviso: o banco de dados central %1 não tem a tabela %2: nenhuma atualização foi "
                            "registrada (ela é criada pela primeira atualização, se o usuário tiver permissão)")
                 .arg(config.centralHost, QLatin1String(update::kHistoryTable)));

    // --stale keeps the registers without a successful update for that long, or ever.
    const bool staleOnly = arguments.staleSeconds >= 0;
    // A negative staleSeconds means --stale was not given, and staleBefore is then never
    // consulted. With 86400 it is this moment one day back.
    const QDateTime staleBefore = QDateTime::currentDateTime().addSecs(-arguments.staleSeconds);
    auto isStale = [&](const update::RegisterHistory &h) {
        // A register never updated with success counts as stale, as does one whose last success is
        // strictly before the cut-off.
        return !h.lastSuccess.isValid() || h.lastSuccess < staleBefore;
    };
    if (staleOnly) {
        QList<PdvRow> staleRows;
        QList<update::RegisterHistory> staleHistory;
        // Both lists are rebuilt together so that the index pairing survives the filter.
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (isStale(history.value(i))) {
                staleRows << shown[i];
                staleHistory << history.value(i);
            }
        shown = staleRows;
        history = staleHistory;
        // Any stale register makes the exit code 1; with none, the code stays as the address check
        // left it.
        if (!shown.isEmpty())
            code = 1;
    }

    if (arguments.json) {
        QJsonArray rows;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const update::RegisterHistory &h = history[i];
            QJsonObject copied;
            for (const auto &[name, time] : h.lastCopied)
                copied.insert(copyName(name), isoTime(time));
            rows.append(QJsonObject{{QStringLiteral("caixa"), shown[i].address},
                                    {QStringLiteral("status"), shown[i].status},
                                    {QStringLiteral("ultimo_sucesso"),
                                     h.lastSuccess.isValid() ? QJsonValue(isoTime(h.lastSuccess)) : QJsonValue()},
                                    {QStringLiteral("desatualizado"), staleOnly ? QJsonValue(isStale(h)) : QJsonValue()},
                                    {QStringLiteral("ultima_atualizacao"),
                                     h.hasUpdate ? QJsonValue(recordJson(h.lastUpdate)) : QJsonValue()},
                                    {QStringLiteral("ultima_verificacao"),
                                     h.hasCheck ? QJsonValue(recordJson(h.lastCheck)) : QJsonValue()},
                                    {QStringLiteral("ultima_copia"), copied}});
        }
        // ok mirrors the exit code, so an unknown address and a stale register both make it false.
        writeJson(QJsonObject{{QStringLiteral("comando"), QStringLiteral("status")},
                              {QStringLiteral("ok"), code == 0},
                              {QStringLiteral("historico_ausente"), tableMissing},
                              {QStringLiteral("caixas"), rows}});
        return code;
    }

    QList<QStringList> rows;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const update::RegisterHistory &h = history[i];
        QStringList copied;
        // Ordered by kAllTables; a lastCopied name that maps to no table matches none and is left
        // out of the text, unlike in the JSON.
        for (update::Table table : update::kAllTables)
            for (const auto &[name, time] : h.lastCopied)
                if (update::tableFromName(name) == table)
                    copied << QStringLiteral("%1 %2").arg(update::commandWord(table), when(time));
        qint64 total = 0;
        for (qint64 n : h.lastUpdate.rows)
            total += n;
        const QStringList tables = copyNames(h.lastUpdate.tables);
        rows << QStringList{oneLine(shown[i].address),
                            oneLine(shown[i].status),
                            h.hasUpdate ? when(h.lastUpdate.finished) : QStringLiteral("nunca"),
                            h.hasUpdate ? h.lastUpdate.outcome : QStringLiteral("-"),
                            tables.isEmpty() ? QStringLiteral("-") : tables.join(QLatin1Char(',')),
                            h.hasUpdate ? QString::number(total) : QStringLiteral("-"),
                            h.hasCheck ? when(h.lastCheck.finished) + QLatin1Char(' ') + h.lastCheck.outcome
                                       : QStringLiteral("nunca"),
                            copied.isEmpty() ? QStringLiteral("-") : copied.join(QStringLiteral("; "))};
        // With --stale the last success goes in at index 3, after ATUALIZADO EM, matching the
        // header inserted below.
        if (staleOnly)
            rows.last().insert(3, h.lastSuccess.isValid() ? when(h.lastSuccess) : QStringLiteral("nunca"));
    }
    QStringList headers{QStringLiteral("CAIXA"), QStringLiteral("STATUS"), QStringLiteral("ATUALIZADO EM"),
                        QStringLiteral("RESULTADO"), QStringLiteral("TABELAS"), QStringLiteral("LINHAS"),
                        QStringLiteral("VERIFICADO EM"), QStringLiteral("ÚLTIMA CÓPIA DE CADA TABELA")};
    if (staleOnly)
        headers.insert(3, QStringLiteral("ÚLTIMO SUCESSO"));
    // An empty stale list gets a sentence instead of a header-only table. formatTable's last
    // argument is the LINHAS column's index: 5, or 6 once ÚLTIMO SUCESSO shifts it.
    if (staleOnly && shown.isEmpty())
        write(stdout, QStringLiteral("Nenhum caixa sem atualização com sucesso há mais de %1.\n")
                          .arg(durationText(arguments.staleSeconds)));
    else
        write(stdout, formatTable(headers, rows, {staleOnly ? 6 : 5}));
    return code;
}

} // namespace cli
