#pragma once

#include "update/Copies.h"
#include "update/Messages.h"
#include "update/RegisterOutcome.h"
#include "update/ProgressState.h"
#include "update/UpdateEvents.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>
#include <vector>

// Progress of the registers being updated, on standard error. On a terminal each running
// register has a line that is rewritten in place; otherwise (a log file, a schedule's mail)
// only plain lines are written, a few per table, never one per row.
namespace cli {

// How one register's update ended, for the summary.
struct RegisterResult
{
    QString address;
    QStringList tables; // the copies done, by their --tables names
    QList<qint64> tableRows; // rows of each of tables
    QList<qint64> tableWritten; // rows written into each of tables
    std::size_t rows = 0;
    double seconds = 0;
    bool ok = false;
    bool interrupted = false; // stopped by the operator: no failure of the register's
    // A register refused is a failure here, as it makes the run's exit code 1 too.
    update::RegisterOutcome outcome() const
    {
        return ok ? update::RegisterOutcome::Succeeded : interrupted ? update::RegisterOutcome::Interrupted : update::RegisterOutcome::Failed;
    }
    QString result;     // "ok", or what went wrong, on one line
    QString encryption; // how the connection to the register travelled; "" where none was made
};

class ProgressReporter
{
public:
    // live: rewrite a line per running register (stream must be a terminal that understands
    // ANSI cursor movement).
    ProgressReporter(std::FILE *stream, bool live, const QStringList &addresses);
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter &) = delete;
    ProgressReporter &operator=(const ProgressReporter &) = delete;

    bool isLive() const { return m_live; }

    void registerStarted(int index);
    void tableStarted(int index, update::Table table);
    void tableProgress(int index, const QString &label, int percent);
    void tableFinished(int index, update::Table table, std::size_t rows, double seconds);
    // Something the window would have shown in a message box.
    void note(int index, const QString &text);
    // A warning about the whole run, as the program's own line ("varelo: ...").
    void warning(const QString &text);
    void registerFinished(int index, const RegisterResult &result);

    // Live only: rewrites the running registers' lines if anything changed. The main thread
    // calls it at screen rate, so workers never wait on the terminal.
    void refresh();
    // Live only: removes the running lines before the summary.
    void finish();

private:
    struct Live
    {
        bool running = false;
        QString phase; // table name, or what the register is doing
        QString label;
        int percent = -1;
    };

    void writePermanent(int index, const QString &text);
    void writeLine(const QString &line);
    QByteArray eraseLive();
    QByteArray drawLive();

    std::FILE *m_stream;
    bool m_live;
    QStringList m_addresses;
    std::mutex m_mutex;
    std::vector<Live> m_state;
    int m_drawnLines = 0;
    bool m_dirty = false;
};

// Whether the live display can be used on standard error.
bool stderrIsLiveTerminal();

// One register's update events as progress lines. No one is at the keyboard: what the window
// would show in a message box becomes a permanent line.
class RegisterChannel final : public update::UpdateEvents
{
public:
    RegisterChannel(ProgressReporter &reporter, int index, const QString &address, bool quick)
        : m_reporter(reporter), m_index(index), m_address(address), m_quick(quick)
    {
    }

    void connectFailed(int attempt, const QString &error) override;
    void refused(const QString &reason) override;
    void waiting(const QString &reason) override;
    void copyingWhole(const QString &why) override;
    void copyStarted(update::Table copy) override;
    void tableStarted(const update::TableCopy &table, int total) override;
    void rowsWritten(int done, const QString &label) override;
    void copyFinished(update::Table copy, std::size_t rows) override;
    void failed(const update::CopyFailure &failure) override;
    void interrupted(const QString &text) override;
    void succeeded() override;
    void historyOff(const QString &why) override;

private:
    void publish();

    ProgressReporter &m_reporter;
    int m_index;
    QString m_address;
    bool m_quick;
    QElapsedTimer m_copyTime;
    update::GaugeValues m_gauge;
    QString m_label;
};

using update::oneLine;

} // namespace cli
