/*
 * Compares one register's copied tables with the central's through checksums that each server
 * computes itself. Checker::check opens a read-only snapshot on the register and runs checkTable
 * for each table. checkTable takes the row forms, splits numeric keys into ranges of about
 * kRowsPerRange rows, and sums counts and CRC32s per range on both servers at once through
 * bothSides. Ranges whose sums differ are read again grouped by key, or by whole-row hash when
 * there is no key, and those per-key sums give the counts and the named keys. Central queries go
 * through centralSums, which keeps each result by its SQL text for later registers on the same
 * Checker, whose central snapshot stays open from construction to destruction.
 */
#include "update/Check.h"

#include "update/RowForms.h"
#include "update/TextForm.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// A row's checksum: CRC32 of its values joined, as the table checksum tools take it.
std::string rowHash(const std::vector<std::string> &forms)
{
    return "crc32(" + rowText(forms) + ")";
}

// A key's place among the ranges: which range of width `width` from `base` it falls in.
std::string rangeOf(const std::string &key, long long base, long long width)
{
    // Example: base 100 and width 1000 put key 2599 in range floor(2499 / 1000) = 2, which covers
    // 2100 to 3099. A key below the base falls in a negative range, so key 50 lands in -1.
    return "floor((" + key + " - " + std::to_string(base) + ") / " + std::to_string(width) + ")";
}

std::string text(const mysql::Result &r, std::size_t c)
{
    // Reads the column as text with no NULL check, so callers test isNull first.
    return std::string(r.value(c));
}

std::string keyText(const std::string &key)
{
    // An empty key is how a NULL key or a keyless table's group shows, named "(sem chave)"
    // instead.
    return key.empty() ? "(sem chave)" : key;
}

// Orders keys as numbers where they are numbers.
bool keyLess(const std::string &a, const std::string &b)
{
    // Both keys are compared as numbers only when each parses completely and the values differ, so
    // "9" comes before "10". Otherwise text order decides, which keeps "1" and "1.0" in a strict
    // order.
    char *endA = nullptr;
    char *endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    if (!a.empty() && !b.empty() && *endA == 0 && *endB == 0 && x != y)
        return x < y;
    return a < b;
}

// A range's number as the server wrote it, in 128 bits.
__int128 wideInteger(const std::string &digits)
{
    // Parsing stops at the first non-digit. Range numbers come from floor(), so they are plain
    // integers such as "-3".
    __int128 value = 0;
    const bool negative = !digits.empty() && digits.front() == '-';
    for (std::size_t i = negative ? 1 : 0; i < digits.size() && std::isdigit((unsigned char)digits[i]); ++i)
        value = value * 10 + (digits[i] - '0');
    return negative ? -value : value;
}

std::string wideText(__int128 value)
{
    if (value == 0)
        return "0";
    // For a negative value, value % 10 is zero or negative, so each digit is negated on its own
    // and the whole value is never negated. For example, -120 yields '0', '2', '1', '-', which is
    // then reversed to "-120".
    const bool negative = value < 0;
    std::string digits;
    for (; value != 0; value /= 10)
        digits.push_back(char('0' + (negative ? -(value % 10) : value % 10)));
    if (negative)
        digits.push_back('-');
    return {digits.rbegin(), digits.rend()};
}

// Runs the central's side on a thread of its own and the register's here, both servers at once.
// Either side may fail: the thread is joined whatever happens, then the register's error, or the
// central's named as the central's, goes on.
template <typename Central, typename Register>
void bothSides(Central central, Register onRegister)
{
    std::exception_ptr centralError;
    std::exception_ptr registerError;
    // The thread captures the exception pointers and both callables by reference, so it must be
    // joined before this function returns.
    std::thread thread([&] {
        try {
            central();
        } catch (...) {
            centralError = std::current_exception();
        }
    });
    try {
        onRegister();
    } catch (...) {
        registerError = std::current_exception();
    }
    // The join comes before either error is read. It also has to run on every path, since
    // destroying a joinable std::thread terminates the program.
    thread.join();
    if (registerError)
        std::rethrow_exception(registerError);
    if (centralError) {
        try {
            std::rethrow_exception(centralError);
        } catch (const std::exception &e) {
            // Only std::exception errors from the central get the prefix; the rewrapped error is a
            // plain runtime_error.
            throw std::runtime_error(std::string("banco de dados central: ") + e.what());
        }
    }
}

} // namespace

QString TableCheck::summary() const
{
    // A table that could not be compared shows only its error, never counts.
    if (!checked)
        return QStringLiteral("não foi possível verificar: ") + QString::fromStdString(error);
    if (equal())
        return QStringLiteral("igual");
    QStringList parts;
    // Zero counts are left out, and a count of 1 takes the singular wording.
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
        // Each nonempty list becomes, for example, "diferentes: 5, 7", and the lists are joined by
        // "; " inside the parentheses.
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

Checker::Checker(mysql::Connection &central) : m_central(central)
{
    // One snapshot for every register, at any server default, and no write possible.
    m_central.exec("set session transaction isolation level repeatable read");
    m_central.exec("start transaction with consistent snapshot, read only");
}

Checker::~Checker()
{
    // Errors are swallowed because a destructor must not throw.
    try { m_central.exec("commit"); } catch (...) {}
}

Checker::SumMap Checker::centralSums(const std::string &sql)
{
    // Cached sums stay valid because the central's snapshot never moves. A result is returned by
    // copy, so callers may keep it.
    auto cached = m_cache.find(sql);
    if (cached != m_cache.end())
        return cached->second;
    SumMap sums;
    mysql::Result r = m_central.query(sql);
    // A NULL group comes back as the empty string. Counts and sums stay text, so they compare
    // exactly at any size.
    while (r.next())
        sums[r.isNull(0) ? std::string() : text(r, 0)] = {text(r, 1), text(r, 2)};
    m_cache.emplace(sql, sums);
    return sums;
}

std::vector<TableCheck> Checker::check(mysql::Connection &target, const std::vector<Table> &copies)
{
    // The register gets its own snapshot, so all its tables are read as of one moment.
    target.exec("set session transaction isolation level repeatable read");
    target.exec("start transaction with consistent snapshot, read only");
    std::vector<TableCheck> results;
    for (Table copy : copies)
        for (const TableCopy &table : description(copy).tables) {
            const auto start = std::chrono::steady_clock::now();
            TableCheck result;
            // A failing table gets a fresh result holding only its name and error, with checked
            // left false, and the loop goes on to the next table.
            try {
                result = checkTable(target, table);
            } catch (const std::exception &e) {
                result = TableCheck();
                result.table = table.table;
                result.error = e.what();
            }
            // The time is taken for failed tables too.
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            results.push_back(std::move(result));
        }
    try { target.exec("commit"); } catch (...) {}
    return results;
}

TableCheck Checker::checkTable(mysql::Connection &target, const TableCopy &table)
{
    TableCheck result;
    result.table = table.table;

    // A nonempty uncomparable means the columns cannot be compared. The throw reaches check(),
    // which records it as this table's error.
    const RowForms forms = rowForms(m_central, target, table);
    if (!forms.uncomparable.empty())
        throw std::runtime_error(forms.uncomparable);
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
    // Without a numeric key, every row on both sides falls in range "0", so the whole table gets
    // one sum on each side.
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
        // Example: 2500 rows with keys 1 to 10000 give 3 ranges and a width of ceil(10000 / 3) =
        // 3334. An empty table still gets 1 range. The span is taken in long double so that high -
        // low + 1 cannot overflow.
        const long long ranges = std::max<long long>(1, (count + kRowsPerRange - 1) / kRowsPerRange);
        const long double span = (long double)high - (long double)low + 1;
        width = std::max<long long>(1, (long long)std::ceil(span / ranges));
        centralRange = rangeOf(forms.centralKeyValue, base, width);
        registerRange = rangeOf(forms.registerKeyValue, base, width);
    }

    // "order by null" spares the server from sorting the groups; the map orders them anyway.
    const std::string centralSql = "select " + centralRange + " r, count(*), sum(" + expectedHash + ")" + from + " group by r order by null";
    const std::string registerSql = "select " + registerRange + " r, count(*), sum(" + storedHash + ") from "
        + quoted(table.table) + " group by r order by null";
    SumMap centralRanges;
    SumMap registerRanges;
    bothSides([&] { centralRanges = centralSums(centralSql); },
              [&] {
                  mysql::Result r = target.query(registerSql);
                  while (r.next())
                      registerRanges[r.isNull(0) ? std::string() : text(r, 0)] = {text(r, 1), text(r, 2)};
              });
    // These totals feed equal(), which also requires expectedRows == registerRows.
    for (const auto &[range, sums] : centralRanges)
        result.expectedRows += std::stoll(sums.rows);
    for (const auto &[range, sums] : registerRanges)
        result.registerRows += std::stoll(sums.rows);

    std::vector<std::string> differingRanges;
    std::set<std::string> ranges;
    // The ranges of both sides are merged. A range differs when one side lacks it or when its
    // count or sum text differs.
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
    // When every range matches, nothing is read key by key and all counts stay zero.
    if (differingRanges.empty()) {
        result.checked = true;
        return result;
    }

    // Key by key within the ranges that differ; without a key, by whole rows.
    const std::string centralGroup = centralKey.empty() ? expectedHash : forms.centralKeyValue;
    const std::string registerGroup = registerKey.empty() ? storedHash : forms.registerKeyValue;
    auto perKey = [&](const std::string &centralWhere, const std::string &registerWhere, SumMap &c, SumMap &r) {
        // Casting the key to char lets the two servers' keys meet as the same text in the maps.
        const std::string cs = "select cast(" + centralGroup + " as char) k, count(*), sum(" + expectedHash + ")" + from
            + centralWhere + " group by k";
        const std::string rs = "select cast(" + registerGroup + " as char) k, count(*), sum(" + storedHash + ") from "
            + quoted(table.table) + registerWhere + " group by k";
        bothSides(
            [&] {
                // Results from each range add to the same maps, and central reads are cached like
                // the range sums.
                for (const auto &[k, v] : centralSums(cs))
                    c[k] = v;
            },
            [&] {
                mysql::Result rows = target.query(rs);
                while (rows.next())
                    r[rows.isNull(0) ? std::string() : text(rows, 0)] = {text(rows, 1), text(rows, 2)};
            });
    };
    SumMap centralKeys;
    SumMap registerKeys;
    // With more than kRangesReadOneByOne differing ranges, or no numeric key, one whole-table read
    // per side replaces the many range reads.
    if (!numericKey || differingRanges.size() > kRangesReadOneByOne) {
        perKey("", "", centralKeys, registerKeys);
    } else {
        for (const std::string &range : differingRanges) {
            // The empty range holds the rows whose key is NULL, which only "is null" selects.
            if (range.empty()) {
                perKey(" where " + centralKey + " is null", " where " + registerKey + " is null", centralKeys,
                       registerKeys);
                continue;
            }
            // A register's key may lie far past the central's (2^64 - 1 in a BIGINT UNSIGNED):
            // the bounds are reckoned in 128 bits.
            const __int128 index = wideInteger(range);
            // Example: base 100, width 1000 and range "2" give 2100 <= key < 3100, the same
            // half-open interval that floor() assigned.
            const std::string low = wideText(__int128(base) + index * width);
            const std::string high = wideText(__int128(base) + (index + 1) * width);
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
        // A key absent on one side counts as zero rows there.
        const long long cn = c == centralKeys.end() ? 0 : std::stoll(c->second.rows);
        const long long rn = r == registerKeys.end() ? 0 : std::stoll(r->second.rows);
        if (cn > 0 && rn > 0 && c->second == r->second)
            continue;
        const std::string shown = centralKey.empty() && registerKey.empty() ? std::string() : k;
        // Example: a key with 2 rows at the central and 3 at the register is named as differing,
        // adds nothing to result.differing, and adds 1 to extra. It is not listed as extra,
        // because the central has it.
        if (cn > 0 && rn > 0) {
            // A repeated key whose count differs is told as rows missing or extra only.
            if (cn == rn)
                result.differing += cn;
            differing.push_back(shown);
        }
        if (cn > rn) {
            result.missing += cn - rn;
            // A key is listed as missing only when the register has none of its rows.
            if (rn == 0)
                missing.push_back(shown);
        }
        if (rn > cn) {
            result.extra += rn - cn;
            if (cn == 0)
                extra.push_back(shown);
        }
    }
    // The ranges' sums differ, so some row does: a comparison key by key that finds none must
    // not pass for equal.
    if (result.differing == 0 && result.missing == 0 && result.extra == 0 && differing.empty())
        throw std::runtime_error("as somas por faixa de chaves diferem, mas a comparação chave a chave não achou a "
                                 "linha diferente");
    // Name up to ten keys in all, differing ones first; a table compared by whole rows has
    // none to name.
    if (!centralKey.empty()) {
        // Each list is sorted numerically where possible before the first keys are taken.
        for (auto *list : {&differing, &missing, &extra})
            std::sort(list->begin(), list->end(), keyLess);
        // left is one budget shared in order. With 8 differing and 5 missing keys, the result
        // names 8 differing, 2 missing and no extra keys.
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
    // checked only means the comparison finished; equal() decides whether the tables match.
    result.checked = true;
    return result;
}

} // namespace update
