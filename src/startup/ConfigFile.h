#pragma once

#include <QString>

#include <stdexcept>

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

// The file's first line exactly as written: blanks kept, only the line end ("\n" or "\r\n")
// removed, decoded in the system's 8-bit encoding. An empty file gives "". Throws
// ConfigFileError.
QString readFirstLine(const QString &path);
