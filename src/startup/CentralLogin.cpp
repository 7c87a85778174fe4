#include "startup/CentralLogin.h"

#include <QSqlDriver>
#include <QVariant>

#include <exception>

namespace startup {

QString centralConnectOptions(const DatabaseSettings &settings, bool serverEncrypts)
{
    // CLIENT_FOUND_ROWS: an edit that writes a row's values unchanged still counts the row, so
    // a write that counts none means the row is gone.
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;MYSQL_OPT_WRITE_TIMEOUT=%3;"
                                     "CLIENT_FOUND_ROWS=1")
                          .arg(settings.connectTimeoutSeconds)
                          .arg(settings.readTimeoutSeconds)
                          .arg(settings.writeTimeoutSeconds);
    const mysql::TlsParams &tls = settings.centralTls;
    if (tls.mode == mysql::TlsMode::Disabled || (tls.mode == mysql::TlsMode::Preferred && !serverEncrypts))
        return options;
    // The options are split at ';' and '=': a file name holding either cannot be passed.
    const auto file = [](const std::string &name) {
        const QString path = QString::fromStdString(name);
        return path.contains(QLatin1Char(';')) || path.contains(QLatin1Char('=')) ? QString() : path;
    };
    const bool checkAuthority = tls.mode == mysql::TlsMode::VerifyCa || tls.mode == mysql::TlsMode::VerifyIdentity;
    bool asked = false;
    if (checkAuthority && !file(tls.caFile).isEmpty()) {
        options += QStringLiteral(";SSL_CA=") + file(tls.caFile);
        asked = true;
    }
    if (!file(tls.certFile).isEmpty() && !file(tls.keyFile).isEmpty()) {
        options += QStringLiteral(";SSL_CERT=%1;SSL_KEY=%2").arg(file(tls.certFile), file(tls.keyFile));
        asked = true;
    }
    // Without a file to give, OpenSSL's own default list of ciphers is what asks for encryption.
    if (!asked)
        options += QStringLiteral(";SSL_CIPHER=DEFAULT");
    return options;
}

bool isEncrypted(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver names the handle after the client library's struct.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "MYSQL*") != 0 && qstrcmp(handle.typeName(), "st_mysql*") != 0))
        return false;
    MYSQL *mysql = *static_cast<MYSQL *const *>(handle.constData());
    return mysql && mysql_get_ssl_cipher(mysql) != nullptr;
}

namespace {

bool requiresEncryption(mysql::TlsMode mode)
{
    return mode == mysql::TlsMode::Required || mode == mysql::TlsMode::VerifyCa || mode == mysql::TlsMode::VerifyIdentity;
}

// The host as Qt's driver passes it to Connector/C. Qt 6.4's driver takes no option of the
// library's beyond the certificate files, but the library reads a host that holds ';' or '='
// as a list of its own options: the name itself goes in braces, where nothing is an option,
// followed by what the driver cannot be told otherwise. Until the certificate is proven before
// the login, the driver may take only the methods that never send the password itself; with
// VERIFY_IDENTITY it checks the name too, and so refuses a server without encryption before
// any login, as the check before it did.
QString driverHost(const QString &host, mysql::TlsMode mode)
{
    QString options = QStringLiteral("host={%1}").arg(QString(host).replace(QLatin1Char('}'), QStringLiteral("}}")));
    if (mode == mysql::TlsMode::VerifyIdentity)
        options += QStringLiteral(";ssl-verify-server-cert=1");
    else
        options += QStringLiteral(";restricted-auth=") + QLatin1String(mysql::kHashedAuthentication);
    return options;
}

bool attempt(QSqlDatabase &db, const QString &host, const QString &password, const DatabaseSettings &settings,
             const std::function<void()> &afterConnect, std::optional<mysql::Error> &refusal)
{
    // A new password applies only to a new connection, as the first attempt may have left one open.
    db.close();
    db.setPassword(password);
    const mysql::TlsParams &tls = settings.centralTls;
    if (!tls.unusable.empty()) {
        refusal = mysql::Error(std::string(mysql::kUnusableTlsSetting) + ": " + tls.unusable,
                               mysql::kTlsConnectionError);
        return false;
    }
    bool serverEncrypts = false;
    if (tls.mode != mysql::TlsMode::Disabled) {
        // The server proves itself here, with every rule of the mode, before the driver sends
        // it a login of its own.
        try {
            mysql::Connection check;
            check.open(serverParams(settings, host, password, tls));
            serverEncrypts = !check.cipher().empty();
        } catch (const mysql::Error &e) {
            if (e.code() == mysql::kTlsConnectionError || e.code() == mysql::kAuthenticationNotAllowed)
                refusal = e;
            return false;
        }
    }
    db.setConnectOptions(centralConnectOptions(settings, serverEncrypts));
    db.setHostName(driverHost(host, tls.mode));
    const bool opened = db.open();
    // The name as the rest of the program knows it.
    db.setHostName(host);
    if (!opened)
        return false;
    if (requiresEncryption(tls.mode) && !isEncrypted(db)) {
        db.close();
        refusal = mysql::Error(mysql::kServerWithoutTls, mysql::kTlsConnectionError);
        return false;
    }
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
                                               const std::function<void()> &afterConnect,
                                               std::optional<mysql::Error> *encryptionRefusal)
{
    db.setHostName(host);
    db.setPort(settings.port);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);

    std::optional<mysql::Error> refusal;
    const std::optional<QString> password = firstAcceptedPassword(settings, [&](const QString &candidate) {
        // Another password cannot make the server's certificate right.
        return !refusal && attempt(db, host, candidate, settings, afterConnect, refusal);
    });
    if (encryptionRefusal)
        *encryptionRefusal = refusal;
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
