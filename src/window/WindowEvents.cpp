#include "window/WindowEvents.h"

#include "update/Copies.h"
#include "update/Messages.h"

namespace window {

using namespace update;

namespace {
const QString kAttention = QStringLiteral("Atenção");
}

WindowEvents::WindowEvents(Dialogs &dialogs, ProgressSink &progress, const QString &address, bool quick)
    : m_dialogs(dialogs), m_progress(progress), m_address(address), m_quick(quick)
{
}

void WindowEvents::connectFailed(int attempt, const QString &error)
{
    // The first failure is no end: a second attempt follows.
    if (attempt < 2) {
        m_dialogs.plainMessage(error);
        return;
    }
    // By the time the operator reads it, another row may be current: the message names the
    // register.
    m_dialogs.error(kAttention, QStringLiteral("%1 (%2)").arg(notUpdatedText(), m_address));
    m_progress.setLabel(QString());
}

void WindowEvents::refused(const QString &reason)
{
    m_dialogs.warning(kAttention, reason);
}

void WindowEvents::waiting(const QString &reason)
{
    m_progress.waiting(reason);
}

void WindowEvents::copyStarted(Table copy)
{
    m_copy = copy;
}

void WindowEvents::tableStarted(const TableCopy &, int total)
{
    // The product copy leaves the bar's minimum where it was, as it always has; the others start
    // the bar at 0.
    if (m_copy != Table::Produtos)
        m_progress.setMinimum(0);
    m_progress.setMaximum(total);
}

void WindowEvents::rowsWritten(int done, const QString &label)
{
    m_progress.setLabel(label);
    m_progress.setValue(done);
}

void WindowEvents::copyFinished(Table, std::size_t)
{
    m_progress.setLabel(QString());
}

void WindowEvents::failed(const CopyFailure &failure)
{
    m_dialogs.errorReport(errorReportText(failure.registerText()));
}

void WindowEvents::interrupted(const QString &text)
{
    m_dialogs.information(kAttention, text);
}

void WindowEvents::succeeded()
{
    if (!m_quick)
        m_dialogs.information(kAttention, updatedText(m_address));
}

void WindowEvents::historyOff(const QString &why)
{
    m_dialogs.warning(QStringLiteral("Atenção"), why);
}

} // namespace window
