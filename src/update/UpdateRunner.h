#pragma once

#include "startup/Settings.h"
#include "update/Connections.h"
#include "update/Copies.h"
#include "update/RegisterOutcome.h"
#include "update/UpdateEvents.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// One update of one register: connect to it (one retry), refuse what must not be updated, run
// the chosen copies in order, and tell how it went. Runs on any thread; everything it has to
// tell goes out as UpdateEvents.
namespace update {

struct UpdateRequest
{
    QString address;     // the register's IP, as the list holds it
    bool quick = false;  // the quick update: products only, no closing message
    startup::DatabaseSettings settings;
    CentralAccess central;
    EngineOptions engine;
};

// Interrupted: the operator asked the update to stop; the table being copied was kept as it was.
enum class UpdateOutcome { Succeeded, Refused, ConnectionFailed, CopyFailed, Interrupted };
// The outcome as the history and the operator know it: both failures are a failure.
RegisterOutcome outcomeOf(UpdateOutcome outcome);

struct UpdateReport
{
    UpdateOutcome outcome = UpdateOutcome::Refused;
    QString error;          // why it did not succeed, naming the register where it is its own
    CopyFailure failure;    // CopyFailed: the failure in parts
    QList<Table> tables;    // copies completed, in order
    std::size_t rows = 0;
    QList<qint64> tableRows; // rows of each of tables
    QList<qint64> tableWritten; // rows written into each of tables (fewer with the changes alone)
    // How the connections to the register and to the central travelled (encryptionText()); ""
    // where none was made.
    QString registerEncryption;
    QString centralEncryption;
};

class UpdateRunner
{
public:
    // isSelected is asked just before each copy would run, so a box ticked during an earlier
    // copy counts in the same update.
    UpdateRunner(UpdateEvents &events, std::function<bool(Table)> isSelected, const std::atomic_bool *cancel = nullptr);

    UpdateReport run(const UpdateRequest &request);

private:
    UpdateEvents &m_events;
    std::function<bool(Table)> m_isSelected;
    const std::atomic_bool *m_cancel;
};

// One register of an update that several registers take part in.
struct FleetMember
{
    UpdateRequest request;
    UpdateEvents *events = nullptr;
    std::function<bool(Table)> isSelected;
    const std::atomic_bool *cancel = nullptr;
    UpdateReport report; // how it went, once runFleet returns
    // When this register's update began and ended, once runFleet returns (it is recorded in the
    // update history with them).
    QDateTime started;
    QDateTime finished;
};

// Updates several registers at once with the same rules as one: each connects and is refused
// on its own, each table's replacement is all or nothing on each register, and one register's
// failure never stops the others; one that would copy no table (no box ticked, or a quick
// update without PRODUTOS) is refused before any connection. Each central table is read once
// for all of them.
// parallelWrites: how many registers may be writing at the same moment.
void runFleet(const std::vector<FleetMember *> &members, int parallelWrites);

} // namespace update
