#pragma once

#include "startup/Settings.h"
#include "update/Check.h"
#include "update/Dialogs.h"
#include "update/UpdateRunner.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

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

// What a check tells whoever watches it, register by register, in order: each front end shows
// it its own way (the window on its label, the command line on its log). Every event names its
// register and carries its line, worded here once for both.
class CheckEvents
{
public:
    virtual ~CheckEvents() = default;

    // The first connection attempt failed; a second one follows.
    virtual void connectFailed(const QString &address, const QString &line) { (void)address, (void)line; }
    // Connected: the register's tables are being compared.
    virtual void checking(const QString &address, const QString &line) { (void)address, (void)line; }
    // One table compared.
    virtual void tableChecked(const QString &address, const TableCheck &table, const QString &line)
    {
        (void)address, (void)table, (void)line;
    }
    // Why the register was not checked, or not to the end (refused, or failed).
    virtual void notChecked(const QString &address, const QString &why) { (void)address, (void)why; }
    // The register's check ended: its outcome and how long it took.
    virtual void registerChecked(const RegisterCheck &check, const QString &line) { (void)check, (void)line; }
};

// Checks the given copies on each address in turn; known[i] false marks an address that is no
// register of PDV (refused, and not recorded). Throws mysql::Error when the central cannot be
// reached, before any register is touched.
std::vector<RegisterCheck> checkRegisters(const QStringList &addresses, const QList<bool> &known,
                                          const startup::DatabaseSettings &settings, const CentralAccess &central,
                                          const std::vector<Table> &copies, CheckEvents &events);

// Writes one history row per recorded check. Returns the run's warning that the history is off,
// or "" (written, or warned about already).
QString recordChecks(const std::vector<RegisterCheck> &checks, const startup::DatabaseSettings &settings,
                     const CentralAccess &central);

} // namespace update
