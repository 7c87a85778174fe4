#pragma once

#include "update/Dialogs.h"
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


// Runs one register update at a time on a worker thread, so the window keeps repainting and
// the grid and the boxes stay usable meanwhile. Progress reaches the label and the bar at
// screen rate, and their last state is exactly what the copies left.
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
    };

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
    // Asks the running update to stop at its next page; its tables are rolled back.
    void cancel();
    // Waits for the running update to end, keeping the window's events flowing.
    void waitForFinished();
    const update::UpdateReport &lastReport() const { return m_lastReport; }

    // What the worker and the window share about the worker's messages; it outlives both.
    struct Relay;

signals:
    void finished(const update::UpdateReport &report);

private:
    void refresh();
    void onThreadFinished();

    update::Dialogs &m_dialogs;
    std::shared_ptr<Relay> m_relay;
    ProgressView m_view;
    update::ProgressState m_progress;
    quint64 m_shownSerial = 0;
    std::array<std::atomic_bool, 5> m_selected{};
    std::atomic_bool m_cancel{false};
    QThread *m_thread = nullptr;
    std::shared_ptr<update::UpdateReport> m_report;
    update::UpdateReport m_lastReport;
    QTimer m_timer;
};

} // namespace window
