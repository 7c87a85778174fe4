#pragma once

#include <mysql.h>

#include <string>
#include <string_view>
#include <vector>

namespace mysql {

// What a field's values look like in the text protocol.
enum class FieldClass { Text, Integer, Decimal, Float, Date, DateTime, Time, Year };

FieldClass classify(const MYSQL_FIELD &field);

struct Field
{
    std::string name;
    FieldClass fieldClass;
    enum_field_types type;
};

// Case-insensitive, as MySQL column names are; -1 when absent.
int findField(const std::vector<Field> &fields, std::string_view name);

// Names compared as MySQL compares column and table names: without regard to ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace mysql
