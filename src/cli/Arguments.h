#pragma once

#include "startup/Settings.h"
#include "update/Copies.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// What the command line asks for, checked in full before anything touches a database: a
// mistyped option must never turn into an update of the wrong tables or registers.
namespace cli {

enum class Command { Help, Version, List, Update, Status, Check };

struct Arguments
{
    Command command = Command::Help;
    QString configFolder;  // empty: beside the executable, then the fallback folder
    QStringList addresses; // as typed, repeats removed
    bool all = false;
    bool quick = false;
    bool changes = false;  // update: only the rows that differ are rewritten
    QList<update::Table> tables{update::Table::Produtos}; // in the order the update runs them
    int jobs = 0;          // 0: not given, the jobs of varelo.ini apply
    bool json = false;     // one JSON document on standard output instead of the table
    QStringList statuses;  // --status: with --all, only the registers whose Status is one of these
    bool tablesGiven = false;
    qint64 staleSeconds = -1; // status --stale: only registers without a successful update for so long
};

using startup::kMaxJobs;

// A command line that cannot be run; the text says which argument and why.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// The arguments after the program's name. Throws UsageError.
Arguments parseArguments(const QStringList &arguments);

QString helpText();

} // namespace cli
