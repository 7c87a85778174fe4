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

QString portugueseWords(unsigned code, const QString &host)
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
    default:
        return QString();
    }
}

} // namespace

QString connectionErrorText(const mysql::Error &error, const QString &host)
{
    const QString original = QString::fromUtf8(error.what());
    const QString words = portugueseWords(error.code(), host);
    if (words.isEmpty())
        return original;
    return QStringLiteral("%1 (%2)").arg(words, original);
}

void askForPortugueseMessages(mysql::Connection &connection)
{
    try {
        connection.exec(kPortugueseMessages);
    } catch (const mysql::Error &) {
    }
}

} // namespace update
