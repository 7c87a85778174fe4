#pragma once

#include "mysql/Connection.h"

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
    // Encryption of the connections to the central and to the registers. The keys ssl_mode,
    // ssl_ca, ssl_cert and ssl_key serve both; central_ssl_* and register_ssl_* set one side.
    // File names are as written, or relative to the folder of varelo.ini.
    mysql::TlsParams centralTls;
    mysql::TlsParams registerTls;
    // How many registers of one update may be writing at the same moment (the window's update of
    // several registers, and the command line's when --jobs is not given).
    int jobs = 3;
    // The window's updates (F5, F6) rewrite only the rows that differ from the central's
    // ([update] changes_only); the command line asks with --changes instead.
    bool changesOnly = false;
    // The window's "Atualizar todos os Caixas" leaves out the registers whose Status is one of
    // these ([update] skip_status, compared without case or surrounding blanks); none by default.
    QStringList skipStatuses;
};

inline constexpr int kMaxJobs = 32;

// A connection to host as these settings describe it, with the given password and encryption.
mysql::ConnectionParams serverParams(const DatabaseSettings &settings, const QString &host, const QString &password,
                                     const mysql::TlsParams &tls);

struct LoadedSettings
{
    DatabaseSettings database;
    // One line per key that was present but unusable (its default was kept instead), and one
    // if the file exists but cannot be read. Never contains a password value.
    QStringList problems;
    // The file holds a password and accounts other than its owner's may read or change it, or
    // the key of the client certificate (ssl_key) is open to them: one warning a line, each
    // naming the file and the fix; "" otherwise.
    QString exposure;
};

inline constexpr const char *kSettingsFileName = "varelo.ini";

// Reads folder/varelo.ini, every value as written: a backslash is no escape, and double quotes
// around a whole value (for one that holds ',' or ';') hold it literally, "" standing for one
// quote. A missing file is not a problem: the defaults apply. An unusable encryption key
// (ssl_mode and the ssl_* files, of either side) leaves its side's TlsParams::unusable set.
LoadedSettings loadSettings(const QString &folder);

// Why a settings file that holds a password is open to other accounts ("" when it is not): on
// Unix, a read or write bit for its group or for others; on Windows, an access entry that lets
// Everyone, Users or Authenticated Users read or change it.
QString settingsExposure(const QString &path);

} // namespace startup
