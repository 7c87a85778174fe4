#include "update/Check.h"

#include "update/RegisterAddress.h"

#include "update/TextForm.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <thread>

namespace update {

namespace {

// Rows per range: small enough that naming a range's keys reads little, large enough that the
// list of range checksums stays far smaller than the rows.
constexpr long long kRowsPerRange = 1000;
// Past this many differing ranges the keys are compared over the whole table at once.
constexpr std::size_t kRangesReadOneByOne = 16;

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

// The NCM copy fills the central's numeric key from the code just before it reads, and the
// register's table has no such column: on both sides the check computes it from the code, as
// that update would, without altering the central.
struct DerivedKey
{
    const char *table;
    const char *key;
    const char *from;
};
constexpr DerivedKey kDerivedKeys[] = {{"u_cadmercosul", "CodNCMInt", "CodNCM"}};

std::string derivedKeyExpression(const std::string &column)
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
};

bool isTextType(const std::string &type)
{
    static const std::set<std::string> text = {"char",     "varchar",    "tinytext", "text", "mediumtext",
                                               "longtext", "enum",       "set"};
    return text.count(type) > 0;
}

bool isIntegerType(const std::string &type)
{
    return type == "tinyint" || type == "smallint" || type == "mediumint" || type == "int" || type == "integer"
        || type == "bigint";
}

// The register column as a comparable text: what it holds, in one form on both sides.
std::string storedForm(const std::string &column, const RegisterColumn &c)
{
    // The bytes hashed must not depend on the column's character set (UTF-8 ones have the
    // central's bytes already); other values are read as text by concat_ws() itself, as
    // CAST(... AS CHAR) would.
    if (isTextType(c.dataType) && c.charset.rfind("utf8", 0) != 0)
        return "convert(" + column + " using utf8mb4)";
    return column;
}

// What a register column of this kind makes of a text sent to it, as a comparable text: the
// server converts it as it would on insert.
std::string takenForm(const std::string &sent, const RegisterColumn &c)
{
    const std::string &t = c.dataType;
    if (t == "char")
        return "trim(trailing ' ' from " + sent + ")"; // CHAR drops trailing blanks
    if (isTextType(t))
        return sent;
    if (isIntegerType(t))
        return "round(cast(" + sent + " as decimal(65,30)))";
    if (t == "decimal" || t == "numeric")
        return "cast(" + sent + " as decimal(" + c.precision + "," + c.scale + "))";
    if (t == "float")
        return "cast(" + sent + " as float)";
    if (t == "double" || t == "real")
        return "cast(" + sent + " as double)";
    if (t == "date")
        return "cast(" + sent + " as date)";
    if (t == "datetime" || t == "timestamp")
        return "cast(" + sent + " as datetime(" + (c.datetimePrecision.empty() ? "0" : c.datetimePrecision) + "))";
    if (t == "time")
        return "cast(" + sent + " as time(" + (c.datetimePrecision.empty() ? "0" : c.datetimePrecision) + "))";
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
            return "if(" + isNull() + ", '', replace(" + r + ", '.', ','))";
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
    if (t == "double" || t == "real")
        return "cast(" + number + " as double)";
    return std::nullopt;
}

// A row's checksum: CRC32 of its values joined, as the table checksum tools take it. The
// central's values are never NULL (a copy never stores NULL), so a register's row with a NULL,
// which concat_ws() leaves out, has fewer separators than any row a copy leaves and can never
// match one.
std::string rowHash(const std::vector<std::string> &forms)
{
    std::string list;
    for (const std::string &f : forms)
        list += (list.empty() ? "" : ", ") + f;
    return "crc32(concat_ws(char(31), " + list + "))";
}

// A key's place among the ranges: which range of width `width` from `base` it falls in.
std::string rangeOf(const std::string &key, long long base, long long width)
{
    return "floor((" + key + " - " + std::to_string(base) + ") / " + std::to_string(width) + ")";
}

std::string text(const mysql::Result &r, std::size_t c)
{
    return std::string(r.value(c));
}

std::string keyText(const std::string &key)
{
    return key.empty() ? "(sem chave)" : key;
}

// Orders keys as numbers where they are numbers.
bool keyLess(const std::string &a, const std::string &b)
{
    char *endA = nullptr;
    char *endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    if (!a.empty() && !b.empty() && *endA == 0 && *endB == 0 && x != y)
        return x < y;
    return a < b;
}

} // namespace

QString TableCheck::summary() const
{
    if (!checked)
        return QStringLiteral("não foi possível verificar: ") + QString::fromStdString(error);
    if (equal())
        return QStringLiteral("igual");
    QStringList parts;
    auto count = [&](long long n, const char *one, const char *many) {
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
    };
    count(differing, "linha diferente", "linhas diferentes");
    count(missing, "linha faltando", "linhas faltando");
    count(extra, "linha sobrando", "linhas sobrando");
    QStringList named;
    auto name = [&](const std::vector<std::string> &keys, const char *what) {
        if (keys.empty())
            return;
        QStringList list;
        for (const std::string &k : keys)
            list << QString::fromStdString(keyText(k));
        named << QStringLiteral("%1 %2").arg(QString::fromUtf8(what), list.join(QStringLiteral(", ")));
    };
    name(differingKeys, "diferentes:");
    name(missingKeys, "faltando:");
    name(extraKeys, "sobrando:");
    QString text = QStringLiteral("difere: ") + parts.join(QStringLiteral(", "));
    if (!named.isEmpty())
        text += QStringLiteral(" (chaves ") + named.join(QStringLiteral("; ")) + QLatin1Char(')');
    return text;
}

QString checkAddressRefusal(const QString &address)
{
    return addressRefusal(address, QStringLiteral("verificada"));
}

Checker::Checker(mysql::Connection &central) : m_central(central)
{
    // One snapshot for every register, at any server default, and no write possible.
    m_central.exec("set session transaction isolation level repeatable read");
    m_central.exec("start transaction with consistent snapshot, read only");
}

Checker::~Checker()
{
    try { m_central.exec("commit"); } catch (...) {}
}

Checker::SumMap Checker::centralSums(const std::string &sql)
{
    auto cached = m_cache.find(sql);
    if (cached != m_cache.end())
        return cached->second;
    SumMap sums;
    mysql::Result r = m_central.query(sql);
    while (r.next())
        sums[r.isNull(0) ? std::string() : text(r, 0)] = {text(r, 1), text(r, 2)};
    m_cache.emplace(sql, sums);
    return sums;
}

std::vector<TableCheck> Checker::check(mysql::Connection &target, const std::vector<Table> &copies)
{
    target.exec("set session transaction isolation level repeatable read");
    target.exec("start transaction with consistent snapshot, read only");
    std::vector<TableCheck> results;
    for (Table copy : copies)
        for (const TableCopy &table : description(copy).tables) {
            const auto start = std::chrono::steady_clock::now();
            TableCheck result;
            try {
                result = checkTable(target, table);
            } catch (const std::exception &e) {
                result = TableCheck();
                result.table = table.table;
                result.error = e.what();
            }
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            results.push_back(std::move(result));
        }
    try { target.exec("commit"); } catch (...) {}
    return results;
}

RowForms rowForms(mysql::Connection &central, mysql::Connection &target, const TableCopy &table)
{
    // Which central rows a copy takes: the copy's own statement, without its paging.
    std::string source;
    const DerivedKey *derived = nullptr;
    for (const DerivedKey &d : kDerivedKeys)
        if (lower(d.table) == lower(table.table) && lower(d.key) == lower(table.keyField))
            derived = &d;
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
                QString::fromStdString(derivedKeyExpression(derived->from)));
            source = replaced.toStdString();
        }
    } else {
        source = table.sourceSql;
    }
    const std::string from = " from (" + source + ") src";

    // The central fields' kinds, as the copy reads them.
    std::map<std::string, mysql::FieldClass> sourceClass;
    std::map<std::string, bool> sourceFixedChar; // CHAR: read without trailing blanks already
    std::map<std::string, std::pair<long long, long long>> sourceDecimal; // precision, scale
    {
        mysql::Result columns = central.query(
            "select column_name, numeric_precision, numeric_scale from information_schema.columns"
            " where table_schema = database() and data_type = 'decimal' and table_name = " + literal(table.table));
        while (columns.next())
            sourceDecimal[lower(text(columns, 0))] = {readInteger(columns.value(1), columns.isNull(1)),
                                                      readInteger(columns.value(2), columns.isNull(2))};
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
        }
    }
    // The register columns' kinds decide both what the copy sends and how it is stored.
    std::map<std::string, RegisterColumn> registerColumns;
    {
        mysql::Result columns = target.query(
            "select column_name, lower(data_type), numeric_precision, numeric_scale, datetime_precision,"
            " lower(character_set_name)"
            " from information_schema.columns where table_schema = database() and table_name = "
            + literal(table.table));
        while (columns.next())
            registerColumns[lower(text(columns, 0))] = {text(columns, 1), text(columns, 2), text(columns, 3),
                                                        text(columns, 4), text(columns, 5)};
        if (registerColumns.empty())
            throw std::runtime_error("a tabela " + table.table + " não existe no caixa");
    }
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
            const ColumnAccepts kind = columnAccepts(shape.field(std::size_t(i)).fieldClass);
            std::string taken;
            if (column.source.empty()) {
                taken = takenForm(literal(column.constant), described->second);
            } else {
                const mysql::FieldClass fieldClass = sourceClass[lower(column.source)];
                const SentForm form{"src." + quoted(column.source), fieldClass == mysql::FieldClass::Text};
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

    // The key that names rows: the paging key, or else the central table's primary key where
    // the copy carries it; a table without one is compared by whole rows.
    std::string centralKey;
    std::string registerKey;
    bool numericKey = false;
    if (table.paged()) {
        numericKey = true;
        if (derived) {
            centralKey = derivedKeyExpression("src." + quoted(derived->from));
            registerKey = derivedKeyExpression(quoted(derived->from));
        } else {
            centralKey = "src." + quoted(table.keyField);
            registerKey = quoted(table.keyField);
            if (!formOf.count(lower(table.keyField)))
                throw std::runtime_error("a chave " + table.keyField + " da tabela " + table.table
                                         + " não é copiada para o caixa");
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
    }

    RowForms forms;
    forms.from = from;
    forms.centralKey = centralKey;
    forms.registerKey = registerKey;
    forms.numericKey = numericKey;
    forms.expected = std::move(expected);
    forms.stored = std::move(stored);
    return forms;
}

TableCheck Checker::checkTable(mysql::Connection &target, const TableCopy &table)
{
    TableCheck result;
    result.table = table.table;

    const RowForms forms = rowForms(m_central, target, table);
    const std::string &from = forms.from;
    const std::string &centralKey = forms.centralKey;
    const std::string &registerKey = forms.registerKey;
    const bool numericKey = forms.numericKey;
    const std::string expectedHash = rowHash(forms.expected);
    const std::string storedHash = rowHash(forms.stored);
    // Ranges of keys: sized from the central's keys so that each holds about kRowsPerRange rows.
    long long base = 0;
    long long width = 1;
    std::string centralRange = "0";
    std::string registerRange = "0";
    if (numericKey) {
        mysql::Result bounds = m_central.query("select count(*), min(" + centralKey + "), max(" + centralKey + ")" + from);
        long long count = 0;
        long long low = 0;
        long long high = 0;
        if (bounds.next()) {
            count = readInteger(bounds.value(0), bounds.isNull(0));
            low = readInteger(bounds.value(1), bounds.isNull(1));
            high = readInteger(bounds.value(2), bounds.isNull(2));
        }
        base = low;
        const long long ranges = std::max<long long>(1, (count + kRowsPerRange - 1) / kRowsPerRange);
        const long double span = (long double)high - (long double)low + 1;
        width = std::max<long long>(1, (long long)std::ceil(span / ranges));
        centralRange = rangeOf(centralKey, base, width);
        registerRange = rangeOf(registerKey, base, width);
    }

    const std::string centralSql = "select " + centralRange + " r, count(*), sum(" + expectedHash + ")" + from + " group by r order by null";
    const std::string registerSql = "select " + registerRange + " r, count(*), sum(" + storedHash + ") from "
        + quoted(table.table) + " group by r order by null";
    SumMap centralRanges;
    SumMap registerRanges;
    std::exception_ptr centralError;
    {
        // Both servers work at the same time.
        std::thread central([&] {
            try {
                centralRanges = centralSums(centralSql);
            } catch (...) {
                centralError = std::current_exception();
            }
        });
        mysql::Result r = target.query(registerSql);
        while (r.next())
            registerRanges[r.isNull(0) ? std::string() : text(r, 0)] = {text(r, 1), text(r, 2)};
        central.join();
    }
    if (centralError) {
        try {
            std::rethrow_exception(centralError);
        } catch (const std::exception &e) {
            throw std::runtime_error(std::string("banco de dados central: ") + e.what());
        }
    }
    for (const auto &[range, sums] : centralRanges)
        result.expectedRows += std::stoll(sums.rows);
    for (const auto &[range, sums] : registerRanges)
        result.registerRows += std::stoll(sums.rows);

    std::vector<std::string> differingRanges;
    std::set<std::string> ranges;
    for (const auto &[range, sums] : centralRanges)
        ranges.insert(range);
    for (const auto &[range, sums] : registerRanges)
        ranges.insert(range);
    for (const std::string &range : ranges) {
        const auto c = centralRanges.find(range);
        const auto r = registerRanges.find(range);
        if (c == centralRanges.end() || r == registerRanges.end() || !(c->second == r->second))
            differingRanges.push_back(range);
    }
    if (differingRanges.empty()) {
        result.checked = true;
        return result;
    }

    // Key by key within the ranges that differ; without a key, by whole rows.
    const std::string centralGroup = centralKey.empty() ? expectedHash : centralKey;
    const std::string registerGroup = registerKey.empty() ? storedHash : registerKey;
    auto perKey = [&](const std::string &centralWhere, const std::string &registerWhere, SumMap &c, SumMap &r) {
        const std::string cs = "select cast(" + centralGroup + " as char) k, count(*), sum(" + expectedHash + ")" + from
            + centralWhere + " group by k";
        const std::string rs = "select cast(" + registerGroup + " as char) k, count(*), sum(" + storedHash + ") from "
            + quoted(table.table) + registerWhere + " group by k";
        std::exception_ptr error;
        std::thread central([&] {
            try {
                for (const auto &[k, v] : centralSums(cs))
                    c[k] = v;
            } catch (...) {
                error = std::current_exception();
            }
        });
        mysql::Result rows = target.query(rs);
        while (rows.next())
            r[rows.isNull(0) ? std::string() : text(rows, 0)] = {text(rows, 1), text(rows, 2)};
        central.join();
        if (error)
            std::rethrow_exception(error);
    };
    SumMap centralKeys;
    SumMap registerKeys;
    if (!numericKey || differingRanges.size() > kRangesReadOneByOne) {
        perKey("", "", centralKeys, registerKeys);
    } else {
        for (const std::string &range : differingRanges) {
            if (range.empty()) {
                perKey(" where " + centralKey + " is null", " where " + registerKey + " is null", centralKeys,
                       registerKeys);
                continue;
            }
            const long long index = std::stoll(range);
            const std::string low = std::to_string(base + index * width);
            const std::string high = std::to_string(base + (index + 1) * width);
            perKey(" where " + centralKey + " >= " + low + " and " + centralKey + " < " + high,
                   " where " + registerKey + " >= " + low + " and " + registerKey + " < " + high, centralKeys,
                   registerKeys);
        }
    }

    std::vector<std::string> differing;
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set<std::string> keys;
    for (const auto &[k, v] : centralKeys)
        keys.insert(k);
    for (const auto &[k, v] : registerKeys)
        keys.insert(k);
    for (const std::string &k : keys) {
        const auto c = centralKeys.find(k);
        const auto r = registerKeys.find(k);
        const long long cn = c == centralKeys.end() ? 0 : std::stoll(c->second.rows);
        const long long rn = r == registerKeys.end() ? 0 : std::stoll(r->second.rows);
        if (cn > 0 && rn > 0 && c->second == r->second)
            continue;
        const std::string shown = centralKey.empty() && registerKey.empty() ? std::string() : k;
        if (cn > 0 && rn > 0) {
            // A repeated key whose count differs is told as rows missing or extra only.
            if (cn == rn)
                result.differing += cn;
            differing.push_back(shown);
        }
        if (cn > rn) {
            result.missing += cn - rn;
            if (rn == 0)
                missing.push_back(shown);
        }
        if (rn > cn) {
            result.extra += rn - cn;
            if (cn == 0)
                extra.push_back(shown);
        }
    }
    // Name up to ten keys in all, differing ones first; a table compared by whole rows has
    // none to name.
    if (!centralKey.empty()) {
        for (auto *list : {&differing, &missing, &extra})
            std::sort(list->begin(), list->end(), keyLess);
        std::size_t left = kNamedKeys;
        auto take = [&](const std::vector<std::string> &from, std::vector<std::string> &to) {
            for (const std::string &k : from) {
                if (left == 0)
                    return;
                to.push_back(k);
                --left;
            }
        };
        take(differing, result.differingKeys);
        take(missing, result.missingKeys);
        take(extra, result.extraKeys);
    }
    result.checked = true;
    return result;
}

} // namespace update
