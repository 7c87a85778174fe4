#pragma once

#include "mysql/Connection.h"
#include "startup/Settings.h"

#include <QString>

#include <functional>

// Opening the connections of an update, a check and the history: the central in Portuguese,
// and a register as both an update and a check reach it (refused where it cannot be one, one
// retry, how the connection travels).
namespace update {

// The central login that start-up proved; every later connection to the central uses it.
struct CentralAccess
{
    QString host;
    QString password;
};

mysql::ConnectionParams registerParams(const QString &address, const startup::DatabaseSettings &settings);
mysql::ConnectionParams centralParams(const CentralAccess &access, const startup::DatabaseSettings &settings);

// Opens connection and asks its server to word its errors in Portuguese. Throws mysql::Error.
void openInPortuguese(mysql::Connection &connection, const mysql::ConnectionParams &params);
// The same for the central. Throws mysql::Error.
void openCentral(mysql::Connection &central, const CentralAccess &access, const startup::DatabaseSettings &settings);

// How the connection to a register went.
struct RegisterConnection
{
    bool connected = false;
    bool refused = false; // never tried: the address cannot be a register's
    QString text;         // the refusal, or the last attempt's failure, in the operator's words
    QString encryption;   // how the connection travels (encryptionText()), once connected
};

// Connects to the register at address: an address that cannot be a register's is refused
// before any attempt; otherwise a second attempt follows a first that failed. attempting is
// told as each attempt (1 or 2) begins, attemptFailed as it fails. done says what would have
// happened to the tables ("atualizada", "verificada").
RegisterConnection connectRegister(mysql::Connection &target, const QString &address,
                                   const startup::DatabaseSettings &settings, const QString &done,
                                   const std::function<void(int attempt)> &attempting,
                                   const std::function<void(int attempt, const QString &error)> &attemptFailed);

// What the first failed attempt is told with, the second one following.
QString retryingText(const QString &error);

// Why a register's row that reaches the central server itself is refused.
QString centralItselfRefusal(const QString &address, const QString &done);

} // namespace update
