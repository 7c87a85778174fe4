#include "update/TextForm.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace update {

using mysql::FieldClass;

namespace {

constexpr std::string_view kDayZero = "1899-12-30";

// A date without a month or a day ("0000-00-00", "2024-02-00"): MySQL keeps such values where
// its mode allows them, but they name no day, and a register in the default mode refuses them.
// They count as a missing date.
bool isZeroDate(std::string_view raw)
{
    return raw.size() >= 10 && raw[4] == '-' && (raw.substr(5, 2) == "00" || raw.substr(8, 2) == "00");
}

bool isTemporal(FieldClass source)
{
    return source == FieldClass::Date || source == FieldClass::DateTime;
}

// Drops a fraction's trailing zeros (and a bare point) from a plain decimal text.
std::string_view trimFraction(std::string_view digits)
{
    if (digits.find('.') == std::string_view::npos)
        return digits;
    while (!digits.empty() && digits.back() == '0')
        digits.remove_suffix(1);
    if (!digits.empty() && digits.back() == '.')
        digits.remove_suffix(1);
    if (digits.empty() || digits == "-")
        return "0";
    if (digits == "-0")
        return "0";
    return digits;
}

void appendWithComma(std::string &out, std::string_view text)
{
    for (char ch : text)
        out.push_back(ch == '.' ? ',' : ch);
}

double parseDouble(std::string_view raw)
{
    double value = 0;
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || ptr != raw.data() + raw.size())
        throw std::invalid_argument("\"" + std::string(raw.substr(0, 40)) + "\" não é um número");
    return value;
}

void appendShortest(std::string &out, double value)
{
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ptr);
}

// dd/mm/yyyy from yyyy-mm-dd.
void appendDayMonthYear(std::string &out, std::string_view isoDate)
{
    out.append(isoDate.substr(8, 2)).push_back('/');
    out.append(isoDate.substr(5, 2)).push_back('/');
    out.append(isoDate.substr(0, 4));
}

} // namespace

ColumnAccepts columnAccepts(FieldClass registerColumn)
{
    switch (registerColumn) {
    case FieldClass::Integer:
    case FieldClass::Decimal:
    case FieldClass::Float:
    case FieldClass::Year:
        return ColumnAccepts::Numeric;
    case FieldClass::Date:
    case FieldClass::DateTime:
        return ColumnAccepts::Temporal;
    case FieldClass::Time:
        return ColumnAccepts::Time;
    case FieldClass::Text:
        break;
    }
    return ColumnAccepts::Textual;
}

void appendTextForm(std::string &out, std::string_view raw, bool isNull, FieldClass source)
{
    if (isNull)
        return;
    switch (source) {
    case FieldClass::Decimal:
        appendWithComma(out, trimFraction(raw));
        return;
    case FieldClass::Float:
        parseDouble(raw); // refuses what is no number
        out.append(startup::numberText(raw));
        return;
    case FieldClass::Date:
        if (!isZeroDate(raw) && raw.size() >= 10)
            appendDayMonthYear(out, raw);
        return;
    case FieldClass::DateTime:
        if (isZeroDate(raw) || raw.size() < 10)
            return;
        appendDayMonthYear(out, raw);
        // The time of day is shown only when there is one.
        if (raw.size() >= 19 && raw.substr(11, 8) != "00:00:00")
            out.append(" ").append(raw.substr(11, 8));
        return;
    case FieldClass::Integer:
    case FieldClass::Year:
    case FieldClass::Time:
    case FieldClass::Text:
        out.append(raw);
        return;
    }
}

long long readInteger(std::string_view raw, bool isNull)
{
    if (isNull)
        return 0;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec == std::errc() && ptr == raw.data() + raw.size())
        return value;
    if (ec == std::errc::result_out_of_range)
        throw std::invalid_argument("\"" + std::string(raw.substr(0, 40)) + "\" está fora do intervalo de um inteiro");
    // A fractional number read as an integer rounds, as the program always did.
    const double d = parseDouble(raw);
    if (!(std::fabs(d) < 9.2e18))
        throw std::invalid_argument("\"" + std::string(raw.substr(0, 40)) + "\" está fora do intervalo de um inteiro");
    return std::llround(d);
}

void appendValue(std::string &out, Kind kind, std::string_view raw, bool isNull, FieldClass source,
                 ColumnAccepts accepts)
{
    switch (kind) {
    case Kind::Int32: {
        const long long value = readInteger(raw, isNull);
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            throw std::invalid_argument(std::to_string(value) + " não cabe em um inteiro de 32 bits");
        char buffer[16];
        auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, int(value));
        out.append(buffer, ptr);
        return;
    }
    case Kind::Double:
        if (isNull) {
            out.push_back('0');
            return;
        }
        if (source == FieldClass::Decimal || source == FieldClass::Integer) {
            // Exact digits already; the server reads them the same as the double they denote.
            out.append(trimFraction(raw));
            return;
        }
        if (source == FieldClass::Float) {
            // The server's own digits for its double: a register reads them back as the same
            // double, and a text column keeps them as the central writes them, so the check
            // and the changes compute that text on the central.
            parseDouble(raw); // refuses what is no number
            out.append(raw);
            return;
        }
        appendShortest(out, parseDouble(raw));
        return;
    case Kind::Date:
        if (isNull || isZeroDate(raw)) {
            out.append(kDayZero);
            return;
        }
        out.append(raw.substr(0, 10));
        return;
    case Kind::Text:
        break;
    }
    switch (accepts) {
    case ColumnAccepts::Textual:
        appendTextForm(out, raw, isNull, source);
        return;
    case ColumnAccepts::Numeric:
        if (isNull)
            out.push_back('0');
        else
            out.append(raw);
        return;
    case ColumnAccepts::Temporal:
        if (isNull || (isTemporal(source) && isZeroDate(raw)))
            out.append(kDayZero);
        else
            out.append(raw);
        return;
    case ColumnAccepts::Time:
        if (isNull)
            out.append("00:00:00");
        else
            out.append(raw);
        return;
    }
}

} // namespace update
