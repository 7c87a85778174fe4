#pragma once

#include "update/Dialogs.h"
#include "update/ProgressState.h"
#include "update/UpdateEvents.h"

// The window's reading of an update's events: the progress label and bar, and the message
// boxes, as the operator knows them. It draws no widget itself (it writes a ProgressSink and
// asks Dialogs), so what the operator sees is checked without a screen.
namespace update {

class WindowEvents final : public UpdateEvents
{
public:
    // address: the register, as the list holds it; quick: the quick update ends without a
    // message.
    WindowEvents(Dialogs &dialogs, ProgressSink &progress, const QString &address, bool quick);

    void connectFailed(int attempt, const QString &error) override;
    void refused(const QString &reason) override;
    void waiting(const QString &reason) override;
    void tableStarted(const TableCopy &table, int total) override;
    void rowsWritten(int done, const QString &label) override;
    void copyFinished(Table copy, std::size_t rows) override;
    void failed(const CopyFailure &failure) override;
    void interrupted(const QString &text) override;
    void succeeded() override;
    void historyOff(const QString &why) override;

private:
    Dialogs &m_dialogs;
    ProgressSink &m_progress;
    QString m_address;
    bool m_quick;
};

} // namespace update
