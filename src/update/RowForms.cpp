#include "update/RowForms.h"

#include "update/Copies.h"
#include "update/TextForm.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace update {

namespace {

std::string quoted(const std::string &name)
{
    return "`" + name + "`";
}

std::string literal(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A key as an exact number, where it may pass 2^63, go below 0 or carry zeros in front.
std::string exactKey(const std::string &column)
{
    return "cast(" + column + " as decimal(20,0))";
}

// A register column as information_schema describes it.
struct RegisterColumn
{
    std::string dataType; // lower case
    std::string precision;
    std::string scale;
    std::string datetimePrecision;
    std::string charset;  // lower case; empty for other than text
    std::string columnType; // as declared: the members of an ENUM or SET, UNSIGNED, ZEROFILL
    std::string collation;
    std::string octetLength;
    bool nullable = true;
    bool hasDefault = false; // a default given as a value, not computed
    bool filledByServer = false; // generated, numbered, computed default or none at all
};

bool isTextType(const std::string &type)
{
    static const std::set<std::string> text = {"char",     "varchar",    "tinytext", "text", "mediumtext",
                                               "longtext", "enum",       "set"};
    return text.count(type) > 0;
}

bool isBinaryType(const std::string &type)
{
    static const std::set<std::string> binary = {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"};
    return binary.count(type) > 0;
}

bool isDoubleType(const std::string &type)
{
    return type == "double" || type == "real" || type == "double precision";
}

bool declared(const RegisterColumn &c, const char *word)
{
    return lower(c.columnType).find(word) != std::string::npos;
}

// Kinds whose stored value has an exact text the central can predict; a copied column of any
// other kind (BIT, YEAR, geometry, INET6, UUID, ...) cannot be compared exactly.
bool comparableKind(const RegisterColumn &c)
{
    const std::string &t = c.dataType;
    return isTextType(t) || isBinaryType(t) || isIntegerType(t) || t == "decimal" || t == "numeric" || t == "float"
        || isDoubleType(t) || t == "date" || t == "datetime" || t == "timestamp" || t == "time";
}

// The members of an ENUM or SET as its declaration lists them: enum('UN','it''s').
std::vector<std::string> members(const std::string &columnType)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (std::size_t i = columnType.find('('); i != std::string::npos && i < columnType.size(); ++i) {
        const char c = columnType[i];
        if (!quoted) {
            if (c == '\'')
                quoted = true;
            continue;
        }
        if (c == '\'' && i + 1 < columnType.size() && columnType[i + 1] == '\'') {
            current.push_back(c);
            ++i;
        } else if (c == '\'') {
            out.push_back(current);
            current.clear();
            quoted = false;
        } else {
            current.push_back(c);
        }
    }
    return out;
}

std::string memberList(const std::vector<std::string> &list)
{
    std::string out;
    for (const std::string &m : list)
        out += (out.empty() ? "" : ", ") + literal(m);
    return out;
}

// The register column as a comparable text: exactly what it holds, in one form on both sides.
std::string storedForm(const std::string &column, const RegisterColumn &c)
{
    const std::string &t = c.dataType;
    // The bytes hashed must not depend on the column's character set (UTF-8 ones have the
    // central's bytes already).
    if (isTextType(t))
        return c.charset.rfind("utf8", 0) == 0 ? column : "convert(" + column + " using utf8mb4)";
    // Bytes of any value: in hex, so that none can hold the separator.
    if (isBinaryType(t))
        return "hex(" + column + ")";
    // A FLOAT reads as text with 6 digits, and a FLOAT(M,D) or DOUBLE(M,D) with D places: as a
    // double, its stored value is written out whole.
    if (t == "float" || (isDoubleType(t) && !c.scale.empty()))
        return "cast(" + column + " as double)";
    // Without its zeros, as the central writes the number.
    if (declared(c, "zerofill"))
        return isIntegerType(t) ? "cast(" + column + " as unsigned)"
                                : "cast(" + column + " as decimal(" + c.precision + "," + c.scale + "))";
    return column;
}

// What a register column of this kind makes of a text sent to it, as a comparable text: the
// server converts it as it would on insert.
std::string takenForm(const std::string &sent, const RegisterColumn &c)
{
    const std::string &t = c.dataType;
    if (t == "enum" || t == "set") {
        // The member matched under the column's collation, spelled as the column declares it.
        const std::vector<std::string> list = members(c.columnType);
        const std::string matched = "convert(" + sent + " using " + c.charset + ") collate " + c.collation;
        if (t == "enum")
            return "ifnull(elt(field(" + matched + ", " + memberList(list) + "), " + memberList(list) + "), " + sent + ")";
        std::string chosen;
        for (const std::string &m : list)
            chosen += ", if(find_in_set(" + literal(m) + ", " + matched + ") > 0, " + literal(m) + ", null)";
        return "concat_ws(','" + chosen + ")";
    }
    if (t == "char")
        return "trim(trailing ' ' from " + sent + ")"; // CHAR drops trailing blanks
    if (isTextType(t))
        return sent;
    if (t == "binary")
        return "hex(cast(" + sent + " as binary(" + c.octetLength + ")))"; // padded with zero bytes
    if (isBinaryType(t))
        return "hex(" + sent + ")";
    if (isIntegerType(t))
        return "round(cast(" + sent + " as decimal(65,30)))";
    if (t == "decimal" || t == "numeric")
        return "cast(" + sent + " as decimal(" + c.precision + "," + c.scale + "))";
    // A column of fixed places rounds the double it reads as the server does it: the fraction
    // times 10^D, rounded half to even (rint), added back to the integer part, all in doubles.
    // A FLOAT then keeps a single precision.
    std::string asDouble = "cast(" + sent + " as double)";
    if (!c.scale.empty()) {
        const std::string y = asDouble;
        const std::string v = "((" + y + " - floor(" + y + ")) * 1e" + c.scale + ")";
        const std::string f = "(" + v + " - floor(" + v + "))";
        const std::string rint = "(floor(" + v + ") + (" + f + " > 0.5e0 or (" + f + " = 0.5e0 and mod(floor(" + v
            + "), 2) = 1)))";
        asDouble = "(floor(" + y + ") + " + rint + " / 1e" + c.scale + ")";
    }
    if (t == "float")
        return "cast(cast(" + asDouble + " as float) as double)";
    if (isDoubleType(t))
        return c.scale.empty() ? asDouble : "cast(" + asDouble + " as double)";
    // A text that names no day is refused by the copy; the form stays a text even then, so
    // that no row a copy leaves is ever NULL here.
    const std::string precision = c.datetimePrecision.empty() ? "0" : c.datetimePrecision;
    if (t == "date")
        return "ifnull(cast(" + sent + " as date), '')";
    if (t == "datetime" || t == "timestamp")
        return "ifnull(cast(" + sent + " as datetime(" + precision + ")), '')";
    if (t == "time")
        return "ifnull(cast(" + sent + " as time(" + precision + ")), '')";
    return sent;
}

// The text the copy sends for one central value, computed by the central itself. Mirrors
// appendValue() and appendTextForm() (TextForm.cpp) case by case; the check's tests hold the
// two to the same results on columns of every kind.
struct SentForm
{
    std::string x;       // the central column
    bool isText = false; // a text column already is its raw form
    std::string raw() const { return isText ? x : "cast(" + x + " as char)"; }
    std::string isNull() const { return x + " is null"; }
    std::string zeroDate() const
    {
        const std::string r = raw();
        return "(length(" + r + ") >= 10 and substring(" + r + ",5,1) = '-' and (substring(" + r
            + ",6,2) = '00' or substring(" + r + ",9,2) = '00'))";
    }
    std::string trimmed() const
    {
        const std::string r = raw();
        const std::string t = "trim(trailing '.' from trim(trailing '0' from " + r + "))";
        return "if(locate('.'," + r + ") = 0, " + r + ", if(" + t + " in ('', '-', '-0'), '0', " + t + "))";
    }
    std::string dayMonthYear() const
    {
        const std::string r = raw();
        return "concat(substring(" + r + ",9,2),'/',substring(" + r + ",6,2),'/',left(" + r + ",4))";
    }
    std::string textForm(mysql::FieldClass source) const
    {
        const std::string r = raw();
        switch (source) {
        case mysql::FieldClass::Decimal:
            return "if(" + isNull() + ", '', replace(" + trimmed() + ", '.', ','))";
        case mysql::FieldClass::Float:
            return "if(" + isNull() + ", '', " + startup::numberTextSql(r) + ")";
        case mysql::FieldClass::Date:
            return "if(" + isNull() + " or " + zeroDate() + " or length(" + r + ") < 10, '', " + dayMonthYear() + ")";
        case mysql::FieldClass::DateTime:
            return "if(" + isNull() + " or " + zeroDate() + " or length(" + r + ") < 10, '', concat(" + dayMonthYear()
                + ", if(length(" + r + ") >= 19 and substring(" + r + ",12,8) <> '00:00:00', concat(' ', substring("
                + r + ",12,8)), '')))";
        default:
            return "ifnull(" + r + ", '')";
        }
    }
    // The number the copy sends, where its text is the exact digits of the central's number
    // (integers and decimals); nothing otherwise.
    std::optional<std::string> number(Kind kind, mysql::FieldClass source, ColumnAccepts target) const
    {
        const bool exact = source == mysql::FieldClass::Integer || source == mysql::FieldClass::Decimal;
        if (!exact)
            return std::nullopt;
        if (kind == Kind::Int32)
            return source == mysql::FieldClass::Integer ? "ifnull(" + x + ", 0)" : "ifnull(round(" + x + "), 0)";
        if (kind == Kind::Double || (kind == Kind::Text && target == ColumnAccepts::Numeric))
            return "ifnull(" + x + ", 0)";
        return std::nullopt;
    }
    std::string sent(Kind kind, mysql::FieldClass source, ColumnAccepts target) const
    {
        const std::string r = raw();
        switch (kind) {
        case Kind::Int32:
            if (source == mysql::FieldClass::Integer)
                return "ifnull(" + r + ", '0')";
            return "if(" + isNull() + ", '0', cast(round(cast(" + r + " as decimal(65,30))) as char))";
        case Kind::Double:
            if (source == mysql::FieldClass::Float)
                return "ifnull(" + r + ", '0')";
            return "if(" + isNull() + ", '0', " + trimmed() + ")";
        case Kind::Date:
            if (source == mysql::FieldClass::Date || source == mysql::FieldClass::DateTime)
                return "if(" + isNull() + " or month(" + x + ") = 0 or dayofmonth(" + x + ") = 0, '1899-12-30', cast("
                    + x + " as date))";
            return "if(" + isNull() + " or " + zeroDate() + ", '1899-12-30', left(" + r + ",10))";
        case Kind::Text:
            break;
        }
        switch (target) {
        case ColumnAccepts::Textual:
            return textForm(source);
        case ColumnAccepts::Numeric:
            return "ifnull(" + r + ", '0')";
        case ColumnAccepts::Temporal:
            if (source == mysql::FieldClass::Date || source == mysql::FieldClass::DateTime)
                return "if(" + isNull() + " or " + zeroDate() + ", '1899-12-30', " + r + ")";
            return "ifnull(" + r + ", '1899-12-30')";
        case ColumnAccepts::Time:
            return "ifnull(" + r + ", '00:00:00')";
        }
        return r;
    }
};

// A number sent to a numeric column: the server reads the text the copy sends as exactly this
// number, so the central can skip the text and convert the number itself (much cheaper).
std::optional<std::string> numberTaken(const std::string &number, const RegisterColumn &c)
{
    const std::string &t = c.dataType;
    if (isIntegerType(t))
        return "round(" + number + ")";
    if (t == "decimal" || t == "numeric")
        return "cast(" + number + " as decimal(" + c.precision + "," + c.scale + "))";
    if (isDoubleType(t) && c.scale.empty())
        return "cast(" + number + " as double)";
    return std::nullopt;
}

std::string text(const mysql::Result &r, std::size_t c)
{
    return std::string(r.value(c));
}

} // namespace

bool isIntegerType(const std::string &type)
{
    return type == "tinyint" || type == "smallint" || type == "mediumint" || type == "int" || type == "integer"
        || type == "bigint";
}

std::string rowText(const std::vector<std::string> &forms)
{
    // Every value joined by the byte 0xFF, which no UTF-8 text, number, date or hex digit holds,
    // so no value can spill into the next. The separator's explicit binary collation makes the
    // whole text binary: the values' bytes, whatever their collations. A NULL, which no form
    // of the central's rows ever is, leaves its value out, and with it a separator.
    std::string list;
    for (const std::string &form : forms)
        list += ", " + form;
    return "concat_ws(_binary x'FF' collate `binary`" + list + ")";
}

RowForms rowForms(mysql::Connection &central, mysql::Connection &target, const TableCopy &table)
{
    // Which central rows a copy takes: the copy's own statement, without its paging.
    std::string source;
    // The NCM copy fills the central's numeric key from the code just before it reads, and the
    // register's table has no such column: on both sides it is computed from the code, by the
    // copy's own rule, without altering the central.
    const DerivedKey *derived = nullptr;
    if (lower(kNcmKey.table) == lower(table.table) && lower(kNcmKey.key) == lower(table.keyField))
        derived = &kNcmKey;
    if (table.paged()) {
        source = table.pageSql(0, false, 1, false);
        const std::string l = lower(source);
        const std::size_t order = l.rfind("order by");
        if (order != std::string::npos)
            source.resize(order);
        if (derived) {
            const QString replaced = QString::fromStdString(source).replace(
                QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(derived->key)),
                                   QRegularExpression::CaseInsensitiveOption),
                QString::fromStdString(derived->valueOf(derived->from)));
            source = replaced.toStdString();
        }
    } else {
        source = table.sourceSql;
    }
    const std::string from = " from (" + source + ") src";

    // The central fields' kinds, as the copy reads them.
    std::map<std::string, mysql::FieldClass> sourceClass;
    std::map<std::string, bool> sourceFixedChar; // CHAR: read without trailing blanks already
    std::map<std::string, bool> sourceWide;      // BIGINT: keys past 2^31
    std::map<std::string, std::pair<long long, long long>> sourceDecimal; // precision, scale
    std::set<std::string> sourceNotUtf8; // text in another character set
    {
        mysql::Result columns = central.query(
            "select column_name, data_type, numeric_precision, numeric_scale, lower(character_set_name)"
            " from information_schema.columns where table_schema = database() and table_name = " + literal(table.table));
        while (columns.next()) {
            const std::string name = lower(text(columns, 0));
            if (lower(text(columns, 1)) == "decimal")
                sourceDecimal[name] = {readInteger(columns.value(2), columns.isNull(2)),
                                       readInteger(columns.value(3), columns.isNull(3))};
            if (!columns.isNull(4) && text(columns, 4).rfind("utf8", 0) != 0 && text(columns, 4) != "binary")
                sourceNotUtf8.insert(name);
        }
    }
    {
        mysql::Result shape = central.query("select *" + from + " limit 0");
        for (const ColumnSpec &column : table.columns) {
            if (column.source.empty())
                continue;
            const int i = shape.fieldIndex(column.source);
            if (i < 0)
                throw std::runtime_error("campo '" + column.source + "' não encontrado na tabela " + table.table
                                         + " do banco central");
            sourceClass[lower(column.source)] = shape.field(std::size_t(i)).fieldClass;
            sourceFixedChar[lower(column.source)] = shape.field(std::size_t(i)).type == MYSQL_TYPE_STRING;
            sourceWide[lower(column.source)] = shape.field(std::size_t(i)).type == MYSQL_TYPE_LONGLONG;
        }
    }
    // The register columns' kinds decide both what the copy sends and how it is stored.
    std::map<std::string, RegisterColumn> registerColumns;
    std::vector<std::string> registerOrder;
    {
        mysql::Result columns = target.query(
            "select column_name, lower(data_type), numeric_precision, numeric_scale, datetime_precision,"
            " lower(character_set_name), column_type, collation_name, character_octet_length, is_nullable,"
            " column_default, lower(extra)"
            " from information_schema.columns where table_schema = database() and table_name = "
            + literal(table.table) + " order by ordinal_position");
        while (columns.next()) {
            RegisterColumn c{text(columns, 1), text(columns, 2), text(columns, 3), text(columns, 4), text(columns, 5),
                             text(columns, 6), text(columns, 7), text(columns, 8)};
            c.nullable = columns.value(9) == "YES";
            // A default written as a value ('N', 0, NULL, b'1'), not computed as the row is made.
            const std::string def = text(columns, 10);
            const bool number = !def.empty() && def.find_first_not_of("0123456789.-+e") == std::string::npos;
            c.hasDefault = columns.isNull(10)
                ? c.nullable
                : def == "NULL" || number || def.rfind("'", 0) == 0 || def.rfind("b'", 0) == 0;
            const std::string extra = text(columns, 11);
            c.filledByServer = !c.hasDefault || extra.find("generated") != std::string::npos
                || extra.find("auto_increment") != std::string::npos;
            registerOrder.push_back(text(columns, 0));
            registerColumns[lower(text(columns, 0))] = c;
        }
        if (registerColumns.empty())
            throw std::runtime_error("a tabela " + table.table + " não existe no caixa");
    }
    std::string uncomparable;
    std::vector<std::string> expected;
    std::vector<std::string> stored;
    std::map<std::string, std::size_t> formOf; // register column -> index of its forms
    {
        mysql::Result shape = target.query("select * from " + quoted(table.table) + " limit 0");
        for (const ColumnSpec &column : table.columns) {
            const int i = shape.fieldIndex(column.target);
            const auto described = registerColumns.find(lower(column.target));
            if (i < 0 || described == registerColumns.end())
                throw std::runtime_error("a tabela " + table.table + " do caixa não tem a coluna " + column.target);
            if (!comparableKind(described->second) && uncomparable.empty())
                uncomparable = "a coluna " + column.target + " da tabela " + table.table + " do caixa é do tipo "
                    + described->second.dataType + ", que não se compara com exatidão";
            const ColumnAccepts kind = columnAccepts(shape.field(std::size_t(i)).fieldClass);
            std::string taken;
            if (column.source.empty()) {
                taken = takenForm(literal(column.constant), described->second);
            } else {
                const mysql::FieldClass fieldClass = sourceClass[lower(column.source)];
                const std::string central = "src." + quoted(column.source);
                const SentForm form{sourceNotUtf8.count(lower(column.source))
                                        ? "convert(" + central + " using utf8mb4)"
                                        : central,
                                    fieldClass == mysql::FieldClass::Text};
                const std::optional<std::string> number = form.number(column.kind, fieldClass, kind);
                const RegisterColumn &to = described->second;
                std::optional<std::string> fast = number ? numberTaken(*number, to) : std::nullopt;
                // Where the register's column holds the central's number as it is, the value
                // needs no conversion at all (the cheapest form, and the most common).
                const auto decimal = sourceDecimal.find(lower(column.source));
                if (number && isIntegerType(to.dataType) && fieldClass == mysql::FieldClass::Integer
                    && column.kind != Kind::Double)
                    fast = *number;
                if (number && column.kind != Kind::Int32 && (to.dataType == "decimal" || to.dataType == "numeric")
                    && decimal != sourceDecimal.end()
                    && std::to_string(decimal->second.second) == to.scale
                    && decimal->second.first <= readInteger(to.precision, false))
                    fast = *number;
                if (fast)
                    taken = *fast;
                else if (column.kind == Kind::Text && kind == ColumnAccepts::Textual && to.dataType == "char"
                         && sourceFixedChar[lower(column.source)])
                    taken = form.sent(column.kind, fieldClass, kind);
                else
                    taken = takenForm(form.sent(column.kind, fieldClass, kind), to);
            }
            formOf[lower(column.target)] = expected.size();
            expected.push_back(taken);
            stored.push_back(storedForm(quoted(column.target), described->second));
        }
    }
    // The columns the copy does not fill hold their defaults after a copy, byte for byte (a
    // default 'N' is not an 'n' nor an 'Ñ', whatever the collation says). Those the server
    // fills (numbered, generated, computed) hold nothing a copy decides.
    for (const std::string &name : registerOrder) {
        const RegisterColumn &c = registerColumns[lower(name)];
        const bool filled = std::any_of(table.columns.begin(), table.columns.end(),
                                        [&](const ColumnSpec &s) { return lower(s.target) == lower(name); });
        if (filled || c.filledByServer)
            continue;
        const std::string column = quoted(name);
        if (isTextType(c.dataType) || isBinaryType(c.dataType))
            stored.push_back("(cast(" + column + " as binary) <=> cast(default(" + column + ") as binary))");
        else
            stored.push_back("(" + column + " <=> default(" + column + "))");
        expected.push_back("1");
    }

    // The key that names rows: the paging key, or else the central table's primary key where
    // the copy carries it; a table without one is compared by whole rows.
    std::string centralKey;
    std::string registerKey;
    std::string centralKeyValue;
    std::string registerKeyValue;
    bool numericKey = false;
    if (table.paged()) {
        numericKey = true;
        if (derived) {
            centralKey = derived->valueOf("src." + quoted(derived->from));
            registerKey = derived->valueOf(quoted(derived->from));
            centralKeyValue = centralKey;
            registerKeyValue = registerKey;
        } else {
            centralKey = "src." + quoted(table.keyField);
            registerKey = quoted(table.keyField);
            if (!formOf.count(lower(table.keyField)))
                throw std::runtime_error("a chave " + table.keyField + " da tabela " + table.table
                                         + " não é copiada para o caixa");
            // Wide, unsigned or zero-filled keys are reckoned with as decimals: past 2^63, below
            // the ranges' base, and without their zeros.
            const RegisterColumn &k = registerColumns[lower(table.keyField)];
            const bool wide = !isIntegerType(k.dataType) || k.dataType == "bigint" || declared(k, "unsigned")
                || declared(k, "zerofill");
            registerKeyValue = wide ? exactKey(registerKey) : registerKey;
            centralKeyValue = sourceWide[lower(table.keyField)] ? exactKey(centralKey) : centralKey;
        }
    } else {
        mysql::Result index = central.query("show index from " + quoted(table.table)
                                              + " where Key_name = 'PRIMARY' and Seq_in_index = 1");
        const int column = index.fieldIndex("Column_name");
        if (column >= 0 && index.next()) {
            const std::string name = lower(text(index, std::size_t(column)));
            for (const ColumnSpec &copied : table.columns)
                if (lower(copied.source) == name && formOf.count(lower(copied.target))) {
                    centralKey = expected[formOf[lower(copied.target)]];
                    registerKey = stored[formOf[lower(copied.target)]];
                    break;
                }
        }
        centralKeyValue = centralKey;
        registerKeyValue = registerKey;
    }

    RowForms forms;
    forms.from = from;
    forms.centralKey = centralKey;
    forms.registerKey = registerKey;
    forms.centralKeyValue = centralKeyValue;
    forms.registerKeyValue = registerKeyValue;
    forms.numericKey = numericKey;
    forms.expected = std::move(expected);
    forms.stored = std::move(stored);
    forms.uncomparable = std::move(uncomparable);
    return forms;
}


} // namespace update
