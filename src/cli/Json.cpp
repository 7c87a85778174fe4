/*
 * Builds the JSON documents the command line prints: the register list, an update's per-register
 * and per-table results, and the document for a failure that ends the run early. writeJson stamps
 * each document with the run's start and end times and writes it indented to standard output,
 * where write() records any failure.
 */
#include "cli/Commands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace cli {

void writeJson(QJsonObject document)
{
    // Every document says when its run began and ended, so a night's files tell their own time.
    document.insert(QStringLiteral("inicio"), isoTime(runStart()));
    // "fim" is taken as the document is written, so it covers all work done before printing;
    // "inicio" comes from runStart(), which falls back to the current time if markRunStart was
    // never called.
    document.insert(QStringLiteral("fim"), isoTime(QDateTime::currentDateTime()));
    write(stdout, QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
}

QString commandWord(Command command)
{
    // Help and Version have no word and fall through to the empty string, so a document built for
    // them would carry an empty "comando".
    switch (command) {
    case Command::List:
        return QStringLiteral("list");
    case Command::Update:
        return QStringLiteral("update");
    case Command::Check:
        return QStringLiteral("check");
    case Command::Status:
        return QStringLiteral("status");
    case Command::Help:
    case Command::Version:
        break;
    }
    return QString();
}

int fatal(const Arguments &arguments, const QString &text)
{
    // The message goes to standard error even with --json; the document repeats it on one line and
    // carries an empty "caixas" array, so that key is present as in the other documents.
    fail(text);
    if (arguments.json)
        writeJson(QJsonObject{{QStringLiteral("comando"), commandWord(arguments.command)},
                              {QStringLiteral("ok"), false},
                              {QStringLiteral("erro"), oneLine(text)},
                              {QStringLiteral("caixas"), QJsonArray()}});
    return 1;
}

QJsonObject listJson(const QList<PdvRow> &registers)
{
    QJsonArray rows;
    for (const PdvRow &row : registers) {
        // Numero is an integer column; a NULL (or anything else) stays as it is.
        bool isNumber = false;
        // Worked cases: "7" becomes the JSON number 7, an empty string becomes null, and "A3"
        // stays the string "A3"; the number is stored as a double because that is how QJsonValue
        // holds numbers.
        const qlonglong number = row.number.toLongLong(&isNumber);
        rows.append(QJsonObject{{QStringLiteral("caixa"), row.address},
                                {QStringLiteral("numero"), isNumber ? QJsonValue(double(number))
                                                           : row.number.isEmpty() ? QJsonValue()
                                                                                  : QJsonValue(row.number)},
                                {QStringLiteral("computador"), row.computer},
                                {QStringLiteral("status"), row.status}});
    }
    return QJsonObject{{QStringLiteral("comando"), QStringLiteral("list")}, {QStringLiteral("caixas"), rows}};
}

QJsonObject updateJson(const std::vector<RegisterResult> &results, const QString &centralEncryption)
{
    QJsonArray registers;
    // Starts true, so an empty result list gives "ok": true; any single register that failed makes
    // the whole document false.
    bool ok = true;
    for (const RegisterResult &r : results) {
        QJsonArray tables;
        // value(t) yields 0 when tableRows or tableWritten is shorter than tables, so a table
        // without recorded counts shows 0 rather than reading out of range.
        for (qsizetype t = 0; t < r.tables.size(); ++t)
            tables.append(QJsonObject{{QStringLiteral("tabela"), r.tables[t]},
                                      {QStringLiteral("linhas"), double(r.tableRows.value(t))},
                                      {QStringLiteral("linhas_gravadas"), double(r.tableWritten.value(t))}});
        // "mensagem" is empty for a register that succeeded and holds its result text otherwise.
        registers.append(QJsonObject{{QStringLiteral("caixa"), r.address},
                                     {QStringLiteral("resultado"), update::commandLineWord(r.outcome())},
                                     {QStringLiteral("mensagem"), r.ok ? QString() : r.result},
                                     {QStringLiteral("tabelas"), tables},
                                     {QStringLiteral("linhas"), double(r.rows)},
                                     {QStringLiteral("linhas_gravadas"), [&r] {
                                          // The register's written total is the sum of its
                                          // per-table counts; for example, tables writing 120 and
                                          // 5 rows give 125.
                                          double written = 0;
                                          for (qint64 n : r.tableWritten)
                                              written += double(n);
                                          return written;
                                      }()},
                                     {QStringLiteral("segundos"), qRound(r.seconds * 10) / 10.0},
                                     {QStringLiteral("criptografia"), r.encryption}});
        ok = ok && r.ok;
    }
    return QJsonObject{{QStringLiteral("comando"), QStringLiteral("update")},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("criptografia_central"), centralEncryption},
                       {QStringLiteral("caixas"), registers}};
}

} // namespace cli
