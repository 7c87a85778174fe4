/*
 * Converts between database values and the operator's text under the fixed comma-decimal,
 * day/month/year format. Formatting goes through formatValue, which dispatches on the QVariant
 * type to formatNumber (numberText applied to the shortest round-tripping digits), to the date and
 * time formatters, or to plain text. Parsing runs the other way: valueFromText picks a parser by
 * column type. Each parser matches the whole text against an anchored pattern and then checks that
 * the built value is valid, so any mismatch gives nothing, which valueFromText turns into
 * std::invalid_argument through refuse.
 */
#include "startup/ProgramFormat.h"

#include "startup/NumberText.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace startup {

namespace {

#ifdef Q_OS_WIN
// The patterns here and elsewhere run on the update's worker threads. With its JIT on, Qt's
// regular expressions give each thread a JIT stack that a thread-local destructor frees when the
// thread ends, and in a MinGW build that destructor can run on a stack already freed, ending the
// program (seen under Wine, about every other update from the window). The patterns are tiny:
// the interpreter costs nothing that shows. Set before main(), ahead of any pattern.
[[maybe_unused]] const bool kRegexJitOff = qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif

// Builds the operator's message "'<text>' não é <what>". what is read as UTF-8 so that its accents
// survive.
[[noreturn]] void refuse(const QString &text, const char *what)
{
    throw std::invalid_argument(QStringLiteral("'%1' não é %2").arg(text, QString::fromUtf8(what)).toStdString());
}

} // namespace

QString formatNumber(double value)
{
    // NaN and the infinities have no digits for numberText, so they get fixed words.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Both 0.0 and -0.0 compare equal to 0 and give "0".
    if (value == 0)
        return QStringLiteral("0");
    // The shortest digits that give back the same double, as a server writes it.
    char shortest[64];
    // to_chars without a precision writes the shortest text that reads back as the same double.
    // 0.1+0.2 comes as "0.30000000000000004", which numberText rounds to "0,3". 1e20 comes as
    // "1e+20" and leaves as "1E20".
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, value).ptr;
    return QString::fromStdString(numberText(std::string_view(shortest, std::size_t(end - shortest))));
}

QString countText(qint64 count)
{
    // Groups from the right on the magnitude, so the sign is never counted as a digit. 1234567
    // becomes "1234.567" and then "1.234.567", and the sign is put back in front.
    QString digits = QString::number(count < 0 ? -count : count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, kThousandsSeparator);
    return count < 0 ? QLatin1Char('-') + digits : digits;
}

QString formatDate(const QDate &date)
{
    return date.isValid() ? date.toString(QLatin1String(kShortDateFormat)) : QString();
}

QString formatTime(const QTime &time)
{
    return time.isValid() ? time.toString(QLatin1String(kLongTimeFormat)) : QString();
}

QString secondsText(double seconds)
{
    // QString::number rounds to one decimal place and writes a '.', which is swapped for the
    // comma: 12.34 gives "12,3".
    return QString::number(seconds, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString formatDateTime(const QDateTime &when)
{
    if (!when.isValid())
        return QString();
    QString text = formatDate(when.date());
    // Midnight is written as the date alone, so 05/03/2024 00:00:00 gives "05/03/2024".
    // parseDateTime reads a date alone back as midnight.
    if (when.time() != QTime(0, 0))
        text += QLatin1Char(' ') + formatTime(when.time());
    return text;
}

QString formatValue(const QVariant &value)
{
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return formatNumber(value.toDouble());
    case QMetaType::QDate:
        return formatDate(value.toDate());
    case QMetaType::QTime:
        return formatTime(value.toTime());
    case QMetaType::QDateTime:
        return formatDateTime(value.toDateTime());
    case QMetaType::Bool:
        // valueFromText lowercases before comparing, so "True" and "False" read back as booleans.
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray:
        // Byte arrays are shown as UTF-8 text, and valueFromText turns text back into UTF-8 bytes.
        return QString::fromUtf8(value.toByteArray());
    default:
        // Integers and every other type use QVariant's own conversion, so integers show no digit
        // grouping.
        return value.toString();
    }
}

std::optional<double> parseNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?(?:\\d+(?:,\\d*)?|,\\d+)(?:[eE][+-]?\\d+)?)\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString cText = match.captured(1);
    cText.replace(kDecimalSeparator, QLatin1Char('.'));
    bool ok = false;
    const double value = cText.toDouble(&ok);
    // Text too large for a double, such as "1e999", is turned away here, either through ok or
    // through the finiteness check.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qlonglong> parseInteger(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?\\d+)\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Digits beyond the range of qlonglong make toLongLong fail, which gives nothing.
    const qlonglong value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QDate> parseDate(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{4})\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The groups are day, month and year, and QDate takes them in reverse order. An impossible
    // date such as 31/02/2024 builds an invalid QDate and is refused.
    const QDate date(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QTime> parseTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Without seconds the third group is empty and toInt gives 0, so "8:30" becomes 08:30:00.
    // Out-of-range parts such as 24:00 make an invalid time.
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!time.isValid())
        return std::nullopt;
    return time;
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Date and time are split at the first space after trimming. Extra blanks before the time are
    // allowed by parseTime's own pattern.
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    const auto date = parseDate(space < 0 ? trimmed : trimmed.left(space));
    if (!date)
        return std::nullopt;
    if (space < 0)
        return QDateTime(*date, QTime(0, 0));
    const auto time = parseTime(trimmed.mid(space + 1));
    if (!time)
        return std::nullopt;
    return QDateTime(*date, *time);
}

QVariant valueFromText(const QString &text, QMetaType type)
{
    const int id = type.id();
    // Text and untyped columns take the text as typed, empty or blank included, and bytes take its
    // UTF-8 encoding. Only the remaining types turn blank text into a null of the column's type.
    if (id == QMetaType::QString || id == QMetaType::UnknownType)
        return text;
    if (id == QMetaType::QByteArray)
        return text.toUtf8();
    if (text.trimmed().isEmpty())
        return QVariant(type);

    switch (id) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const auto number = parseNumber(text);
        if (!number)
            refuse(text, "um valor numérico válido");
        // A float column gets the double narrowed to float.
        return id == QMetaType::Float ? QVariant(float(*number)) : QVariant(*number);
    }
    case QMetaType::QDate: {
        const auto date = parseDate(text);
        if (!date)
            refuse(text, "uma data válida");
        return *date;
    }
    case QMetaType::QTime: {
        const auto time = parseTime(text);
        if (!time)
            refuse(text, "uma hora válida");
        return *time;
    }
    case QMetaType::QDateTime: {
        const auto when = parseDateTime(text);
        if (!when)
            refuse(text, "uma data e hora válida");
        return *when;
    }
    case QMetaType::Bool: {
        const QString t = text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
        // refuse never returns, so the bool case cannot run on into default.
        refuse(text, "um valor lógico válido");
    }
    default:
        break;
    }

    // Double and Float returned above, so only integer types reach this branch. Int, UInt and
    // ULongLong are checked against their own range, and the other integer types come back as
    // qlonglong.
    if (isNumericType(type)) {
        const auto number = parseInteger(text);
        if (!number)
            refuse(text, "um valor inteiro válido");
        switch (id) {
        case QMetaType::Int:
            if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
                refuse(text, "um valor inteiro válido");
            return int(*number);
        case QMetaType::UInt:
            // Example: "4294967296" is refused for UInt, being one above its maximum.
            if (*number < 0 || *number > qlonglong(std::numeric_limits<uint>::max()))
                refuse(text, "um valor inteiro válido");
            return uint(*number);
        case QMetaType::ULongLong:
            if (*number < 0)
                refuse(text, "um valor inteiro válido");
            return qulonglong(*number);
        default:
            return *number;
        }
    }
    // Types with no case here get the text unchanged.
    return text;
}

// Counts floating types as well as integer ones. valueFromText reaches its call only after Double
// and Float have been handled.
bool isNumericType(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace startup
