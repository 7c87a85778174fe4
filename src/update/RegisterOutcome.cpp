/*
 * One table pairs each outcome with its stored word, and it is searched in one direction to write
 * a word and in the other to read it back.
 */
#include "update/RegisterOutcome.h"

#include <array>
#include <utility>

namespace update {

namespace {

constexpr std::array<std::pair<RegisterOutcome, const char *>, 6> kWords = {{
    {RegisterOutcome::Succeeded, "sucesso"},
    {RegisterOutcome::Equal, "igual"},
    {RegisterOutcome::Different, "diferente"},
    {RegisterOutcome::Failed, "falha"},
    {RegisterOutcome::Refused, "recusado"},
    {RegisterOutcome::Interrupted, "interrompido"},
}};

} // namespace

QString outcomeWord(RegisterOutcome outcome)
{
    for (const auto &[known, word] : kWords)
        if (known == outcome)
            return QString::fromLatin1(word);
    // An outcome that is not in the table is written as "falha".
    return QStringLiteral("falha");
}

QString commandLineWord(RegisterOutcome outcome)
{
    return outcome == RegisterOutcome::Succeeded ? QStringLiteral("ok") : outcomeWord(outcome);
}

std::optional<RegisterOutcome> outcomeFromWord(const QString &word)
{
    // The match is exact and case-sensitive, and any other word gives nullopt.
    for (const auto &[outcome, known] : kWords)
        if (word == QLatin1String(known))
            return outcome;
    return std::nullopt;
}

} // namespace update
