#include "update/RegisterAddress.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace update {

namespace {

// The first number of a numeric address written with a leading zero ("026", "0x7f"), or an
// empty string. Host names are left alone: only an address made of numbers is read that way.
QString ambiguousNumber(const QString &address)
{
    static const QRegularExpression number(QStringLiteral("^(0[xX][0-9a-fA-F]*|[0-9]+)$"));
    const QStringList parts = address.trimmed().split(QLatin1Char('.'));
    for (const QString &part : parts)
        if (!number.match(part).hasMatch())
            return {};
    for (const QString &part : parts)
        if (part.size() > 1 && part.front() == QLatin1Char('0'))
            return part;
    return {};
}

} // namespace

QString addressRefusal(const QString &address, const QString &done)
{
    // An empty address would reach this machine's own server, which may be the central one.
    if (address.trimmed().isEmpty())
        return QStringLiteral("O caixa selecionado não tem endereço (IP): nenhuma tabela foi %1.").arg(done);
    // The client library reads a server name holding ';' or '=' as a list of connection
    // options, which could point us at another server: no register's address has them.
    const bool optionLike = std::any_of(address.begin(), address.end(), [](QChar c) {
        return c == QLatin1Char(';') || c == QLatin1Char('=') || c.unicode() < 0x20 || c.unicode() == 0x7F;
    });
    if (optionLike)
        return QStringLiteral("O endereço %1 do caixa não é um nome ou endereço de servidor: nenhuma tabela foi %2.")
            .arg(address, done);
    // The resolver reads a number with a leading zero as octal (127.0.8.026 is 127.0.8.22): such
    // an address may reach another register than the one the operator sees.
    const QString ambiguous = ambiguousNumber(address);
    if (!ambiguous.isEmpty())
        return QStringLiteral("O endereço %1 do caixa tem um número com zero à esquerda (%2), que o sistema pode ler "
                              "como octal ou hexadecimal e levar a outro servidor: corrija o endereço na lista. "
                              "Nenhuma tabela foi %3.").arg(address, ambiguous, done);
    return {};
}

QString addressKey(const QString &address)
{
    return address.toLower();
}

qsizetype matchAddress(const QStringList &listed, const QString &typed)
{
    const qsizetype exact = listed.lastIndexOf(typed);
    if (exact >= 0)
        return exact;
    for (qsizetype i = listed.size() - 1; i >= 0; --i)
        if (addressKey(listed[i]) == addressKey(typed))
            return i;
    return -1;
}

} // namespace update
