#pragma once

#include "update/Dialogs.h"
#include "update/ProgressState.h"
#include "update/UpdateEvents.h"

#include <optional>

// The window's reading of an update's events: the progress label and bar, and the message
// boxes, as the operator knows them. It draws no widget itself (it writes a ProgressSink and
// asks Dialogs), so what the operator sees is checked without a screen.
namespace window {

class WindowEvents final : public update::UpdateEvents
{
public:
    // address: the register, as the list holds it; quick: the quick update ends without a
    // message.
    WindowEvents(update::Dialogs &dialogs, update::ProgressSink &progress, const QString &address, bool quick);

    void connectFailed(int attempt, const QString &error) override;
    void refused(const QString &reason) override;
    void waiting(const QString &reason) override;
    void copyStarted(update::Table copy) override;
    void tableStarted(const update::TableCopy &table, int total) override;
    void rowsWritten(int done, const QString &label) override;
    void copyFinished(update::Table copy, std::size_t rows) override;
    void failed(const update::CopyFailure &failure) override;
    void interrupted(const QString &text) override;
    void succeeded() override;
    void historyOff(const QString &why) override;

private:
    update::Dialogs &m_dialogs;
    update::ProgressSink &m_progress;
    QString m_address;
    bool m_quick;
    std::optional<update::Table> m_copy; // the copy under way
};

} // namespace window
