#pragma once

#include "update/ProgressState.h"
#include "update/UpdateEvents.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The window's reading of an update of several registers at once: one observer per register
// feeds a shared state (the label, the bar for the whole run, a line per register), which the
// window reads at screen rate. Like WindowEvents it draws no widget, so what the operator sees
// is checked without a screen.
namespace window {

class FleetProgress
{
public:
    // One register's line in the run's panel. outcome is the update history's word once the
    // register's update has ended (sucesso, falha, recusado, interrompido), "" while it runs.
    struct RegisterLine
    {
        QString address;
        QString text;
        QString outcome;
    };
    struct Snapshot
    {
        QString label;
        update::GaugeValues gauge; // the whole run, from 0 to kGaugeMaximum
        QList<RegisterLine> registers;
        quint64 serial = 0; // changes whenever anything was written
    };
    static constexpr int kGaugeMaximum = 1000;

    // isSelected tells which copies the run will make (asked as each table starts, since a box
    // ticked during the run counts); quick: products only.
    FleetProgress(const QStringList &addresses, std::function<bool(update::Table)> isSelected, bool quick);
    ~FleetProgress();
    FleetProgress(const FleetProgress &) = delete;
    FleetProgress &operator=(const FleetProgress &) = delete;

    // The observer of the i-th register.
    update::UpdateEvents &events(int i);
    Snapshot snapshot() const;
    // The run's warning that the update history is off, or "".
    QString historyWarning() const;

private:
    class Watch;
    struct Register;

    void changed();
    // Register i's number of the table being written, and how many its update copies.
    int tablesInRun(const Register &r) const;
    QString tableText(const Register &r) const;
    void setLine(Register &r, const QString &text, const QString &outcome = QString());

    std::function<bool(update::Table)> m_isSelected;
    bool m_quick;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Register>> m_registers;
    std::vector<std::unique_ptr<Watch>> m_watches;
    Snapshot m_state;
    QString m_historyWarning;
    const Register *m_lastWriter = nullptr;  // the register whose row the label showed last
    const Register *m_lastStopped = nullptr; // the last register that failed or was stopped mid-copy
};

// Time left, in words ("cerca de 40 s", "cerca de 3 min"), for a share of work done in elapsed
// milliseconds; "" until it can be estimated (a second of work and some of it done).
QString timeLeftText(qint64 elapsedMilliseconds, qint64 done, qint64 total);

} // namespace window
