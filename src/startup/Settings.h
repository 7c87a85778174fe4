#pragma once

#include <QString>
#include <QStringList>

namespace startup {

// How Varelo reaches the central database and the registers. Read from varelo.ini beside the
// sys.txt that was found; every key falls back to the store's historical value, so an install
// without the file behaves as before.
struct DatabaseSettings
{
    int port = 3306;
    QString database = QStringLiteral("beleza");
    QString user = QStringLiteral("root");
    QString password = QStringLiteral("3064218kb");
    QString fallbackPassword = QStringLiteral("3064218");
    int connectTimeoutSeconds = 5;
    int readTimeoutSeconds = 120;
    int writeTimeoutSeconds = 120;
    // Seconds a register's server waits for a silent Varelo in the middle of a copy before it
    // rolls the copy back by itself and frees the register's tables.
    int registerIdleTimeoutSeconds = 30;
    // The window's updates (F5, F6) rewrite only the rows that differ from the central's
    // ([update] changes_only); the command line asks with --changes instead.
    bool changesOnly = false;
};

struct LoadedSettings
{
    DatabaseSettings database;
    // One line per key that was present but unusable (its default was kept instead), and one
    // if the file exists but cannot be read. Never contains a password value.
    QStringList problems;
};

inline constexpr const char *kSettingsFileName = "varelo.ini";

// Reads folder/varelo.ini. A missing file is not a problem: the defaults apply.
LoadedSettings loadSettings(const QString &folder);

} // namespace startup
