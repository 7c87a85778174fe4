#include "update/FleetHistory.h"

#include "update/History.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace update {

// Stands between the runner and a register's operator and progress display, passing every
// call on and noting when it came: a register's last message or progress is when its update
// ended, which for one register of many is earlier than the end of the whole run.
struct FleetRecording::Watch final : public Dialogs, public ProgressSink
{
    Dialogs *dialogs = nullptr;
    ProgressSink *progress = nullptr;
    std::mutex mutex;
    QDateTime last;

    void touch()
    {
        std::lock_guard lock(mutex);
        last = QDateTime::currentDateTime();
    }

    void plainMessage(const QString &text) override { touch(); dialogs->plainMessage(text); }
    void warning(const QString &caption, const QString &text) override { touch(); dialogs->warning(caption, text); }
    void error(const QString &caption, const QString &text) override { touch(); dialogs->error(caption, text); }
    void information(const QString &caption, const QString &text) override
    {
        touch();
        dialogs->information(caption, text);
    }
    bool question(const QString &caption, const QString &text) override
    {
        touch();
        return dialogs->question(caption, text);
    }
    void errorReport(const QString &text) override { touch(); dialogs->errorReport(text); }
    bool questionWhile(const QString &caption, const QString &text, const std::function<bool()> &stillMatters) override
    {
        touch();
        return dialogs->questionWhile(caption, text, stillMatters);
    }
    void warningWhile(const QString &caption, const QString &text, const std::function<bool()> &stillMatters) override
    {
        touch();
        dialogs->warningWhile(caption, text, stillMatters);
    }

    void setLabel(const QString &text) override { touch(); progress->setLabel(text); }
    void setMinimum(int minimum) override { progress->setMinimum(minimum); }
    void setMaximum(int maximum) override { progress->setMaximum(maximum); }
    void setValue(int value) override { touch(); progress->setValue(value); }
    void waiting(const QString &reason) override { touch(); progress->waiting(reason); }
};

QString historyOutcome(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Succeeded: return QStringLiteral("sucesso");
    case UpdateOutcome::Refused: return QStringLiteral("recusado");
    case UpdateOutcome::ConnectionFailed:
    case UpdateOutcome::CopyFailed: return QStringLiteral("falha");
    case UpdateOutcome::Interrupted: return QStringLiteral("interrompido");
    }
    return QStringLiteral("falha");
}

FleetRecording::FleetRecording(const std::vector<FleetMember *> &members) : m_members(members)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (FleetMember *member : m_members) {
        auto watch = std::make_unique<Watch>();
        watch->dialogs = member->dialogs;
        watch->progress = member->progress;
        member->started = now;
        member->finished = QDateTime();
        member->dialogs = watch.get();
        member->progress = watch.get();
        m_watches.push_back(std::move(watch));
    }
}

FleetRecording::~FleetRecording()
{
    // The members get their own operator and display back, whatever happened.
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        m_members[i]->dialogs = m_watches[i]->dialogs;
        m_members[i]->progress = m_watches[i]->progress;
    }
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
        Watch &watch = *m_watches[i];
        {
            std::lock_guard lock(watch.mutex);
            member.finished = watch.last.isValid() ? watch.last : end;
        }
        HistoryRecord r;
        r.address = member.request.address;
        r.operation = QLatin1String(member.request.quick ? kHistoryQuickUpdate : kHistoryUpdate);
        r.started = member.started;
        r.finished = member.finished;
        r.outcome = historyOutcome(member.report.outcome);
        r.message = member.report.outcome == UpdateOutcome::Succeeded ? QString() : member.report.error;
        r.tables = member.report.tables;
        r.rows = member.report.tableRows;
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
    if (warning.isEmpty())
        return;
    // In the window the operator reads it among the update's own messages, never over them.
    if (historyWarningsInDialogs())
        m_watches.front()->dialogs->warning(QStringLiteral("Atenção"), warning);
    else
        reportHistoryWarning(warning);
}

} // namespace update
