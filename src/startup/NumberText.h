#pragma once

#include <string>
#include <string_view>

// Below everything that writes a number: the copies, the check, the register list and the
// command line all take their text from here.
namespace startup {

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

} // namespace startup
