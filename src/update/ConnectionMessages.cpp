/*
 * Turns a failed database connection into an operator message: for the TLS connection error it
 * matches the client's text, and for any other error it looks the number up, then puts the
 * client's original text in parentheses after the Portuguese words. tlsWords tests substrings in a
 * fixed order, so the first match wins. portugueseWords returns an empty string for a number it
 * does not know, and the caller then keeps the original text alone. encryptionText describes an
 * open connection by its protocol and cipher. askForPortugueseMessages sends the lc_messages
 * statement and lets a server that refuses it keep its own language.
 */
#include "update/ConnectionMessages.h"

namespace update {

namespace {

// The client's and the server's error numbers (errmsg.h, mysqld_error.h).
enum : unsigned {
    kConCountError = 1040,
    kDbAccessDenied = 1044,
    kAccessDenied = 1045,
    kBadDb = 1049,
    kHostNotPrivileged = 1130,
    kConnectionError = 2002,
    kConnHostError = 2003,
    kUnknownHost = 2005,
    kServerGone = 2006,
    kServerLost = 2013,
};

// A connection refused over its encryption, told by the library's own words.
QString tlsWords(const QString &original, const QString &host, const mysql::TlsKeys &keys)
{
    // The configured TLS mode as text; it fills the %2 of the messages that quote the settings'
    // mode.
    const QString mode = QString::fromStdString(keys.mode);
    // Checked first: when the settings' own value is unusable, no cause on the server's side
    // applies.
    if (original.contains(QString::fromUtf8(mysql::kUnusableTlsSetting)))
        return QStringLiteral("A conexão com o servidor %1 não foi aberta: a criptografia das configurações "
                              "(varelo.ini) tem um valor inválido, e nenhuma conexão é feita com menos do que ela "
                              "pede").arg(host);
    if (original.contains(QLatin1String(mysql::kTlsSessionDropped)))
        return QStringLiteral("A conexão criptografada com o servidor %1 falhou: o servidor a encerrou no login, como "
                              "faz quando não aceita o certificado deste computador (%2, %3): nada foi lido nem "
                              "gravado nele").arg(host, QString::fromStdString(keys.cert), QString::fromStdString(keys.key));
    if (original.contains(QLatin1String(mysql::kServerWithoutTls)))
        return QStringLiteral("O servidor %1 não oferece conexão criptografada, e as configurações (%2) a "
                              "exigem: nada foi lido nem gravado nele").arg(host, mode);
    if (original.contains(QLatin1String(mysql::kVerifyWithoutAuthority)))
        return QStringLiteral("A conexão com o servidor %1 não foi aberta: o modo de criptografia das configurações "
                              "confere o certificado e por isso exige %2 (o arquivo da autoridade "
                              "certificadora)").arg(host, QString::fromStdString(keys.ca));
    // Must come before the broader "certificate" test below, because this text also contains that
    // word; a name mismatch is told as a VERIFY_IDENTITY refusal.
    if (original.contains(QLatin1String("Validation of SSL server certificate failed"))
        || original.contains(QLatin1String("hostname mismatch"), Qt::CaseInsensitive))
        return QStringLiteral("O certificado do servidor %1 foi emitido para outro nome, e as configurações "
                              "(%2=VERIFY_IDENTITY) exigem um emitido para %1: nada foi lido nem gravado nele")
            .arg(host, mode);
    // Any other text that mentions a certificate, in any case, is told as a certificate not signed
    // by the configured authority file.
    if (original.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        return QStringLiteral("O certificado do servidor %1 não foi assinado pela autoridade certificadora das "
                              "configurações (%2): nada foi lido nem gravado nele").arg(host, QString::fromStdString(keys.ca));
    // Original text that begins with this prefix gets only a generic "could not prepare" message;
    // the file it names still appears in the original text that connectionErrorText appends.
    if (original.startsWith(QLatin1String("o arquivo de ")))
        return QStringLiteral("Não foi possível preparar a conexão criptografada com o servidor %1").arg(host);
    // The last fallback still has Portuguese words, so a TLS error always gets them and is never
    // shown as the original text alone.
    return QStringLiteral("A conexão criptografada com o servidor %1 falhou: nada foi lido nem gravado nele").arg(host);
}

// Maps a client or server error number to Portuguese words; keys is read only by the
// authentication case.
QString portugueseWords(unsigned code, const QString &host, const mysql::TlsKeys &keys)
{
    switch (code) {
    // Connector/C reports a refused TCP connection under either number.
    case kConnHostError:
    case kConnectionError:
        return QStringLiteral("Não foi possível conectar ao servidor %1: nenhum servidor de banco de dados "
                              "respondeu nesse endereço").arg(host);
    case kUnknownHost:
        return QStringLiteral("Servidor desconhecido: o nome %1 não foi encontrado na rede").arg(host);
    case kAccessDenied:
        return QStringLiteral("Acesso negado: o servidor %1 recusou o usuário ou a senha").arg(host);
    case kDbAccessDenied:
        return QStringLiteral("Acesso negado: o servidor %1 recusou o acesso ao banco de dados").arg(host);
    case kBadDb:
        return QStringLiteral("O servidor %1 não tem o banco de dados pedido").arg(host);
    case kHostNotPrivileged:
        return QStringLiteral("O servidor %1 não aceita conexões desta máquina").arg(host);
    case kConCountError:
        return QStringLiteral("O servidor %1 está com conexões demais").arg(host);
    case kServerGone:
    case kServerLost:
        return QStringLiteral("A conexão com o servidor %1 caiu").arg(host);
    // The one case that reads keys: it names the configured mode to explain that the password was
    // withheld because no verified certificate protected it.
    case mysql::kAuthenticationNotAllowed:
        return QStringLiteral("O servidor %1 pediu a senha por um método que a enviaria sem proteção, e a conexão "
                              "não tem um certificado conferido (%2=VERIFY_CA ou VERIFY_IDENTITY): a senha não "
                              "foi enviada").arg(host, QString::fromStdString(keys.mode));
    // Empty means the number is unknown, and connectionErrorText then returns the original text
    // unchanged.
    default:
        return QString();
    }
}

} // namespace

// Example: error 1045 for host "caixa1" gives "Acesso negado: o servidor caixa1 recusou o usuário
// ou a senha (…)", with the client's text inside the parentheses.
QString connectionErrorText(const mysql::Error &error, const QString &host)
{
    const QString original = QString::fromUtf8(error.what());
    // The TLS code goes to substring matching, because that single number does not tell the cause;
    // every other number goes through the table.
    const QString words = error.code() == mysql::kTlsConnectionError ? tlsWords(original, host, error.tlsKeys())
                                                                     : portugueseWords(error.code(), host, error.tlsKeys());
    if (words.isEmpty())
        return original;
    return QStringLiteral("%1 (%2)").arg(words, original);
}

QString encryptionText(const mysql::Connection &connection)
{
    const std::string cipher = connection.cipher();
    // An empty cipher means the session is not encrypted, so kNotEncrypted ("nenhuma") is shown
    // instead.
    if (cipher.empty())
        return QLatin1String(kNotEncrypted);
    const std::string version = connection.tlsVersion();
    // The version comes before the cipher when it is known; without a version, only the cipher is
    // shown.
    return QString::fromStdString(version.empty() ? cipher : version + " " + cipher);
}

void askForPortugueseMessages(mysql::Connection &connection)
{
    // A mysql::Error from the statement is swallowed, and the session carries on in the server's
    // default language; exceptions of other types still propagate.
    try {
        connection.exec(kPortugueseMessages);
    } catch (const mysql::Error &) {
    }
}

} // namespace update
