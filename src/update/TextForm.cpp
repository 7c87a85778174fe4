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

// The number rule's digits: how many significant ones are kept, and the least power of ten
// written without an exponent (0.00001).
constexpr int kSignificantDigits = 15;
constexpr int kLeastFixedExponent = -5;

std::string scientific(bool negative, const std::string &digits, int exponent)
{
    std::string text = negative ? "-" : "";
    text += digits.front();
    if (digits.size() > 1)
        text += "," + digits.substr(1);
    text += 'E';
    if (exponent < 0)
        text += '-';
    text += std::to_string(std::abs(exponent));
    return text;
}

std::string fixedPoint(bool negative, const std::string &digits, int exponent)
{
    std::string integerPart;
    std::string fraction;
    if (exponent >= 0) {
        integerPart = digits.substr(0, std::size_t(exponent) + 1);
        integerPart += std::string(std::size_t(exponent) + 1 - integerPart.size(), '0');
        fraction = digits.size() > std::size_t(exponent) + 1 ? digits.substr(std::size_t(exponent) + 1) : "";
    } else {
        integerPart = "0";
        fraction = std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    std::string text = negative ? "-" : "";
    text += integerPart;
    if (!fraction.empty())
        text += "," + fraction;
    return text;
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
        out.append(numberText(raw));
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

std::string numberText(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    std::string_view mantissa = text;
    long exponent = 0;
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
        mantissa = text.substr(0, e);
        std::string_view power = text.substr(e + 1);
        if (!power.empty() && power.front() == '+')
            power.remove_prefix(1);
        std::from_chars(power.data(), power.data() + power.size(), exponent);
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view integerPart = mantissa.substr(0, point);
    std::string digits(integerPart);
    if (point != std::string_view::npos)
        digits.append(mantissa.substr(point + 1));
    const std::size_t leadingZeros = digits.find_first_not_of('0');
    if (leadingZeros == std::string::npos)
        return "0";
    const std::string significant = digits.substr(leadingZeros);
    // The number is 0.<significant> times ten to `power`.
    const long power = long(integerPart.size()) - long(leadingZeros) + exponent;

    // Round to 15 significant digits once, half up on the sixteenth, then lay out the digits
    // that survived.
    std::string kept = significant.substr(0, kSignificantDigits);
    bool carried = false;
    if (significant.size() > std::size_t(kSignificantDigits) && significant[kSignificantDigits] >= '5') {
        int i = kSignificantDigits - 1;
        while (i >= 0 && kept[std::size_t(i)] == '9')
            kept[std::size_t(i--)] = '0';
        if (i < 0) {
            kept.assign(1, '1');
            carried = true;
        } else {
            ++kept[std::size_t(i)];
        }
    }
    while (kept.size() > 1 && kept.back() == '0')
        kept.pop_back();
    const int shownExponent = int(power - 1 + (carried ? 1 : 0));
    // Below 0.00001 (before rounding) or with more than 15 integer digits: scientific.
    if (shownExponent + 1 > kSignificantDigits || power - 1 < kLeastFixedExponent)
        return scientific(negative, kept, shownExponent);
    return fixedPoint(negative, kept, shownExponent);
}

std::string numberTextSql(const std::string &s)
{
    auto length = [](const std::string &x) { return "cast(length(" + x + ") as signed)"; };
    const std::string negative = "(left(" + s + ",1) = '-')";
    const std::string a = "trim(leading '-' from " + s + ")";
    const std::string mantissa = "substring_index(" + a + ",'e',1)";
    const std::string exponent = "if(locate('e'," + a + ") > 0, cast(substring_index(" + a + ",'e',-1) as signed), 0)";
    const std::string integerPart = "substring_index(" + mantissa + ",'.',1)";
    const std::string fraction = "if(locate('.'," + mantissa + ") > 0, substring_index(" + mantissa + ",'.',-1), '')";
    const std::string digits = "concat(" + integerPart + "," + fraction + ")";
    const std::string significant = "trim(leading '0' from " + digits + ")";
    // The number is 0.<significant> times ten to `power`.
    const std::string power = "(" + length(integerPart) + " - (" + length(digits) + " - " + length(significant)
        + ") + " + exponent + ")";
    // Fifteen significant digits, rounded half up on the sixteenth.
    const std::string keptDigits = std::to_string(kSignificantDigits);
    const std::string readDigits = std::to_string(kSignificantDigits + 1);
    const std::string rounded = "cast(round(cast(rpad(left(" + significant + "," + readDigits + ")," + readDigits
        + ",'0') as decimal(" + readDigits + ",0)), -1) as char)";
    const std::string kept = "trim(trailing '0' from left(" + rounded + "," + keptDigits + "))";
    const std::string e = "(" + power + " - 1 + (" + length(rounded) + " > " + readDigits + "))";
    const std::string sign = "if(" + negative + ", '-', '')";
    const std::string scientific = "concat(" + sign + ", left(" + kept + ",1), if(" + length(kept) + " > 1, concat(',', substring("
        + kept + ",2)), ''), 'E', " + e + ")";
    const std::string fixed = "concat(" + sign + ", if(" + e + " >= 0, concat(rpad(left(" + kept + ", " + e + " + 1), " + e
        + " + 1, '0'), if(" + length(kept) + " > " + e + " + 1, concat(',', substring(" + kept + ", " + e
        + " + 2)), '')), concat('0,', repeat('0', -" + e + " - 1), " + kept + ")))";
    return "if(" + significant + " = '', '0', if(" + e + " + 1 > " + keptDigits + " or " + power + " - 1 < "
        + std::to_string(kLeastFixedExponent) + ", " + scientific + ", " + fixed + "))";
}

} // namespace update
