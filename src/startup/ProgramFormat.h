#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QTime>
#include <QVariant>

#include <optional>
#include <string_view>

namespace startup {

// The program's one number and date format: decimal comma, thousands dot, day/month/year.
// It is fixed for the whole process and independent of the machine's locale, so the register
// list and the table copies write the same text on every workstation.
inline constexpr QChar kDecimalSeparator = u',';
inline constexpr QChar kThousandsSeparator = u'.';
inline constexpr const char *kShortDateFormat = "dd/MM/yyyy";
inline constexpr const char *kLongTimeFormat = "HH:mm:ss";

// A number in its default text form, by the copies' rule (startup::numberText) on the shortest
// digits that give the same double back. 12.5 gives "12,5".
QString formatNumber(double value);
QString formatDate(const QDate &date);         // "05/03/2024"; "" for an invalid date
QString formatTime(const QTime &time);         // "08:30:00"; "" for an invalid time
QString formatDateTime(const QDateTime &when); // date, then the time unless it is midnight
QString secondsText(double seconds);           // "12,3": one decimal place, the decimal comma
QString countText(qint64 count);               // "179.896": a count of rows, digits grouped
// Any database value in its default text form under the program's format; NULL gives "".
QString formatValue(const QVariant &value);

// Text as an operator types it, back into values. Each returns nothing when the text is not
// in the program's format. Numbers take an optional sign, digits, one decimal comma and an
// optional exponent; a dot is refused rather than guessed at, so "12.5" never becomes 125.
std::optional<double> parseNumber(const QString &text);
std::optional<qlonglong> parseInteger(const QString &text);
std::optional<QDate> parseDate(const QString &text);     // d/m/yyyy
std::optional<QTime> parseTime(const QString &text);     // h:m or h:m:s
std::optional<QDateTime> parseDateTime(const QString &text);

// Converts what the operator typed into a value for a column of the given type. Empty text
// gives NULL for every type but text. Throws std::invalid_argument with a message for the
// operator when the text does not fit the type.
QVariant valueFromText(const QString &text, QMetaType type);

bool isNumericType(QMetaType type);

} // namespace startup
