/*
 * Finds the one sys.txt a command-line run reads and parses it through the startup reader, so that
 * every way this can fail reaches the caller as a ConfigurationError carrying a Portuguese
 * message.
 */
#include "cli/Configuration.h"


#include <QDir>
#include <QFileInfo>

namespace cli {

using namespace startup;

Configuration loadConfiguration(const QString &namedFolder, const QString &executableFolder)
{
    QString path;
    if (!namedFolder.isEmpty()) {
        // A named folder that does not exist stops the run here, before any search, rather than
        // quietly falling back to the folder beside the executable.
        if (!QFileInfo(namedFolder).isDir())
            throw ConfigurationError(
                QStringLiteral("a pasta de configuração %1 não existe").arg(QDir::toNativeSeparators(namedFolder)));
        // A named folder is the whole configuration: falling back to another sys.txt could
        // send the update to another store's server.
        path = findConfigFile({namedFolder, QString()});
        if (path.isEmpty())
            throw ConfigurationError(QStringLiteral("não há %1 em %2")
                                         .arg(QLatin1String(kConfigFileName), QDir::toNativeSeparators(namedFolder)));
    } else {
        path = findConfigFile({executableFolder, defaultFallbackFolder()});
        if (path.isEmpty())
            throw ConfigurationError(QStringLiteral("%1 não encontrado em %2 nem em %3 (use --config PASTA)")
                                         .arg(QLatin1String(kConfigFileName), QDir::toNativeSeparators(executableFolder),
                                              QDir::toNativeSeparators(defaultFallbackFolder())));
    }

    // The startup reader's own exception is rewrapped with its text unchanged, so callers catch a
    // single error type for both a missing file and an unreadable one.
    try {
        return readConfiguration(path);
    } catch (const ConfigFileError &e) {
        throw ConfigurationError(QString::fromUtf8(e.what()));
    }
}

} // namespace cli
