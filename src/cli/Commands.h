#pragma once

#include "cli/Arguments.h"
#include "cli/Configuration.h"
#include "cli/Output.h"
#include "cli/Progress.h"

#include <QJsonObject>

#include <vector>

// The command line's read-only commands and its JSON output.
namespace cli {

// varelo status: every register of PDV (or those named) with its last update and check.
int statusCommand(const Arguments &arguments, const startup::Configuration &config, const QString &centralPassword,
                  const QList<PdvRow> &registers);

// varelo check: each register's tables against what a copy would leave there now.
int checkCommand(const Arguments &arguments, const startup::Configuration &config, const QString &centralPassword,
                 const QList<PdvRow> &registers);

// One JSON document on standard output, with the run's start and end ("inicio", "fim").
void writeJson(QJsonObject document);
// list, update, check or status: the "comando" of a document.
QString commandWord(Command command);
// A failure that ends the command before it could act on any register: the message on standard
// error, and with --json a document that says so ("ok": false, "erro"). Returns the exit code, 1.
int fatal(const Arguments &arguments, const QString &text);
QJsonObject listJson(const QList<PdvRow> &registers);
// centralEncryption: how the connection to the central travelled ("" where none was made).
QJsonObject updateJson(const std::vector<RegisterResult> &results, const QString &centralEncryption = QString());

} // namespace cli
