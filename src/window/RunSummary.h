#pragma once

#include "update/CheckRun.h"
#include "update/Dialogs.h"
#include "update/UpdateRunner.h"

#include <QString>

#include <vector>

// The message boxes that close the window's runs of several registers, as the operator reads
// them. The command line says the same outcomes its own way.
namespace window {

// The one message that closes a run of several registers: its kind ("information", "warning" or
// "error") and its text.
struct RunSummary
{
    QString kind;
    QString text;

    void show(update::Dialogs &dialogs) const
    {
        const QString caption = QStringLiteral("Atenção");
        if (kind == QLatin1String("error"))
            dialogs.error(caption, text);
        else if (kind == QLatin1String("warning"))
            dialogs.warning(caption, text);
        else
            dialogs.information(caption, text);
    }
};

// The one message that closes an update of several registers: a line per register naming it
// and, for a failure, its table; the history's warning, if any, last.
RunSummary fleetSummary(const std::vector<update::FleetMember *> &members, const QString &historyWarning);

// The one message that closes the window's check: per register, each table equal or what
// differs; the history's warning, if any, last.
RunSummary checkSummary(const std::vector<update::RegisterCheck> &checks, const QString &historyWarning);

} // namespace window
