#pragma once

#include "startup/Settings.h"
#include "update/Check.h"
#include "update/Dialogs.h"
#include "update/UpdateRunner.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The check of several registers as both front ends run it: each register is connected to as an
// update would be (one retry) and refused where an update would be refused, every register is
// compared with the same snapshot of the central, and each is recorded in the update history.
namespace update {

struct RegisterCheck
{
    QString address;
    QDateTime started;
    QDateTime finished;
    RegisterOutcome outcome = RegisterOutcome::Failed; // Equal, Different, Failed or Refused
    QString message; // why it could not be checked
    std::vector<TableCheck> tables;
    bool recorded = true; // false for an address that is no register
    QString encryption;   // how the connection to the register travelled; "" where none was made
    QString centralEncryption; // how the connection to the central travelled
};

// What the check is doing, register by register, as it goes.
using CheckProgress = std::function<void(const QString &address, const QString &text)>;

// Checks the given copies on each address in turn; known[i] false marks an address that is no
// register of PDV (refused, and not recorded). Throws mysql::Error when the central cannot be
// reached, before any register is touched.
std::vector<RegisterCheck> checkRegisters(const QStringList &addresses, const QList<bool> &known,
                                          const startup::DatabaseSettings &settings, const CentralAccess &central,
                                          const std::vector<Table> &copies, const CheckProgress &progress);

// Writes one history row per recorded check. Returns the run's warning that the history is off,
// or "" (written, or warned about already).
QString recordChecks(const std::vector<RegisterCheck> &checks, const startup::DatabaseSettings &settings,
                     const CentralAccess &central);

// The one message that closes the window's check: per register, each table equal or what
// differs; the history's warning, if any, last.
RunSummary checkSummary(const std::vector<RegisterCheck> &checks, const QString &historyWarning);

} // namespace update
