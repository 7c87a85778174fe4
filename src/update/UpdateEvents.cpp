/*
 * Words a CopyFailure for the operator: the table and the server's text, then what was kept on a
 * line of its own.
 */
#include "update/UpdateEvents.h"

namespace update {

QString CopyFailure::text() const
{
    QString message = table.isEmpty() ? serverText
                                      : QStringLiteral("Erro ao copiar a tabela %1: %2").arg(table, serverText);
    if (!whatWasKept.isEmpty())
        message += QLatin1Char('\n') + whatWasKept;
    return message;
}

QString CopyFailure::registerText() const
{
    // A failed central login is not this register's failure, so its address is left out.
    if (centralLogin)
        return text();
    return QStringLiteral("Caixa %1: %2").arg(address, text());
}

} // namespace update
