/*
 * Sorts the client library's column types into classes and finds a field by name regardless of
 * case; findField goes through equalsIgnoringCase, so "ID" matches a column named "id", and the
 * first match wins.
 */
#include "mysql/Field.h"

#include <algorithm>
#include <cctype>

namespace mysql {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Comparing sizes first keeps std::equal from reading past b; the cast keeps bytes above 127
    // from reaching tolower as negative values.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

FieldClass classify(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT:
        return FieldClass::Integer;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return FieldClass::Decimal;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return FieldClass::Float;
    case MYSQL_TYPE_YEAR:
        return FieldClass::Year;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return FieldClass::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP2:
        return FieldClass::DateTime;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        return FieldClass::Time;
    // Any unlisted type, strings and blobs among them, is read as text.
    default:
        return FieldClass::Text;
    }
}

int findField(const std::vector<Field> &fields, std::string_view name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsIgnoringCase(fields[i].name, name))
            return int(i);
    return -1;
}

} // namespace mysql
