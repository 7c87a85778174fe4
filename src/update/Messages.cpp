#include "update/Messages.h"

namespace update {

QString updatedText(const QString &address)
{
    return QStringLiteral("CAIXA %1 atualizado com sucesso").arg(address);
}

QString notUpdatedText(const QString &why)
{
    const QString text = QStringLiteral("Não foi possível atualizar esse caixa");
    return why.isEmpty() ? text : text + QStringLiteral(": ") + why;
}

QString registerNotUpdatedText(const QString &address, const QString &why)
{
    return QStringLiteral("Não foi possível atualizar o caixa %1: %2").arg(address, why);
}

QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // Any other control character (an escape sequence from a garbled sys.txt or a PDV row, say)
    // would act on the terminal instead of showing: it shows as a replacement character.
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return line;
}

} // namespace update
