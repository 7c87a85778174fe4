#pragma once

#include <QString>

#include <optional>

// How an update or a check of one register ended, and the words each is known by. The history
// table, the JSON documents and the scripts that read them hold these words: they never change.
namespace update {

enum class RegisterOutcome {
    Succeeded,   // an update: every chosen copy is on the register
    Equal,       // a check: every table as a copy would leave it
    Different,   // a check: some table differs
    Failed,      // it could not be done (the connection, a copy, a check that broke off)
    Refused,     // never tried: the register must not be touched
    Interrupted, // the operator stopped it
};

// The word of the update history's `resultado`, of status and of the window's column:
// sucesso, igual, diferente, falha, recusado, interrompido.
QString outcomeWord(RegisterOutcome outcome);
// The command line's word for an update's register: "ok" for success, the history's otherwise.
QString commandLineWord(RegisterOutcome outcome);
// The outcome a history word stands for.
std::optional<RegisterOutcome> outcomeFromWord(const QString &word);

} // namespace update
