#include "window/UpdateController.h"

#include "window/CheckLabel.h"
#include "window/RunSummary.h"
#include "window/WindowEvents.h"

#include "update/CheckRun.h"
#include "update/ConnectionMessages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace window {

using update::Dialogs;
using update::ProgressState;

namespace {
// Screen rate: often enough to look live, rarely enough to cost nothing.
constexpr int kRefreshMilliseconds = 40;
// How long a message of the update waits before looking again whether the box the window has
// open was closed.
constexpr std::chrono::milliseconds kRetryAfter{50};
} // namespace

struct UpdateController::Relay
{
    std::mutex mutex;
    std::condition_variable changed;
    // The controller is going away: messages are no longer shown, and nobody answers.
    bool abandoned = false;
    std::atomic_bool concluding{false};
};

namespace {

// The operator as the worker sees it. Each message is shown on the GUI thread by the window's
// own Dialogs, never over a box that is already open there (it waits for that box to close),
// and the worker waits for it without holding the GUI thread: if the controller goes away
// meanwhile, the worker is let go at once, unanswered, instead of waiting for a window that is
// being destroyed.
class RelayDialogs final : public Dialogs
{
public:
    RelayDialogs(UpdateController *context, Dialogs *window, std::shared_ptr<UpdateController::Relay> relay)
        : m_context(context), m_window(window), m_relay(std::move(relay))
    {
    }

    // The first attempt's failure is not the end: the update goes on with a second one.
    void plainMessage(const QString &text) override
    {
        ask(false, [text](Dialogs &d) { d.plainMessage(text); return false; });
    }
    void warning(const QString &caption, const QString &text) override
    {
        ask(true, [caption, text](Dialogs &d) { d.warning(caption, text); return false; });
    }
    void error(const QString &caption, const QString &text) override
    {
        ask(true, [caption, text](Dialogs &d) { d.error(caption, text); return false; });
    }
    void information(const QString &caption, const QString &text) override
    {
        ask(true, [caption, text](Dialogs &d) { d.information(caption, text); return false; });
    }
    bool question(const QString &caption, const QString &text) override
    {
        return ask(true, [caption, text](Dialogs &d) { return d.question(caption, text); });
    }
    void errorReport(const QString &text) override
    {
        ask(true, [text](Dialogs &d) { d.errorReport(text); return false; });
    }

private:
    struct Pending
    {
        bool done = false;  // shown and closed
        bool busy = false;  // not shown: another box was open
        bool answer = false;
    };

    bool ask(bool concludes, std::function<bool(Dialogs &)> show)
    {
        if (concludes)
            m_relay->concluding.store(true);
        for (;;) {
            auto pending = std::make_shared<Pending>();
            auto relay = m_relay;
            Dialogs *window = m_window;
            QMetaObject::invokeMethod(
                m_context,
                [relay, pending, window, show, context = m_context, concludes] {
                    const bool boxOpen = QApplication::activeModalWidget() != nullptr;
                    bool answer = false;
                    if (!boxOpen && concludes)
                        emit context->concluding();
                    if (!boxOpen)
                        answer = show(*window);
                    // Nothing of the controller is touched after the box: it may be gone by now.
                    std::lock_guard lock(relay->mutex);
                    pending->busy = boxOpen;
                    pending->done = !boxOpen;
                    pending->answer = answer;
                    relay->changed.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(m_relay->mutex);
            m_relay->changed.wait(lock, [&] { return pending->done || pending->busy || m_relay->abandoned; });
            if (m_relay->abandoned)
                return false;
            if (pending->done)
                return pending->answer;
            m_relay->changed.wait_for(lock, kRetryAfter, [&] { return m_relay->abandoned; });
            if (m_relay->abandoned)
                return false;
        }
    }

    UpdateController *m_context;
    Dialogs *m_window;
    std::shared_ptr<UpdateController::Relay> m_relay;
};

} // namespace

UpdateController::UpdateController(Dialogs &dialogs, ProgressView view, QObject *parent)
    : QObject(parent), m_dialogs(dialogs), m_view(std::move(view))
{
    m_timer.setInterval(kRefreshMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &UpdateController::refresh);
}

UpdateController::~UpdateController()
{
    if (m_thread) {
        // The worker may be waiting for a message box, and the window for the worker: let it go
        // unanswered, and stop the copy at its next page.
        cancel();
        {
            std::lock_guard lock(m_relay->mutex);
            m_relay->abandoned = true;
        }
        m_relay->changed.notify_all();
        m_thread->wait();
        delete m_thread;
    }
}

bool UpdateController::isConcluding() const
{
    return m_relay && m_relay->concluding.load();
}

void UpdateController::setSelected(update::Table table, bool selected)
{
    m_selected[std::size_t(table)].store(selected);
}

bool UpdateController::start(const update::UpdateRequest &request)
{
    if (m_thread)
        return false;
    m_report = std::make_shared<update::UpdateReport>();
    auto report = m_report;
    launch(Run::Single, [this, request, report](Dialogs &dialogs) {
        WindowEvents events(dialogs, m_progress, request.address, request.quick);
        update::UpdateRunner runner(events, [this](update::Table t) { return m_selected[std::size_t(t)].load(); },
                                    &m_cancel);
        *report = runner.run(request);
    }, request.settings, request.central);
    return true;
}

bool UpdateController::startFleet(const QList<update::UpdateRequest> &requests, int jobs)
{
    if (m_thread || requests.isEmpty())
        return false;
    const auto isSelected = [this](update::Table t) { return m_selected[std::size_t(t)].load(); };
    QStringList addresses;
    for (const update::UpdateRequest &request : requests)
        addresses << request.address;
    const bool quick = requests.first().quick;
    m_fleet = std::make_shared<FleetProgress>(addresses, isSelected, quick);
    m_fleetReports = std::make_shared<QList<update::UpdateReport>>();
    launch(Run::Fleet, [this, requests, jobs, isSelected, fleet = m_fleet, reports = m_fleetReports](Dialogs &dialogs) {
        std::vector<update::FleetMember> members(std::size_t(requests.size()));
        std::vector<update::FleetMember *> pointers;
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i].request = requests[qsizetype(i)];
            members[i].events = &fleet->events(int(i));
            members[i].isSelected = isSelected;
            members[i].cancel = &m_cancel;
            pointers.push_back(&members[i]);
        }
        update::runFleet(pointers, jobs);
        for (const update::FleetMember &member : members)
            *reports << member.report;
        fleetSummary(pointers, fleet->historyWarning()).show(dialogs);
    }, requests.first().settings, requests.first().central);
    // Every register is listed from the start, waiting for its turn.
    refresh();
    return true;
}

bool UpdateController::startCheck(const QStringList &addresses, const std::vector<update::Table> &copies,
                                  const startup::DatabaseSettings &settings, const update::CentralAccess &central)
{
    if (m_thread || addresses.isEmpty())
        return false;
    launch(Run::Check, [this, addresses, copies, settings, central](Dialogs &dialogs) {
        CheckLabel label(m_progress);
        std::vector<update::RegisterCheck> checks;
        try {
            checks = update::checkRegisters(addresses, {}, settings, central, copies, label);
        } catch (const mysql::Error &e) {
            m_progress.setLabel(QString());
            dialogs.errorReport(update::errorReportText(
                QStringLiteral("Não foi possível conferir: erro ao conectar ao banco de dados central: %1")
                    .arg(update::connectionErrorText(e, central.host))));
            return;
        }
        m_progress.setLabel(QString());
        checkSummary(checks, update::recordChecks(checks, settings, central)).show(dialogs);
    }, settings, central);
    return true;
}

void UpdateController::launch(Run run, std::function<void(Dialogs &dialogs)> body,
                              const startup::DatabaseSettings &settings, const update::CentralAccess &central)
{
    m_run = run;
    m_cancel.store(false);
    // The copies continue from what the label and the bar show: the bar is never reset.
    m_progress.reset(m_view.label(), m_view.gauge());
    m_shownSerial = m_progress.snapshot().serial;
    if (run == Run::Fleet)
        m_shownSerial = ~quint64(0); // the run's first state is shown, whatever its serial
    else
        m_fleet.reset();

    m_relay = std::make_shared<Relay>();
    m_states = std::make_shared<update::HistoryStates>();
    const QStringList listed = m_view.listed ? m_view.listed() : QStringList();
    const mysql::ConnectionParams centralParams = update::centralParams(central, settings);
    m_thread = QThread::create([this, body = std::move(body), relay = m_relay, states = m_states, listed, centralParams] {
        RelayDialogs dialogs(this, &m_dialogs, relay);
        body(dialogs);
        // Read here, not on the window's thread: a central that stopped answering must not
        // freeze the window.
        if (!listed.isEmpty())
            *states = update::readHistoryStates(centralParams, listed);
    });
    m_thread->setObjectName(QStringLiteral("update"));
    connect(m_thread, &QThread::finished, this, &UpdateController::onThreadFinished);
    m_timer.start();
    m_thread->start();
}

void UpdateController::cancel()
{
    m_cancel.store(true);
}

void UpdateController::waitForFinished()
{
    while (m_thread)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void UpdateController::refresh()
{
    if (m_run == Run::Fleet && m_fleet) {
        const FleetProgress::Snapshot state = m_fleet->snapshot();
        if (state.serial == m_shownSerial)
            return;
        m_shownSerial = state.serial;
        m_view.applyFleet(state);
        return;
    }
    const ProgressState::Snapshot state = m_progress.snapshot();
    if (state.serial == m_shownSerial)
        return;
    m_shownSerial = state.serial;
    m_view.apply(state);
}

void UpdateController::onThreadFinished()
{
    m_timer.stop();
    refresh();
    m_thread->deleteLater();
    m_thread = nullptr;
    if (m_run == Run::Single) {
        m_lastReport = *m_report;
        emit finished(m_lastReport);
    } else if (m_run == Run::Fleet) {
        m_lastFleetReports = *m_fleetReports;
    }
    emit statesRead(*m_states);
    emit runEnded();
}

} // namespace window
