/*
 * Turns a number's decimal text into the program's display text, once in C++ (numberText) and once
 * as an SQL expression (numberTextSql) that follows it step for step. Both split off the sign and
 * exponent, join the integer and fraction digits, drop leading zeros and track power so that the
 * value is 0.<significant> times ten to power. They then round to 15 significant digits, half up
 * on the sixteenth, strip trailing zeros, and choose scientific or fixed layout. The two layout
 * helpers only place digits that are already rounded, and a change to any step has to be made in
 * both functions for the two texts to stay equal.
 */
#include "startup/NumberText.h"

#include <charconv>
#include <cstdlib>

namespace startup {

namespace {

// The number rule's digits: how many significant ones are kept, and the least power of ten
// written without an exponent (0.00001).
constexpr int kSignificantDigits = 15;
constexpr int kLeastFixedExponent = -5;

// The first digit goes before the comma, and a single digit gets no comma. The exponent has no
// plus sign: digits "15" at -7 give "1,5E-7", and "1" at 20 gives "1E20".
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

// exponent is the power of ten of the first digit. When it is at least 0, the first exponent+1
// digits form the integer part, padded with zeros when fewer survived: "125" at 1 gives "12,5",
// and "3" at 2 gives "300". When it is negative, -exponent-1 zeros go between "0," and the digits:
// "3" at -1 gives "0,3", and "1" at -5 gives "0,00001".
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

} // namespace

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
        // An exponent that from_chars cannot read leaves exponent at 0, so the mantissa counts as
        // written.
        std::from_chars(power.data(), power.data() + power.size(), exponent);
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view integerPart = mantissa.substr(0, point);
    std::string digits(integerPart);
    if (point != std::string_view::npos)
        digits.append(mantissa.substr(point + 1));
    const std::size_t leadingZeros = digits.find_first_not_of('0');
    // All-zero digits, as in "0.000" or "-0", give "0" with no sign.
    if (leadingZeros == std::string::npos)
        return "0";
    // Example: for "0.30000000000000004" the integer part is "0" with one leading zero, so
    // significant is "30000000000000004" and power is 1 - 1 + 0 = 0.
    const std::string significant = digits.substr(leadingZeros);
    // The number is 0.<significant> times ten to `power`.
    const long power = long(integerPart.size()) - long(leadingZeros) + exponent;

    // Round to 15 significant digits once, half up on the sixteenth, then lay out the digits
    // that survived.
    std::string kept = significant.substr(0, kSignificantDigits);
    bool carried = false;
    // The round-up walks left, turning nines into zeros. If every kept digit was a 9, the result
    // is "1" with carried set, which raises the exponent by one: sixteen nines give shown exponent
    // 16, and so "1E16".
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
    // Trailing zeros are dropped after rounding, so "300000000000000" becomes "3". A lone digit
    // always stays.
    while (kept.size() > 1 && kept.back() == '0')
        kept.pop_back();
    // This is the power of ten of the first kept digit: one less than power, plus one after a full
    // carry. "0.30000000000000004" gives -1, which is laid out as "0,3".
    const int shownExponent = int(power - 1 + (carried ? 1 : 0));
    // Below 0.00001 (before rounding) or with more than 15 integer digits: scientific.
    if (shownExponent + 1 > kSignificantDigits || power - 1 < kLeastFixedExponent)
        return scientific(negative, kept, shownExponent);
    return fixedPoint(negative, kept, shownExponent);
}

// s is pasted into the returned expression at every place a step needs it, so it must be an SQL
// expression that yields the server's decimal text of the number.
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
    // The first 16 significant digits, padded with zeros to 16, become a DECIMAL(16,0) integer.
    // ROUND(..., -1) rounds away its last digit, half up for these nonnegative values, and the
    // result is read back as text: "1234567890123456" becomes "1234567890123460", which keeps
    // "123456789012346".
    const std::string rounded = "cast(round(cast(rpad(left(" + significant + "," + readDigits + ")," + readDigits
        + ",'0') as decimal(" + readDigits + ",0)), -1) as char)";
    const std::string kept = "trim(trailing '0' from left(" + rounded + "," + keptDigits + "))";
    // A rounded text longer than 16 characters means the carry ran through every digit
    // (9999999999999999 becomes 10000000000000000). That adds one to the exponent, as carried does
    // in numberText.
    const std::string e = "(" + power + " - 1 + (" + length(rounded) + " > " + readDigits + "))";
    const std::string sign = "if(" + negative + ", '-', '')";
    const std::string scientific = "concat(" + sign + ", left(" + kept + ",1), if(" + length(kept) + " > 1, concat(',', substring("
        + kept + ",2)), ''), 'E', " + e + ")";
    const std::string fixed = "concat(" + sign + ", if(" + e + " >= 0, concat(rpad(left(" + kept + ", " + e + " + 1), " + e
        + " + 1, '0'), if(" + length(kept) + " > " + e + " + 1, concat(',', substring(" + kept + ", " + e
        + " + 2)), '')), concat('0,', repeat('0', -" + e + " - 1), " + kept + ")))";
    // As in numberText, the layout is chosen from the exponent after the carry for the integer
    // digits, but from power before rounding for the small values.
    return "if(" + significant + " = '', '0', if(" + e + " + 1 > " + keptDigits + " or " + power + " - 1 < "
        + std::to_string(kLeastFixedExponent) + ", " + scientific + ", " + fixed + "))";
}

} // namespace startup
