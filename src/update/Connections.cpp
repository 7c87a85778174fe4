/*
 * Builds connection parameters for the registers and for the central from one set of settings,
 * each with its own TLS settings, and opens connections that then ask for Portuguese errors.
 * connectRegister first asks addressRefusal whether the address may be a register's. A non-empty
 * refusal returns at once with refused set, and no attempt is made. Otherwise it makes up to two
 * attempts, reporting each start and each failure through the optional callbacks. It returns on
 * the first success with the encryption text, or else with the last failure's text.
 */
#include "update/Connections.h"

#include "update/ConnectionMessages.h"
#include "update/RegisterAddress.h"

namespace update {

mysql::ConnectionParams registerParams(const QString &address, const startup::DatabaseSettings &settings)
{
    // Registers use the settings' password; only the address and the register TLS settings set
    // them apart.
    return startup::serverParams(settings, address, settings.password, settings.registerTls);
}

mysql::ConnectionParams centralParams(const CentralAccess &access, const startup::DatabaseSettings &settings)
{
    // The central uses the host and password that start-up proved, not the password in the
    // settings.
    return startup::serverParams(settings, access.host, access.password, settings.centralTls);
}

void openInPortuguese(mysql::Connection &connection, const mysql::ConnectionParams &params)
{
    // The connection is opened first because the language request needs a live session; since that
    // request swallows mysql::Error, only open throws one here.
    connection.open(params);
    askForPortugueseMessages(connection);
}

void openCentral(mysql::Connection &central, const CentralAccess &access, const startup::DatabaseSettings &settings)
{
    openInPortuguese(central, centralParams(access, settings));
}

RegisterConnection connectRegister(mysql::Connection &target, const QString &address,
                                   const startup::DatabaseSettings &settings, const QString &done,
                                   const std::function<void(int attempt)> &attempting,
                                   const std::function<void(int attempt, const QString &error)> &attemptFailed)
{
    RegisterConnection connection;
    connection.text = addressRefusal(address, done);
    if (!connection.text.isEmpty()) {
        connection.refused = true;
        return connection;
    }
    const mysql::ConnectionParams params = registerParams(address, settings);
    // At most two attempts; a success returns from inside the loop.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempting)
            attempting(attempt);
        try {
            openInPortuguese(target, params);
            connection.connected = true;
            // Clears the first attempt's failure, so a connection that succeeded on the retry
            // carries no error text.
            connection.text.clear();
            connection.encryption = encryptionText(target);
            return connection;
        } catch (const mysql::Error &e) {
            connection.text = connectionErrorText(e, address);
            if (attemptFailed)
                attemptFailed(attempt, connection.text);
        }
    }
    return connection;
}

QString retryingText(const QString &error)
{
    return QStringLiteral("primeira tentativa de conexão falhou, tentando de novo: ") + error;
}

QString centralItselfRefusal(const QString &address, const QString &done)
{
    return QStringLiteral("O endereço %1 leva ao próprio servidor central: nenhuma tabela foi %2.").arg(address, done);
}

} // namespace update
