#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

// What the command line's commands share: writing to the standard streams, the plain tables
// of their summaries, and the rows of PDV they act on.
namespace cli {

struct PdvRow
{
    QString address;
    QString number;
    QString computer;
    QString status;
};

// Writes text as UTF-8. A write to standard output that fails (a full disk, a closed pipe) is
// remembered: the command then ends with exit code 1, never losing its summary silently.
void write(std::FILE *stream, const QString &text);
bool standardOutputFailed();
QString standardOutputError();

// The local date and time that starts each progress line where standard error is no terminal
// (a log appended night after night); "" on a terminal.
QString logTime();

// "varelo: " and the message on one line, on standard error, after logTime() like every
// other line a night's log gets.
void fail(const QString &message);

// When this run of the program began, and a time as the JSON documents write it.
void markRunStart();
QDateTime runStart();
QString isoTime(const QDateTime &time);

// The values of Status the rows of PDV hold, each once, for a message that says what a filter
// could have matched.
QStringList statusValues(const QList<PdvRow> &registers);

// Columns padded to their widest cell; the last one is left ragged so lines carry no trailing
// blanks.
QString formatTable(const QStringList &headers, const QList<QStringList> &rows, const QList<int> &rightAligned = {});

// The line under a summary that tells how the connection to the central travelled.
QString centralEncryptionLine(const QString &host, const QString &encryption);

// The rows of PDV that --all takes: every one, or those whose Status is among statuses.
QList<PdvRow> selectByStatus(const QList<PdvRow> &registers, const QStringList &statuses);

// Matches typed addresses to rows of PDV (exactly, then ignoring case). Unknown ones come back
// as typed, with known false.
void matchAddresses(const QStringList &typed, const QList<PdvRow> &registers, QStringList &addresses,
                    QList<bool> &known);

// The registers a command acts on: with all, the rows of PDV that selectByStatus takes (all
// known); otherwise the typed addresses, as matchAddresses finds them.
void chooseRegisters(bool all, const QStringList &statuses, const QStringList &typed, const QList<PdvRow> &registers,
                     QStringList &addresses, QList<bool> &known);

} // namespace cli
