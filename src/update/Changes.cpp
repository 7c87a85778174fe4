#include "update/Changes.h"

#include "update/CentralReader.h"
#include "update/EngineParts.h"
#include "update/RegisterPrep.h"
#include "update/TableLock.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace update::engine {

namespace {

// Sorted by key, then digest: rows of a repeated key compare as a set.
Digests readDigests(mysql::Result &result)
{
    Digests digests;
    while (result.next()) {
        KeyDigest d;
        d.key = readInteger(result.value(0), result.isNull(0));
        d.setDigest(result.value(1));
        digests.push_back(d);
    }
    std::sort(digests.begin(), digests.end());
    return digests;
}


// Rows of the sample compared before anything is locked: enough to tell a night's few changes
// from a catalogue changed all over.
constexpr long long kSampleRows = 2000;
// The central's digests are read in up to this many ranges of keys, of at least
// kDigestRangeRows rows each.
constexpr long long kDigestRanges = 16;
constexpr long long kDigestRangeRows = 1000;
// Past this share of the central's rows to rewrite, the full copy costs less.
constexpr double kWholeCopyShare = 0.5;

std::string digestOf(const std::vector<std::string> &forms)
{
    return "sha1(" + rowText(forms) + ")";
}

std::string keyList(std::vector<long long>::const_iterator from, std::vector<long long>::const_iterator to)
{
    std::string list;
    for (auto k = from; k != to; ++k)
        list += (list.empty() ? "" : ",") + std::to_string(*k);
    return list;
}


// Digests of one statement's rows at the central, computed once for every register whose
// columns are of the same kinds. Read in the given ranges of keys, one after another (their
// conditions, in key order, disjoint, covering every key): a range of the paging key lets the
// central walk its primary key instead of an index of the source's own filter, where that
// would look up each row (measured: 180,000 products by `revenda`, about 0.1 s of its CPU).
std::shared_ptr<const Digests> centralDigests(CentralSide &central, const std::string &sql,
                                              const std::vector<std::string> &ranges = {""})
{
    return central.run([&](mysql::Connection &c) {
        auto known = central.digests.find(sql);
        if (known != central.digests.end())
            return known->second;
        Digests all;
        for (const std::string &range : ranges) {
            mysql::Result r = c.stream(sql + range);
            const Digests part = readDigests(r);
            all.insert(all.end(), part.begin(), part.end());
        }
        auto digests = std::make_shared<const Digests>(std::move(all));
        central.digests.emplace(sql, digests);
        return digests;
    });
}

// Rows to write: the central's rows of every key whose rows differ on the two sides (sorted
// digests, so rows of a repeated key compare as a set). Adds the keys to `differing`.
long long compareDigests(const Digests &central, const Digests &target, std::vector<long long> *differing)
{
    long long toWrite = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < central.size() || j < target.size()) {
        const long long key = i == central.size() ? target[j].key
            : j == target.size()                  ? central[i].key
                                                  : std::min(central[i].key, target[j].key);
        std::size_t iEnd = i;
        while (iEnd < central.size() && central[iEnd].key == key)
            ++iEnd;
        std::size_t jEnd = j;
        while (jEnd < target.size() && target[jEnd].key == key)
            ++jEnd;
        if (!std::equal(central.begin() + long(i), central.begin() + long(iEnd), target.begin() + long(j),
                        target.begin() + long(jEnd))) {
            if (differing)
                differing->push_back(key);
            toWrite += (long long)(iEnd - i);
        }
        i = iEnd;
        j = jEnd;
    }
    return toWrite;
}

std::string mostDiffer(long long toWrite, long long compared)
{
    return "mais da metade das linhas difere (" + std::to_string(toWrite) + " de " + std::to_string(compared) + ")";
}

} // namespace

std::optional<std::string> planChanges(mysql::Connection &connection, CentralSide &central, const TableCopy &table,
                                       TablePrep &prep)
{
    auto plan = std::make_unique<ChangesPlan>();
    RowForms &forms = plan->forms;
    forms = central.run([&](mysql::Connection &c) { return rowForms(c, connection, table); });
    if (!forms.uncomparable.empty())
        return forms.uncomparable;
    const std::string &centralKey = forms.centralKey;
    const std::string boundsSql = "select count(*), min(" + centralKey + "), max(" + centralKey + ")" + forms.from;
    const std::array<long long, 3> bounds = central.run([&](mysql::Connection &c) {
        auto known = central.bounds.find(boundsSql);
        if (known != central.bounds.end())
            return known->second;
        mysql::Result r = c.query(boundsSql);
        std::array<long long, 3> b{0, 0, 0};
        if (r.next())
            for (std::size_t i = 0; i < 3; ++i)
                b[i] = readInteger(r.value(i), r.isNull(i));
        central.bounds.emplace(boundsSql, b);
        return b;
    });
    const auto [rows, low, high] = bounds;
    plan->rows = rows;
    if (!table.keyIs64Bit && high > INT_MAX) {
        // The full copy stops at the first such key, in key order.
        const std::string first = central.run([&](mysql::Connection &c) {
            return c.scalar("select min(" + centralKey + ")" + forms.from + " where " + centralKey + " > "
                            + std::to_string(INT_MAX));
        });
        throw central.error("a chave " + first + " da tabela " + table.table + " não cabe em um inteiro de 32 bits");
    }

    const std::string centralSql = "select " + centralKey + ", " + digestOf(forms.expected) + forms.from;
    const std::string registerSql = "select " + forms.registerKey + ", " + digestOf(forms.stored) + " from "
        + quoted(table.table);
    if (rows >= 2 * kSampleRows) {
        const long long end = low + (long long)(((long double)high - low + 1) * kSampleRows / rows) + 1;
        auto where = [&](const std::string &key) {
            return " where " + key + " >= " + std::to_string(low) + " and " + key + " < " + std::to_string(end);
        };
        std::future<std::shared_ptr<const Digests>> theirs = std::async(std::launch::async, [&] {
            return centralDigests(central, centralSql + where(centralKey));
        });
        Digests ours;
        {
            mysql::Result r = connection.stream(registerSql + where(forms.registerKey));
            ours = readDigests(r);
        }
        const std::shared_ptr<const Digests> sample = theirs.get();
        const long long toWrite = compareDigests(*sample, ours, nullptr);
        if ((double)toWrite > kWholeCopyShare * (double)sample->size())
            return mostDiffer(toWrite, (long long)sample->size()) + " na amostra";
    }
    // The whole table, in ranges of keys of about equal width: each a small share of the table,
    // which the central reads by its primary key.
    std::vector<std::string> ranges;
    const long long parts = std::clamp(rows / kDigestRangeRows, 1LL, kDigestRanges);
    const long double width = ((long double)high - low + 1) / (long double)parts;
    long long from = 0;
    for (long long i = 0; i < parts; ++i) {
        const long long to = low + (long long)(width * (long double)(i + 1));
        std::string range;
        if (i > 0)
            range += centralKey + " >= " + std::to_string(from);
        if (i + 1 < parts)
            range += std::string(range.empty() ? "" : " and ") + centralKey + " < " + std::to_string(to);
        ranges.push_back(range.empty() ? "" : " where " + range);
        from = to;
    }
    plan->centralDigests = std::async(std::launch::async, [&central, centralSql, ranges] {
        return centralDigests(central, centralSql, ranges);
    });
    plan->registerDigestSql = registerSql + " for update";
    prep.plan = std::move(plan);
    return std::nullopt;
}

void lockAndDigest(mysql::Connection &connection, ChangesPlan &plan)
{
    mysql::Result r = connection.query(plan.registerDigestSql);
    plan.keylessRows = 0;
    plan.registerDigests.clear();
    while (r.next()) {
        // A key past 2^63 (a BIGINT UNSIGNED) is none the central has: like a row without a
        // key, it is deleted.
        long long key = 0;
        const std::string_view text = r.value(0);
        if (r.isNull(0) || std::from_chars(text.data(), text.data() + text.size(), key).ec != std::errc()) {
            ++plan.keylessRows;
            continue;
        }
        KeyDigest d;
        d.key = key;
        d.setDigest(r.value(1));
        plan.registerDigests.push_back(d);
    }
    std::sort(plan.registerDigests.begin(), plan.registerDigests.end());
}

std::optional<std::string> rewriteChanges(mysql::Connection &connection, CentralSide &central, const TableCopy &table,
                                          TablePrep &prep, CopyTarget &target)
{
    ChangesPlan &plan = *prep.plan;
    const std::shared_ptr<const Digests> theirs = plan.centralDigests.get();
    checkCancel(target);
    std::vector<long long> differing;
    const long long toWrite = compareDigests(*theirs, plan.registerDigests, &differing);
    const long long rows = plan.rows;
    if (rows > 0 && (double)toWrite > kWholeCopyShare * (double)rows)
        return mostDiffer(toWrite, rows);

    // The bar counts the rows compared, then those written.
    if (rows + toWrite > INT_MAX)
        throw CopyError("a tabela " + table.table + " tem linhas demais");
    target.events->tableStarted(table, int(rows + toWrite));
    int done = int(rows);
    target.events->rowsWritten(done, fromStd(table.labelPrefix));
    const std::string &registerKey = plan.forms.registerKey;
    if (plan.keylessRows > 0)
        removeRows(connection, "delete from " + quoted(table.table) + " where " + registerKey + " is null or "
                                   + registerKey + " > 9223372036854775807");
    // Every changed key's rows go before any is written again: a value of a unique index that
    // moved from one key to another must have left the first before it arrives at the second.
    for (std::size_t from = 0; from < differing.size(); from += kPageSize) {
        checkCancel(target);
        const auto to = differing.begin() + long(std::min(differing.size(), from + kPageSize));
        removeRows(connection, "delete from " + quoted(table.table) + " where " + registerKey + " in ("
                                   + keyList(differing.begin() + long(from), to) + ")");
    }
    std::shared_ptr<const SourceLayout> layout;
    for (std::size_t from = 0; from < differing.size(); from += kPageSize) {
        checkCancel(target);
        const auto to = differing.begin() + long(std::min(differing.size(), from + kPageSize));
        const std::string list = keyList(differing.begin() + long(from), to);
        std::shared_ptr<const mysql::RowSet> page = central.run([&](mysql::Connection &c) {
            mysql::Result r = c.query("select src.*" + plan.forms.from + " where " + plan.forms.centralKey + " in ("
                                      + list + ")");
            return std::make_shared<const mysql::RowSet>(r);
        });
        if (page->rows() == 0)
            continue;
        if (!layout)
            layout = std::make_shared<SourceLayout>(resolveLayout(*page, table));
        Page rowsOf;
        rowsOf.layout = layout;
        rowsOf.take = page->rows();
        rowsOf.label = labelOf(*page, rowsOf.take - 1, table, layout->labelIndex);
        rowsOf.rows = page;
        convertRows(rowsOf, table, prep);
        prep.insert->insert(prep.rows);
        done += int(rowsOf.take);
        target.events->rowsWritten(done, rowsOf.label);
    }
    target.result.rows += std::size_t(rows);
    target.result.written += std::size_t(done - rows);
    return std::nullopt;
}

} // namespace update::engine
