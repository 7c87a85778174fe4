#pragma once

#include "startup/ConfigFile.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

// Where the command line finds sys.txt: as the window finds it, unless a folder is named on
// the command line; what it reads there is what the window reads.
namespace cli {

class ConfigurationError : public std::runtime_error
{
public:
    explicit ConfigurationError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// With a named folder, only that folder is read. Otherwise sys.txt is looked for beside the
// executable, then in the fallback folder. Throws ConfigurationError when there is no sys.txt,
// it cannot be read, or its first line cannot name a server (see readCentralServer()).
startup::Configuration loadConfiguration(const QString &namedFolder, const QString &executableFolder);

} // namespace cli
