#include "window/UpdateController.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace {
// Screen rate: often enough to look live, rarely enough to cost nothing.
constexpr int kRefreshMilliseconds = 40;
}

UpdateController::UpdateController(Dialogs &dialogs, ProgressView view, QObject *parent)
    : QObject(parent), m_dialogs(dialogs), m_view(std::move(view))
{
    m_timer.setInterval(kRefreshMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &UpdateController::refresh);
}

UpdateController::~UpdateController()
{
    if (m_thread) {
        cancel();
        m_thread->wait();
        delete m_thread;
    }
}

void UpdateController::setSelected(update::Table table, bool selected)
{
    m_selected[std::size_t(table)].store(selected);
}

bool UpdateController::start(const update::UpdateRequest &request)
{
    if (m_thread)
        return false;
    m_cancel.store(false);
    // The copies continue from what the label and the bar show: the bar is never reset.
    m_progress.reset(m_view.label(), m_view.gauge());
    m_shownSerial = m_progress.snapshot().serial;
    m_report = std::make_shared<update::UpdateReport>();

    auto report = m_report;
    m_thread = QThread::create([this, request, report] {
        update::UpdateRunner runner(m_dialogs, m_progress,
                                    [this](update::Table t) { return m_selected[std::size_t(t)].load(); },
                                    &m_cancel);
        *report = runner.run(request);
    });
    m_thread->setObjectName(QStringLiteral("update"));
    connect(m_thread, &QThread::finished, this, &UpdateController::onThreadFinished);
    m_timer.start();
    m_thread->start();
    return true;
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
    m_lastReport = *m_report;
    emit finished(m_lastReport);
}
