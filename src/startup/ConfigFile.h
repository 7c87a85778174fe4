#pragma once

#include "startup/Settings.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace startup {

// sys.txt: its first line names the central database server. It is looked for beside the
// executable first, then in a fixed fallback folder that the store's installers have always
// used ("c:\bkp" on Windows; "/etc/varelo" on other systems).

inline constexpr const char *kConfigFileName = "sys.txt";

struct ConfigFolders
{
    QString executableFolder;
    QString fallbackFolder;
};

// "c:\bkp" on Windows, "/etc/varelo" elsewhere.
QString defaultFallbackFolder();

// The sys.txt that start-up uses: the one beside the executable if that exists, otherwise the
// one in the fallback folder, otherwise "" (no configuration at all). Folders are not files.
QString findConfigFile(const ConfigFolders &folders);

// Raised when sys.txt exists but cannot be opened or read; what() carries the path and the
// system's own input/output error text.
class ConfigFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// No host name comes near this; a first line longer than that is not one, and reading stops
// there rather than take a whole large file into memory.
inline constexpr qsizetype kMaxFirstLineBytes = 64 * 1024;

// The file's first line exactly as written: blanks kept, only the line end ("\n" or "\r\n")
// removed, decoded in the system's 8-bit encoding. A UTF-8 byte-order mark, which editors on
// Windows put at the start of a file, is no part of the line. An empty file gives "". Throws
// ConfigFileError, also when the first line runs past kMaxFirstLineBytes.
QString readFirstLine(const QString &path);

// The central server named by the file: its first line, as readFirstLine() gives it. Throws
// ConfigFileError when that line cannot name a server: empty or blank (the client would reach
// this machine's own server instead), or holding a NUL character (a binary file, or one saved
// as UTF-16, whose name the client would cut short at the NUL).
QString readCentralServer(const QString &path);

// What a sys.txt that was found configures: the central server, and the settings of the
// varelo.ini beside it.
struct Configuration
{
    QString path;        // the sys.txt read
    QString centralHost; // its first line, blanks kept
    DatabaseSettings database;
    QStringList problems; // settings that were unusable and fell back to their defaults
    QString exposure;     // the warnings, a line each, about a password or a key that others may read
};

// The one way both front ends read their configuration once they have found a sys.txt: the
// central server from it (readCentralServer(), which may throw ConfigFileError), then the
// varelo.ini beside it.
Configuration readConfiguration(const QString &sysTxtPath);

} // namespace startup
