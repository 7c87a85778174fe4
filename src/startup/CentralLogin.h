#pragma once

#include "startup/Settings.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

namespace startup {

// What proved to open the central database at start-up. The update worker opens connections of
// its own with it, since a Qt SQL connection belongs to the thread that made it.
struct CentralCredentials
{
    QString host;
    int port = 0;
    QString database;
    QString user;
    QString password;
};

// QMYSQL connect options carrying the settings' time-outs, so a dead server cannot hold the
// window for minutes, and the encryption of centralTls. This Qt's driver knows no mode: it
// encrypts whenever it is given a file or a cipher, and checks the certificate's authority
// when given one, never its name. So serverEncrypts (what a check with every rule of the mode
// found just before) decides whether PREFERRED asks for encryption at all.
QString centralConnectOptions(const DatabaseSettings &settings, bool serverEncrypts = false);

// The central login's one rule, for the window and the command line alike: the settings'
// password, then the fallback password, each in an attempt of its own (the second follows
// whatever made the first fail, even when both passwords are the same). Returns the password
// of the first attempt that succeeded.
std::optional<QString> firstAcceptedPassword(const DatabaseSettings &settings,
                                             const std::function<bool(const QString &password)> &attempt);

// The window's central login: the settings' password first, then the fallback password. Each attempt
// (re)opens db on host and then runs afterConnect, which opens the register list and throws if
// it cannot; an attempt counts only if both succeed. Failures are never reported from here:
// the caller decides what the operator is told. Returns the credentials that worked.
//
// Unless the encryption is DISABLED, each attempt first connects with Connector/C and the whole
// mode (the name in the certificate included), and closes that connection before the list's
// own opens; the list's is then checked to be encrypted where the mode requires it. A refusal
// over the encryption ends the login, whatever the other password, and comes back in
// encryptionRefusal when given.
std::optional<CentralCredentials> loginCentral(QSqlDatabase &db, const QString &host,
                                               const DatabaseSettings &settings,
                                               const std::function<void()> &afterConnect,
                                               std::optional<mysql::Error> *encryptionRefusal = nullptr);

// Whether an open QMYSQL connection is encrypted.
bool isEncrypted(const QSqlDatabase &db);

} // namespace startup
