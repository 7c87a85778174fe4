#pragma once

#include "window/FleetProgress.h"

#include "update/Dialogs.h"
#include "update/History.h"
#include "update/ProgressState.h"
#include "update/UpdateRunner.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace window {


// Runs one update at a time on a worker thread (of one register, of several at once, or the
// read-only check), so the window keeps repainting and the grid and the boxes stay usable
// meanwhile. Progress reaches the label and the bar at screen rate, and their last state is
// exactly what the copies left.
class UpdateController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateController)

public:
    struct ProgressView
    {
        std::function<QString()> label;                                      // what the label shows now
        std::function<update::GaugeValues()> gauge;                          // what the bar holds now
        std::function<void(const update::ProgressState::Snapshot &)> apply;  // show a state
        // Show the state of an update of several registers.
        std::function<void(const FleetProgress::Snapshot &)> applyFleet;
        // The registers of the list, whose last updates are read again once a run has ended.
        std::function<QStringList()> listed;
    };

    // What runs now, or ran last.
    enum class Run { Single, Fleet, Check };

    UpdateController(update::Dialogs &dialogs, ProgressView view, QObject *parent = nullptr);
    ~UpdateController() override;

    bool isRunning() const { return m_thread != nullptr; }
    // The running update has come to its end and is about to tell the operator how it went: a
    // question or warning about it is moot from now on.
    bool isConcluding() const;
    // Box states, mirrored from the window's check boxes as they change.
    void setSelected(update::Table table, bool selected);
    // Starts an update; false (and nothing started) when one is already running.
    bool start(const update::UpdateRequest &request);
    // Updates several registers in one run, each central table read once for all of them;
    // jobs: how many write at the same moment. One message tells how each register ended.
    bool startFleet(const QList<update::UpdateRequest> &requests, int jobs);
    // The read-only check of the given copies on the registers; one message tells the result.
    bool startCheck(const QStringList &addresses, const std::vector<update::Table> &copies,
                    const startup::DatabaseSettings &settings, const update::CentralAccess &central);
    Run run() const { return m_run; }
    // Asks the running update to stop at its next page; its tables are rolled back.
    void cancel();
    // Waits for the running update to end, keeping the window's events flowing.
    void waitForFinished();
    const update::UpdateReport &lastReport() const { return m_lastReport; }
    // How each register of the last update of several ended, in the order they were asked for.
    const QList<update::UpdateReport> &lastFleetReports() const { return m_lastFleetReports; }

    // What the worker and the window share about the worker's messages; it outlives both.
    struct Relay;

signals:
    // A single register's update ended.
    void finished(const update::UpdateReport &report);
    // Any run ended: a single update, several registers, or a check. Before it, the registers'
    // last updates as the worker read them once the run was over.
    void statesRead(const update::HistoryStates &states);
    void runEnded();
    // The run is about to tell the operator how it ended (or why it will not start): nothing
    // can be stopped any more.
    void concluding();

private:
    // Starts body on the worker, with the operator's messages relayed to the window; then the
    // worker reads the listed registers' last updates (with the run's own login).
    void launch(Run run, std::function<void(update::Dialogs &dialogs)> body, const startup::DatabaseSettings &settings,
                const update::CentralAccess &central);
    void refresh();
    void onThreadFinished();

    update::Dialogs &m_dialogs;
    std::shared_ptr<Relay> m_relay;
    ProgressView m_view;
    update::ProgressState m_progress;
    quint64 m_shownSerial = 0;
    std::array<std::atomic_bool, update::kAllTables.size()> m_selected{};
    std::atomic_bool m_cancel{false};
    QThread *m_thread = nullptr;
    Run m_run = Run::Single;
    std::shared_ptr<update::UpdateReport> m_report;
    update::UpdateReport m_lastReport;
    std::shared_ptr<FleetProgress> m_fleet;
    std::shared_ptr<QList<update::UpdateReport>> m_fleetReports;
    QList<update::UpdateReport> m_lastFleetReports;
    std::shared_ptr<update::HistoryStates> m_states;
    QTimer m_timer;
};

} // namespace window
