#include "update/FleetHistory.h"

#include "update/History.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace update {

// Stands between the runner and a register's watcher, passing every event on and noting when
// it came: a register's last event is when its update ended, which for one register of many is
// earlier than the end of the whole run.
struct FleetRecording::TimedRelay final : public UpdateEvents
{
    UpdateEvents *events = nullptr;
    std::mutex mutex;
    QDateTime last;

    void touch()
    {
        std::lock_guard lock(mutex);
        last = QDateTime::currentDateTime();
    }

    void connecting(int attempt) override { touch(); events->connecting(attempt); }
    void connectFailed(int attempt, const QString &error) override { touch(); events->connectFailed(attempt, error); }
    void refused(const QString &reason) override { touch(); events->refused(reason); }
    void waiting(const QString &reason) override { touch(); events->waiting(reason); }
    void copyStarted(Table copy) override { touch(); events->copyStarted(copy); }
    void tableStarted(const TableCopy &table, int total) override { touch(); events->tableStarted(table, total); }
    void copyingWhole(const QString &why) override { touch(); events->copyingWhole(why); }
    void rowsWritten(int done, const QString &label) override { touch(); events->rowsWritten(done, label); }
    void copyFinished(Table copy, std::size_t rows) override { touch(); events->copyFinished(copy, rows); }
    void failed(const CopyFailure &failure) override { touch(); events->failed(failure); }
    void interrupted(const QString &text) override { touch(); events->interrupted(text); }
    void succeeded() override { touch(); events->succeeded(); }
    void historyOff(const QString &why) override { events->historyOff(why); }
};

FleetRecording::FleetRecording(const std::vector<FleetMember *> &members) : m_members(members)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (FleetMember *member : m_members) {
        auto watch = std::make_unique<TimedRelay>();
        watch->events = member->events;
        member->started = now;
        member->finished = QDateTime();
        member->events = watch.get();
        m_relays.push_back(std::move(watch));
    }
}

FleetRecording::~FleetRecording()
{
    // The members get their own operator and display back, whatever happened.
    for (std::size_t i = 0; i < m_members.size(); ++i)
        m_members[i]->events = m_relays[i]->events;
}

void FleetRecording::finish()
{
    if (m_finished || m_members.empty())
        return;
    m_finished = true;
    const QDateTime end = QDateTime::currentDateTime();
    std::vector<HistoryRecord> records;
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        FleetMember &member = *m_members[i];
        TimedRelay &watch = *m_relays[i];
        {
            std::lock_guard lock(watch.mutex);
            member.finished = watch.last.isValid() ? watch.last : end;
        }
        HistoryRecord r;
        r.address = member.request.address;
        r.operation = QLatin1String(member.request.quick ? kHistoryQuickUpdate : kHistoryUpdate);
        r.started = member.started;
        r.finished = member.finished;
        r.outcome = outcomeWord(outcomeOf(member.report.outcome));
        r.message = member.report.outcome == UpdateOutcome::Succeeded ? QString() : member.report.error;
        for (Table table : member.report.tables)
            r.tables << copyName(table);
        r.rows = member.report.tableRows;
        r.registerEncryption = member.report.registerEncryption;
        r.centralEncryption = member.report.centralEncryption;
        records.push_back(r);
    }
    const UpdateRequest &first = m_members.front()->request;
    bool centralLost = false;
    const QString why = writeHistory(centralParams(first.central, first.settings), records, &centralLost);
    // A central that went away has failed the update itself, which said so already: the warning
    // is for an account that may not keep the history.
    const QString warning = centralLost ? QString() : historyWarningOnce(why);
    if (centralLost && !why.isEmpty())
        qWarning("%s", qUtf8Printable(why));
    // Told once for the run, as an event of its first register: the window puts it among the
    // update's own messages, never over them; the command line writes it to standard error.
    if (!warning.isEmpty())
        m_relays.front()->events->historyOff(warning);
}

} // namespace update
