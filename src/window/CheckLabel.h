#pragma once

#include "update/CheckRun.h"
#include "update/ProgressState.h"

// The window's reading of a check's events: each one on the progress label, naming its
// register. Like WindowEvents it draws no widget, so what the operator sees is checked without a
// screen.
namespace window {

class CheckLabel final : public update::CheckEvents
{
public:
    explicit CheckLabel(update::ProgressSink &progress) : m_progress(progress) {}

    void connectFailed(const QString &address, const QString &line) override;
    void checking(const QString &address, const QString &line) override;
    void tableChecked(const QString &address, const update::TableCheck &table, const QString &line) override;
    void notChecked(const QString &address, const QString &why) override;
    void registerChecked(const update::RegisterCheck &check, const QString &line) override;

private:
    void show(const QString &address, const QString &line);

    update::ProgressSink &m_progress;
};

} // namespace window
