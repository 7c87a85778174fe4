/*
 * Holds the helpers the commands share: UTF-8 writes to the standard streams that remember the
 * first failure on standard output, timestamps for logs and JSON, the plain-text table layout, and
 * the choice of which PDV rows a command acts on. The failure state is kept in an atomic flag plus
 * a message guarded by a mutex. The run's start time is set by markRunStart and read later by
 * runStart.
 */
#include "cli/Output.h"

#include "cli/Progress.h"
#include "update/RegisterAddress.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace cli {

namespace {

// Set by the first failed write to standard output and never cleared; exchange() lets only that
// first writer store its message in g_outputError.
std::atomic_bool g_outputFailed{false};
std::mutex g_outputErrorMutex;
QString g_outputError;

} // namespace

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // errno is cleared first so a stale value is not reported; if neither fwrite nor fflush sets
    // it, the message falls back to "erro de escrita".
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) == std::size_t(bytes.size());
    // fflush runs even after a short fwrite, so a closed pipe or full disk is noticed during this
    // call rather than at exit.
    const bool flushed = std::fflush(stream) == 0;
    // Only standard output's failures are recorded; a failed write to standard error leaves no
    // trace.
    if (stream == stdout && !(written && flushed)) {
        const int error = errno;
        if (!g_outputFailed.exchange(true)) {
            std::lock_guard lock(g_outputErrorMutex);
            g_outputError = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("erro de escrita");
        }
    }
}

bool standardOutputFailed()
{
    return g_outputFailed.load();
}

QString standardOutputError()
{
    std::lock_guard lock(g_outputErrorMutex);
    return g_outputError;
}

QString logTime()
{
    // The terminal check runs once per process through the static. Log lines get a date-and-time
    // prefix whose trailing space separates it from the text.
    static const bool terminal = stderrIsLiveTerminal();
    if (terminal)
        return QString();
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "));
}

void fail(const QString &message)
{
    write(stderr, logTime() + QStringLiteral("varelo: ") + oneLine(message) + QLatin1Char('\n'));
}

namespace {
QDateTime g_runStart;
} // namespace

void markRunStart()
{
    g_runStart = QDateTime::currentDateTime();
}

QDateTime runStart()
{
    // Until markRunStart runs, g_runStart is invalid and every call returns the current time, so
    // "inicio" and "fim" would be nearly equal.
    return g_runStart.isValid() ? g_runStart : QDateTime::currentDateTime();
}

QString isoTime(const QDateTime &time)
{
    // An invalid time yields an empty string instead of formatting the invalid date.
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString();
}

QStringList statusValues(const QList<PdvRow> &registers)
{
    QStringList values;
    for (const PdvRow &row : registers) {
        // Blank statuses collapse to "(vazio)". Values that differ only in case keep the first
        // spelling seen: "Ativo" followed by "ATIVO" gives just "Ativo".
        const QString value = row.status.trimmed().isEmpty() ? QStringLiteral("(vazio)") : oneLine(row.status.trimmed());
        if (!values.contains(value, Qt::CaseInsensitive))
            values << value;
    }
    values.sort(Qt::CaseInsensitive);
    return values;
}

QString centralEncryptionLine(const QString &host, const QString &encryption)
{
    if (encryption.isEmpty())
        return QString();
    return QStringLiteral("Central %1: criptografia %2\n").arg(oneLine(host), encryption);
}

QString formatTable(const QStringList &headers, const QList<QStringList> &rows, const QList<int> &rightAligned)
{
    // Each column's width is its widest cell, header included; for example, header "caixa" (5)
    // with cells "pdv1" and "servidor01" gives 10.
    QList<qsizetype> widths;
    for (const QString &header : headers)
        widths << header.size();
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());

    auto line = [&](const QStringList &cells) {
        QString text;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const bool last = c + 1 == cells.size();
            if (c > 0)
                text += QStringLiteral("  ");
            if (rightAligned.contains(int(c)))
                text += cells[c].rightJustified(widths[c]);
            else
                text += last ? cells[c] : cells[c].leftJustified(widths[c]);
        }
        // Trailing blanks can remain from the separator before an empty last cell; they are
        // stripped so no line ends in spaces.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text + QLatin1Char('\n');
    };
    QString table = line(headers);
    for (const QStringList &row : rows)
        table += line(row);
    return table;
}

QList<PdvRow> selectByStatus(const QList<PdvRow> &registers, const QStringList &statuses)
{
    // An empty filter means no filter at all: every row is returned, in PDV order.
    if (statuses.isEmpty())
        return registers;
    QList<PdvRow> chosen;
    for (const PdvRow &row : registers)
        for (const QString &status : statuses)
            if (row.status.trimmed().compare(status, Qt::CaseInsensitive) == 0) {
                chosen << row;
                break;
            }
    return chosen;
}

void matchAddresses(const QStringList &typed, const QList<PdvRow> &registers, QStringList &addresses,
                    QList<bool> &known)
{
    QStringList listed;
    for (const PdvRow &row : registers)
        listed << row.address;
    for (const QString &address : typed) {
        // A typed address that matches no row is kept as typed with known false. Two spellings
        // resolving to the same row, such as "pdv1" and "PDV1", yield one entry, so addresses and
        // known stay the same length and aligned by index.
        const qsizetype match = update::matchAddress(listed, address);
        const QString chosen = match >= 0 ? listed[match] : address;
        if (addresses.contains(chosen))
            continue;
        addresses << chosen;
        known << (match >= 0);
    }
}

void chooseRegisters(bool all, const QStringList &statuses, const QStringList &typed, const QList<PdvRow> &registers,
                     QStringList &addresses, QList<bool> &known)
{
    // Both output lists are appended to and never cleared, so anything already in them stays in
    // front.
    if (!all) {
        matchAddresses(typed, registers, addresses, known);
        return;
    }
    // With all, typed addresses are ignored; only the status filter narrows the rows, and every
    // row taken is marked known.
    for (const PdvRow &row : selectByStatus(registers, statuses)) {
        addresses << row.address;
        known << true;
    }
}

} // namespace cli
