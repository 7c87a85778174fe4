#pragma once

#include "mysql/Field.h"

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

// The program's one rule for writing a number as text, from its decimal digits as a server
// writes them ("0.30000000000000004", "1e20", "-1.5e-7", "12.50"): up to 15 significant digits,
// rounded half up on the sixteenth, trailing zeros dropped, the decimal comma only when there is
// a fraction, no digit grouping; scientific notation ("1,5E-7") for values below 0.00001 or with
// more than 15 integer digits. A FLOAT or DOUBLE copied into a text column is written so, and
// the register list shows numbers so.
std::string numberText(std::string_view digits);
// The same rule as an SQL expression over the decimal text `digits` (a server's own text of its
// number), step by step as numberText goes, so that the check and the update of the changes
// compute on the central exactly the text the copy writes.
std::string numberTextSql(const std::string &digits);

} // namespace update
