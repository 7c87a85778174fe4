#pragma once

#include <QString>

// What every front end tells the operator in the same words: the window's boxes and panel,
// the command line's lines and summary.
namespace update {

// "CAIXA 10.0.0.5 atualizado com sucesso".
QString updatedText(const QString &address);

// "Não foi possível atualizar esse caixa", and why after a colon when why is given.
QString notUpdatedText(const QString &why = QString());
// The same naming the register, for a message read among others': "Não foi possível atualizar
// o caixa 10.0.0.5: why".
QString registerNotUpdatedText(const QString &address, const QString &why);

// Text on one line, as a table cell, a progress line or a line of the window's panel needs it,
// with no control character left to act on a terminal.
QString oneLine(const QString &text);

} // namespace update
