#include "startup/CentralLogin.h"

#include <exception>

namespace startup {

QString centralConnectOptions(const DatabaseSettings &settings)
{
    // CLIENT_FOUND_ROWS: an edit that writes a row's values unchanged still counts the row, so
    // a write that counts none means the row is gone.
    return QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;MYSQL_OPT_WRITE_TIMEOUT=%3;"
                          "CLIENT_FOUND_ROWS=1")
        .arg(settings.connectTimeoutSeconds)
        .arg(settings.readTimeoutSeconds)
        .arg(settings.writeTimeoutSeconds);
}

namespace {

bool attempt(QSqlDatabase &db, const QString &password, const std::function<void()> &afterConnect)
{
    // A new password applies only to a new connection, as the first attempt may have left one open.
    db.close();
    db.setPassword(password);
    if (!db.open())
        return false;
    try {
        if (afterConnect)
            afterConnect();
        return true;
    } catch (const std::exception &) {
        db.close();
        return false;
    }
}

} // namespace

std::optional<CentralCredentials> loginCentral(QSqlDatabase &db, const QString &host,
                                               const DatabaseSettings &settings,
                                               const std::function<void()> &afterConnect)
{
    db.setHostName(host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setConnectOptions(centralConnectOptions(settings));

    const std::optional<QString> password = firstAcceptedPassword(
        settings, [&](const QString &candidate) { return attempt(db, candidate, afterConnect); });
    if (password)
        return CentralCredentials{host, settings.port, settings.database, settings.user, *password};
    db.setPassword(QString());
    return std::nullopt;
}

std::optional<QString> firstAcceptedPassword(const DatabaseSettings &settings,
                                             const std::function<bool(const QString &password)> &attempt)
{
    for (const QString &password : {settings.password, settings.fallbackPassword})
        if (attempt(password))
            return password;
    return std::nullopt;
}

} // namespace startup
