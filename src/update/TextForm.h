#pragma once

#include "mysql/Field.h"
#include "startup/NumberText.h"

#include <string>
#include <string_view>

// How one central value becomes the text bound for one register column.
//
// Each copied column is read as one of four kinds. Kinds other than text carry a number or a
// date; text carries the program's own text form (decimal comma, dd/mm/yyyy, "" for NULL).
// That text form is only right for a textual register column: a numeric or date column would
// refuse "2,5" or "" in strict mode, or silently store 2 or 0 without it. So where the register
// column is numeric or temporal, the value travels in the server's own form instead, and the
// register ends up holding what the central holds.
namespace update {

enum class Kind { Text, Int32, Double, Date };

// What the register column accepts.
enum class ColumnAccepts { Textual, Numeric, Temporal, Time };

ColumnAccepts columnAccepts(mysql::FieldClass registerColumn);

// The program's text form of a central value (the form a textual register column receives).
void appendTextForm(std::string &out, std::string_view raw, bool isNull, mysql::FieldClass source);

// Appends the value to send. Throws std::invalid_argument with a short reason when the value
// cannot be read as the kind asks (a 32-bit integer out of range, say).
void appendValue(std::string &out, Kind kind, std::string_view raw, bool isNull, mysql::FieldClass source,
                 ColumnAccepts accepts);

// An integer read from a central value, in 64 bits: NULL gives 0 and a fraction rounds; one
// past 64 bits is refused (std::invalid_argument).
long long readInteger(std::string_view raw, bool isNull);

} // namespace update
