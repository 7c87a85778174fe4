#pragma once

#include "startup/Settings.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

// Where the command line finds the central server and the database settings: sys.txt (its
// first line names the server) and varelo.ini beside it, found as the window finds them unless
// a folder is named on the command line.
namespace cli {

struct Configuration
{
    QString folder;      // where sys.txt was found; varelo.ini is read from the same folder
    QString centralHost; // sys.txt's first line, blanks kept
    DatabaseSettings database;
    QStringList problems; // settings that were unusable and fell back to their defaults
};

class ConfigurationError : public std::runtime_error
{
public:
    explicit ConfigurationError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// With a named folder, only that folder is read. Otherwise sys.txt is looked for beside the
// executable, then in the fallback folder. Throws ConfigurationError when there is no sys.txt,
// it cannot be read, or its first line cannot name a server (see readCentralServer()).
Configuration loadConfiguration(const QString &namedFolder, const QString &executableFolder);

} // namespace cli
