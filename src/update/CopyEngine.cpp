#include "update/CopyEngine.h"

#include "update/Check.h"
#include "update/ConnectionMessages.h"

#include <QScopeGuard>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

namespace update {

namespace {

using RowsPtr = std::shared_ptr<const mysql::RowSet>;

std::string quoted(const std::string &name)
{
    return "`" + name + "`";
}

// Where a staged table's new rows wait until they are all in (a temporary table, which no other
// session sees and which goes with the connection).
std::string stagingTable(const std::string &table)
{
    return quoted("varelo_novo_" + table);
}

// Where the copied fields sit in the central rows; the same for every register.
struct SourceLayout
{
    std::vector<int> sourceIndex;
    int labelIndex = -1;
    int keyIndex = -1;
};

SourceLayout resolveLayout(const mysql::RowSet &rows, const TableCopy &table)
{
    auto find = [&](const std::string &field) {
        const int index = rows.fieldIndex(field);
        if (index < 0)
            throw CopyError("campo '" + field + "' não encontrado na tabela " + table.table + " do banco central");
        return index;
    };
    SourceLayout layout;
    for (const ColumnSpec &column : table.columns)
        layout.sourceIndex.push_back(column.source.empty() ? -1 : find(column.source));
    layout.labelIndex = find(table.labelField);
    layout.keyIndex = table.keyField.empty() ? -1 : find(table.keyField);
    return layout;
}

QString labelOf(const mysql::RowSet &rows, std::size_t row, const TableCopy &table, int labelIndex)
{
    std::string text = table.labelPrefix;
    appendTextForm(text, rows.value(row, std::size_t(labelIndex)), rows.isNull(row, std::size_t(labelIndex)),
                   rows.field(std::size_t(labelIndex)).fieldClass);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A page as the reader hands it to the registers: rows [0, take) are to be written.
struct Page
{
    RowsPtr rows;
    std::shared_ptr<const SourceLayout> layout;
    std::size_t take = 0;
    QString label;
};

// The pages of one table, from the reader to every register writing them. The reader stays a
// few pages ahead of the slowest register; a page is dropped once every register is past it.
class PageFeed
{
public:
    // demanded: read at once; otherwise only once a register asks for the rows (an update of
    // the changes alone may need none of them).
    PageFeed(std::size_t consumers, std::size_t ahead, bool demanded)
        : m_cursor(consumers, 0), m_active(consumers, true), m_ahead(ahead), m_demanded(demanded)
    {
    }

    // False when every register has left the table without asking for its rows.
    bool waitForDemand()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_demanded || activeCount() == 0; });
        return activeCount() > 0;
    }
    void want()
    {
        std::lock_guard lock(m_mutex);
        m_demanded = true;
        m_changed.notify_all();
    }

    void setTotal(long long total)
    {
        std::lock_guard lock(m_mutex);
        m_total = total;
        m_hasTotal = true;
        m_changed.notify_all();
    }
    // False when no register is left to write anything. The reader keeps a few pages ahead of
    // the register that has come furthest, never of the slowest: a register that is slow or
    // frozen, or still waiting for its turn to write, must never hold back another register
    // that has already emptied its tables. Pages stay until every register is past them, so a
    // run of several registers may hold a whole table in memory while one of them lags.
    bool waitForRoom()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return activeCount() == 0 || m_base + m_pages.size() < maxCursor() + m_ahead; });
        return activeCount() > 0;
    }
    void push(Page page)
    {
        std::lock_guard lock(m_mutex);
        m_pages.push_back(std::move(page));
        m_changed.notify_all();
    }
    void finish(std::exception_ptr error)
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
        m_finished = true;
        m_changed.notify_all();
    }

    long long total(const std::function<void()> &checkCancel)
    {
        std::unique_lock lock(m_mutex);
        m_demanded = true;
        m_changed.notify_all();
        waitCancellable(lock, checkCancel, [&] { return m_hasTotal || m_finished; });
        if (!m_hasTotal && m_error)
            std::rethrow_exception(m_error);
        return m_total;
    }
    // False at the end of the table; rethrows the reader's failure.
    bool next(std::size_t consumer, Page &page, const std::function<void()> &checkCancel)
    {
        std::unique_lock lock(m_mutex);
        m_demanded = true;
        m_changed.notify_all();
        const std::size_t wanted = m_cursor[consumer];
        waitCancellable(lock, checkCancel, [&] { return wanted < m_base + m_pages.size() || m_finished; });
        if (wanted < m_base + m_pages.size()) {
            page = m_pages[wanted - m_base];
            ++m_cursor[consumer];
            trim();
            return true;
        }
        if (m_error)
            std::rethrow_exception(m_error);
        return false;
    }
    void leave(std::size_t consumer)
    {
        std::lock_guard lock(m_mutex);
        m_active[consumer] = false;
        trim();
    }

private:
    // A stop asked for while the central is slow ends the wait at once.
    template <typename Ready>
    void waitCancellable(std::unique_lock<std::mutex> &lock, const std::function<void()> &checkCancel, Ready ready)
    {
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(50), ready)) {
            lock.unlock();
            checkCancel();
            lock.lock();
        }
    }
    std::size_t activeCount() const { return std::size_t(std::count(m_active.begin(), m_active.end(), true)); }
    std::size_t maxCursor() const
    {
        std::size_t furthest = m_base;
        for (std::size_t i = 0; i < m_cursor.size(); ++i)
            if (m_active[i])
                furthest = std::max(furthest, m_cursor[i]);
        return furthest;
    }
    std::size_t minCursor() const
    {
        std::size_t least = m_base + m_pages.size();
        for (std::size_t i = 0; i < m_cursor.size(); ++i)
            if (m_active[i])
                least = std::min(least, m_cursor[i]);
        return least;
    }
    void trim()
    {
        const std::size_t least = minCursor();
        while (m_base < least && !m_pages.empty()) {
            m_pages.pop_front();
            ++m_base;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Page> m_pages;
    std::size_t m_base = 0;
    std::vector<std::size_t> m_cursor;
    std::vector<bool> m_active;
    std::size_t m_ahead;
    bool m_demanded;
    long long m_total = 0;
    bool m_hasTotal = false;
    bool m_finished = false;
    std::exception_ptr m_error;
};

// One row's key and the SHA-1 digest of its values in the register's form. A cryptographic
// digest over the whole row, rather than the check's CRC32, so that a changed price can never
// pass for the old one by a colliding checksum. SHA-1 rather than MD5: no weaker, and MariaDB
// computes it for about a third of what MD5 costs it per row (MD5 goes through OpenSSL's
// algorithm lookup on every call).
struct KeyDigest
{
    long long key = 0;
    std::array<unsigned char, 20> digest{};
    bool operator<(const KeyDigest &other) const
    {
        return key != other.key ? key < other.key : digest < other.digest;
    }
    bool operator==(const KeyDigest &) const = default;

    // The server sends the digest in hex: decoding it here spares the server an unhex() per row.
    void setDigest(std::string_view hex)
    {
        auto nibble = [](char c) {
            return (unsigned char)(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
        };
        for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i)
            digest[i] = (unsigned char)(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
};
using Digests = std::vector<KeyDigest>;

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

// The central as the registers' updates of their changes share it: the one connection, whose
// snapshot every register must see (the page reader's too, one statement at a time), and what
// it computed already, kept for the next register with columns of the same kinds.
struct CentralSide
{
    mysql::Connection &connection;
    std::string host;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Digests>> digests;
    std::map<std::string, std::array<long long, 3>> bounds;

    CopyError error(const std::string &what) const
    {
        return CopyError("banco de dados central " + host + ": " + what);
    }
    template <typename Work>
    auto run(Work work)
    {
        std::lock_guard lock(mutex);
        try {
            return work(connection);
        } catch (const CopyError &) {
            throw;
        } catch (const std::exception &e) {
            throw error(e.what());
        }
    }
};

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

// An update of the changes alone for one table, planned before the register's rows are locked:
// the forms both sides hash, and the central's digests, computed meanwhile.
struct ChangesPlan
{
    RowForms forms;
    long long rows = 0;                 // the central rows a copy takes
    std::string registerDigestSql;     // a locking read: it takes the rows as emptying them would
    std::future<std::shared_ptr<const Digests>> centralDigests;
    Digests registerDigests;
    long long keylessRows = 0;         // register rows without a key (or past 2^63), never a copy's
};

void lockAndDigest(mysql::Connection &connection, ChangesPlan &plan);

// What one register needs for one table.
struct TablePrep
{
    std::vector<ColumnAccepts> accepts;
    bool transactional = true;
    std::string engine;
    // The table has DELETE triggers, which emptying it must not fire: it is emptied by
    // TRUNCATE, which fires none but commits at once.
    bool truncated = false;
    // A table whose emptying no rollback undoes (an engine without transactions, or one emptied
    // by TRUNCATE) takes every row first into a temporary table of its own definition, where a
    // row the register refuses is refused with the table untouched. Only then is it emptied and
    // filled by one statement that moves the rows in, its old rows kept aside until then.
    bool staged = false;
    // The table holds the copy already, whatever happens to the others.
    bool updated = false;
    // What the table holds after a failure, where it is neither as it was nor updated: the end
    // of "a tabela X do caixa ...".
    std::string heldAfterFailure;
    std::unique_ptr<mysql::BulkInsert> insert;
    mysql::PackedRows rows;
    // An update of the changes alone: the table takes only its differing rows, or else why it
    // is copied whole.
    bool changes = false;
    std::string wholeWhy;
    std::unique_ptr<ChangesPlan> plan;
};

void convertRows(const Page &page, const TableCopy &table, TablePrep &prep)
{
    prep.rows.reset(table.columns.size());
    std::string &arena = prep.rows.arena();
    const mysql::RowSet &rows = *page.rows;
    for (std::size_t r = 0; r < page.take; ++r) {
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const ColumnSpec &column = table.columns[c];
            const std::size_t start = arena.size();
            if (column.source.empty()) {
                arena.append(column.constant);
            } else {
                const std::size_t i = std::size_t(page.layout->sourceIndex[c]);
                try {
                    appendValue(arena, column.kind, rows.value(r, i), rows.isNull(r, i), rows.field(i).fieldClass,
                                prep.accepts[c]);
                } catch (const std::invalid_argument &e) {
                    throw CopyError("campo '" + column.source + "' da tabela " + table.table + ": " + e.what());
                }
            }
            prep.rows.addAppended(start);
        }
    }
}

long long keyOf(const mysql::RowSet &rows, std::size_t row, int keyIndex)
{
    return readInteger(rows.value(row, std::size_t(keyIndex)), rows.isNull(row, std::size_t(keyIndex)));
}

// How far the reader may run ahead of the slowest register: far enough to keep reading while a
// register empties its old table, a few megabytes of pages at most.
constexpr std::size_t kPagesAhead = 32;

// Reads one table's pages into the feed, once a register asks for them. The central connection
// is shared with the registers' updates of their changes: it is held only while a statement runs.
void readTable(mysql::Connection &central, std::mutex &centralMutex, const TableCopy &table, PageFeed &feed)
{
    if (!feed.waitForDemand())
        return;
    std::unique_lock lock(centralMutex);
    if (!table.paged()) {
        mysql::Result source = central.query(table.sourceSql);
        auto rows = std::make_shared<mysql::RowSet>(source);
        feed.setTotal(static_cast<long long>(rows->rows()));
        if (rows->rows() > std::size_t(INT_MAX))
            throw CopyError("a tabela " + table.table + " tem linhas demais");
        if (rows->rows() > 0) {
            Page page;
            page.layout = std::make_shared<SourceLayout>(resolveLayout(*rows, table));
            page.take = rows->rows();
            page.label = labelOf(*rows, page.take - 1, table, page.layout->labelIndex);
            page.rows = std::move(rows);
            feed.push(std::move(page));
        }
        return;
    }

    // The count statement sizes the bar and bounds the page loop; its keys also tell whether
    // any key repeats, in which case pages must never end inside a run of equal keys.
    long long n = 0;
    bool repeated = false;
    std::size_t positiveKeys = 0;
    {
        std::vector<long long> keys;
        mysql::Result count = central.stream(table.countSql);
        while (count.next()) {
            ++n;
            const long long key = readInteger(count.value(0), count.isNull(0));
            if (key > 0)
                keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());
        repeated = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
        positiveKeys = keys.size();
    }
    if (n > INT_MAX)
        throw CopyError("a tabela " + table.table + " tem linhas demais");
    feed.setTotal(n);

    // Left to itself, the optimizer may walk a secondary index (revenda, say) from its start on
    // every page, which makes the copy quadratic in the catalogue's size.
    bool alongPrimary = false;
    {
        mysql::Result index = central.query("show index from " + quoted(table.table)
                                            + " where Key_name = 'PRIMARY' and Seq_in_index = 1");
        const int column = index.fieldIndex("Column_name");
        if (column >= 0 && index.next())
            alongPrimary = mysql::equalsIgnoringCase(index.value(std::size_t(column)), table.keyField);
    }

    std::shared_ptr<const SourceLayout> layout;
    long long last = 0;
    bool inclusive = false;
    std::size_t delivered = 0;
    for (long long pageNumber = 0; pageNumber < n; ++pageNumber) {
        lock.unlock();
        if (!feed.waitForRoom())
            return;
        lock.lock();
        int limit = kPageSize;
        std::shared_ptr<mysql::RowSet> rows;
        for (;;) {
            mysql::Result result = central.query(table.pageSql(last, inclusive, limit, alongPrimary));
            rows = std::make_shared<mysql::RowSet>(result);
            if (rows->rows() == 0)
                break;
            if (!layout)
                layout = std::make_shared<SourceLayout>(resolveLayout(*rows, table));
            // Where keys repeat, a full page made of one single key is read again, larger, until
            // it holds that key's last row.
            if (!repeated || rows->rows() < std::size_t(limit)
                || keyOf(*rows, 0, layout->keyIndex) != keyOf(*rows, rows->rows() - 1, layout->keyIndex))
                break;
            limit *= 2;
        }
        const std::size_t size = rows->rows();
        if (size == 0)
            break;
        if (!table.keyIs64Bit)
            for (std::size_t r = 0; r < size; ++r) {
                const long long key = keyOf(*rows, r, layout->keyIndex);
                if (key < INT_MIN || key > INT_MAX)
                    throw CopyError("a chave " + std::to_string(key) + " da tabela " + table.table
                                    + " não cabe em um inteiro de 32 bits");
            }
        std::size_t take = size;
        const long long lastKey = keyOf(*rows, size - 1, layout->keyIndex);
        if (repeated && size == std::size_t(limit)) {
            // Leave the last key's rows to the next page, which starts at that key again, so no
            // row of a repeated key is skipped at a page boundary.
            while (take > 0 && keyOf(*rows, take - 1, layout->keyIndex) == lastKey)
                --take;
            inclusive = true;
        } else {
            inclusive = false;
        }
        last = lastKey;
        Page page;
        page.layout = layout;
        page.take = take;
        page.label = labelOf(*rows, take - 1, table, layout->labelIndex);
        page.rows = std::move(rows);
        delivered += take;
        feed.push(std::move(page));
    }
    // Pages and count come from one snapshot, so they agree; fewer rows than counted means the
    // reading was cut short, and a register must not take a catalogue cut short for a whole one.
    if (delivered < positiveKeys)
        throw CopyError("a leitura da tabela " + table.table + " terminou com " + std::to_string(delivered)
                        + " de " + std::to_string(positiveKeys) + " linhas");
}

const char *const kInterrupted = "atualização interrompida pelo operador";

bool cancelled(const CopyTarget &target)
{
    return target.cancel && target.cancel->load();
}

void checkCancel(const CopyTarget &target)
{
    if (cancelled(target))
        throw CopyError(kInterrupted);
}

// A statement refused because another transaction holds what it needs, at once (our lock
// waits are zero) or after the server's wait.
bool isLockConflict(const mysql::Error &e)
{
    return e.code() == 1205 /* lock wait timeout */ || e.code() == 1213 /* deadlock */
        || e.code() == 3572 /* NOWAIT, MySQL */;
}

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

CopyFailure failureOf(const CopyDescription &copy, const std::vector<TablePrep> &prepared, const std::string *current,
                      bool committing, const std::string &what)
{
    std::string tables;
    std::vector<std::string> each;
    bool allAsTheyWere = true;
    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        const std::string &name = copy.tables[t].table;
        tables += (t ? " e " : "") + name;
        std::string held = "ficou como estava";
        if (t < prepared.size() && prepared[t].updated)
            held = "foi atualizada";
        else if (t < prepared.size() && !prepared[t].heldAfterFailure.empty())
            held = prepared[t].heldAfterFailure;
        allAsTheyWere = allAsTheyWere && held == "ficou como estava";
        each.push_back("a tabela " + name + " do caixa " + held);
    }
    std::string kept;
    if (committing) {
        kept = copy.tables.size() > 1
            ? "A conexão caiu durante a confirmação: confira se as tabelas " + tables + " do caixa foram atualizadas."
            : "A conexão caiu durante a confirmação: confira se a tabela " + tables + " do caixa foi atualizada.";
    } else if (allAsTheyWere) {
        kept = copy.tables.size() > 1 ? "As tabelas " + tables + " do caixa ficaram como estavam."
                                      : "A tabela " + tables + " do caixa ficou como estava.";
    } else {
        for (std::size_t i = 0; i < each.size(); ++i)
            kept += (i ? "; " : "") + each[i];
        kept[0] = 'A';
        kept += ".";
    }
    CopyFailure failure;
    failure.table = fromStd(current ? *current : tables);
    failure.serverText = fromStd(what);
    failure.whatWasKept = fromStd(kept);
    return failure;
}

bool containsName(const CopyDescription &copy, std::string_view table)
{
    return std::any_of(copy.tables.begin(), copy.tables.end(),
                       [&](const TableCopy &t) { return mysql::equalsIgnoringCase(t.table, table); });
}

bool isIntegerColumn(const std::string &type)
{
    return type == "tinyint" || type == "smallint" || type == "mediumint" || type == "int" || type == "integer"
        || type == "bigint";
}

// Whether the register's table can take only its changes and end as a full copy would leave
// it: its rows are found by the copy's paging key, so the register must keep that key, as an
// integer, at the head of an index (and of its primary key, if it has one); and every column
// the copy does not fill must hold a fixed default, which is what a full copy leaves there.
// Returns why not, or "".
std::string changesRefusal(mysql::Connection &connection, const TableCopy &table, TablePrep &prep)
{
    const std::string &name = table.table;
    if (!table.paged())
        return "a tabela " + name + " é copiada inteira, sem chave de paginação";
    if (prep.truncated)
        return "a tabela " + name + " do caixa tem gatilhos de DELETE";
    if (!prep.transactional)
        return "a tabela " + name + " do caixa (" + prep.engine + ") não é transacional";
    const std::string &key = table.keyField;
    const bool keyCopied = std::any_of(table.columns.begin(), table.columns.end(), [&](const ColumnSpec &c) {
        return mysql::equalsIgnoringCase(c.source, key) && mysql::equalsIgnoringCase(c.target, key);
    });
    if (!keyCopied)
        return "a tabela " + name + " do caixa não tem a coluna " + key + ", a chave da cópia";

    bool keyIsInteger = false;
    {
        mysql::Result columns = connection.query(
            "select column_name, lower(data_type), is_nullable, column_default, lower(extra)"
            " from information_schema.columns where table_schema = database() and table_name = '" + name + "'");
        while (columns.next()) {
            const std::string column(columns.value(0));
            if (mysql::equalsIgnoringCase(column, key))
                keyIsInteger = isIntegerColumn(std::string(columns.value(1)));
            const bool filled = std::any_of(table.columns.begin(), table.columns.end(), [&](const ColumnSpec &c) {
                return mysql::equalsIgnoringCase(c.target, column);
            });
            const std::string extra(columns.value(4));
            if (filled || extra.find("generated") != std::string::npos)
                continue;
            const std::string what = "a coluna " + column + " da tabela " + name + " do caixa, que a cópia não preenche, ";
            if (extra.find("auto_increment") != std::string::npos)
                return what + "é numerada pelo servidor";
            if (columns.isNull(3) && columns.value(2) == "NO")
                return what + "não tem valor padrão";
            if (!columns.isNull(3) && columns.value(3).find('(') != std::string_view::npos)
                return what + "tem valor padrão calculado (" + std::string(columns.value(3)) + ")";
        }
    }
    if (!keyIsInteger)
        return "a coluna " + key + " da tabela " + name + " do caixa não é de números inteiros, como a chave da cópia";
    bool indexed = false;
    {
        mysql::Result indexes = connection.query(
            "select index_name, column_name from information_schema.statistics"
            " where table_schema = database() and table_name = '" + name + "' and seq_in_index = 1");
        while (indexes.next()) {
            const bool onKey = mysql::equalsIgnoringCase(indexes.value(1), key);
            if (indexes.value(0) == "PRIMARY" && !onKey)
                return "a chave primária da tabela " + name + " do caixa não começa pela coluna " + key
                    + ", a chave da cópia";
            indexed = indexed || onKey;
        }
    }
    if (!indexed)
        return "a tabela " + name + " do caixa não tem índice pela coluna " + key + ", a chave da cópia";
    return {};
}

// Learns how the register's tables take our rows, and refuses a copy that would change
// anything on the register besides its own tables. Touches no table.
void prepareRegister(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                     const std::string *&current, const EngineOptions &options)
{
    // A value its column cannot hold must be an error, never a '?' or a clipped number in the
    // register's table. A server in strict mode says so itself (for every engine, once we add
    // STRICT_ALL_TABLES). One that is not keeps its own mode, so that the columns the copy
    // does not name get what that server gives them, and every warning about a value we sent
    // fails the copy instead.
    const std::string mode = connection.scalar("select @@session.sql_mode");
    const bool strict = mode.find("STRICT_") != std::string::npos;
    if (strict)
        connection.exec("set session sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), 'STRICT_ALL_TABLES')");
    else
        connection.exec("set session max_error_count = 65535");

    // The foreign keys below are looked for in information_schema, which shows an account only
    // the tables it holds some privilege on: one granted only the copied tables would find none
    // and empty a table that the register's sales point at. A privilege on the whole database
    // (REFERENCES is enough, and reads no row) or a global one shows them all.
    const std::string seesAll = connection.scalar(
        "select (select count(*) from information_schema.user_privileges where grantee = g.name"
        " and privilege_type <> 'USAGE') + (select count(*) from information_schema.schema_privileges"
        " where grantee = g.name and table_schema = database())"
        " from (select concat('''', substring_index(current_user(), '@', 1), '''@''',"
        " substring_index(current_user(), '@', -1), '''') name) g");
    if (seesAll == "0") {
        const std::string database = connection.scalar("select database()");
        throw CopyError("sem permissão para ver as chaves estrangeiras do banco de dados " + database
                        + " do caixa (falta GRANT REFERENCES ON " + database + ".* para a conta "
                        + connection.scalar("select current_user()")
                        + "): sem ela não se sabe se esvaziar as tabelas apagaria linhas de outras, por isso nada "
                          "foi copiado");
    }

    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        const TableCopy &table = copy.tables[t];
        TablePrep &prep = prepared[t];
        current = &table.table;
        // The register's columns decide how text travels.
        mysql::Result shape = connection.query("select * from " + quoted(table.table) + " limit 0");
        for (const ColumnSpec &column : table.columns) {
            const int i = shape.fieldIndex(column.target);
            if (i < 0)
                throw CopyError("a tabela " + table.table + " do caixa não tem a coluna " + column.target);
            prep.accepts.push_back(columnAccepts(shape.field(std::size_t(i)).fieldClass));
        }
        mysql::Result engine = connection.query(
            "select engine from information_schema.tables where table_schema = database() and table_name = '"
            + table.table + "'");
        if (engine.next()) {
            prep.engine = std::string(engine.value(0));
            const std::string &e = prep.engine;
            prep.transactional = false;
            for (const char *transactional : {"InnoDB", "XtraDB", "RocksDB", "TokuDB", "ndbcluster"})
                prep.transactional = prep.transactional || mysql::equalsIgnoringCase(e, transactional);
        }
        // Emptying a table that another table points at would cascade into that table's rows
        // (a sale's items, say, kept in this database or in another one of the register) or be
        // refused half-way: refuse it before anything is touched. What this account cannot see
        // is safe all the same: the emptying never enforces the register's keys (removeRows).
        mysql::Result references = connection.query(
            "select distinct table_schema, table_name, constraint_name, table_schema = database()"
            " from information_schema.key_column_usage where referenced_table_schema = database()"
            " and referenced_table_name = '" + table.table + "' order by 4 desc, 1, 2, 3");
        while (references.next()) {
            const bool here = references.value(3) == "1";
            if (here && containsName(copy, references.value(1)))
                continue;
            const std::string referencing = here ? std::string(references.value(1))
                                                 : std::string(references.value(0)) + "." + std::string(references.value(1));
            throw CopyError("a tabela " + referencing + " do caixa aponta para a tabela " + table.table
                            + " (chave estrangeira " + std::string(references.value(2)) + "): esvaziar " + table.table
                            + " apagaria ou alteraria linhas de " + referencing
                            + ", por isso ela não foi copiada");
        }
        prep.truncated = connection.scalar("select count(*) from information_schema.triggers"
                                           " where event_object_schema = database() and event_object_table = '"
                                           + table.table + "' and event_manipulation = 'DELETE'")
            != "0";
        if (prep.truncated)
            prep.transactional = false;
        prep.staged = !prep.transactional;
        std::vector<std::string> names;
        for (const ColumnSpec &column : table.columns)
            names.push_back(column.target);
        prep.insert = std::make_unique<mysql::BulkInsert>(
            connection, prep.staged ? stagingTable(table.table) : table.table, std::move(names),
            options.forceMultiRow ? mysql::BulkInsert::Mode::MultiRow : mysql::BulkInsert::Mode::Automatic);
        if (!strict)
            prep.insert->setWarningsAreErrors({1364 /* a column we do not name takes its implicit default */});
        if (options.changes) {
            prep.wholeWhy = changesRefusal(connection, table, prep);
            prep.changes = prep.wholeWhy.empty();
        }
        if (prep.staged) {
            connection.exec("drop temporary table if exists " + stagingTable(table.table));
            connection.exec("create temporary table " + stagingTable(table.table) + " like " + quoted(table.table));
        }
    }
}

// Sleeps between two tries to take a register's tables; a stop ends it at once.
void pause(const CopyTarget &target, std::chrono::milliseconds length)
{
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        checkCancel(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    checkCancel(target);
}

// The register's point-of-sale program may hold rows of a table we are about to empty in a sale
// that has not ended: our statements never wait for a lock (the register's lock waits are set to
// zero for them while this lasts), so the server can never pick the sale as a deadlock's victim.
// On a conflict we let go, tell the operator, and try again until the sale ends or the
// register's own lock wait time has passed.
class RegisterWait
{
public:
    RegisterWait(mysql::Connection &connection, CopyTarget &target) : m_connection(connection), m_target(target)
    {
        m_rowWait = connection.scalar("select @@session.innodb_lock_wait_timeout");
        m_tableWait = connection.scalar("select @@session.lock_wait_timeout");
        std::from_chars(m_rowWait.data(), m_rowWait.data() + m_rowWait.size(), m_limitSeconds);
        connection.exec("set session innodb_lock_wait_timeout = 0, lock_wait_timeout = 0");
        // MySQL's least row lock wait is one second: there, a NOWAIT read takes the rows first.
        deleteWaitsNot = connection.scalar("select @@session.innodb_lock_wait_timeout") == "0";
        probing = !deleteWaitsNot;
    }
    // The rows are ours now; our own inserts may wait as the register is used to.
    void end()
    {
        m_connection.exec("set session innodb_lock_wait_timeout = " + m_rowWait + ", lock_wait_timeout = "
                          + m_tableWait);
    }
    void waitFor(const std::string &table)
    {
        if (!m_told) {
            m_told = true;
            m_target.events->waiting(QString::fromStdString(
                "Aguardando o caixa: a tabela " + table + " está em uso por outra transação (uma venda em andamento?)"));
        }
        if (std::chrono::steady_clock::now() - m_start >= std::chrono::seconds(m_limitSeconds))
            throw CopyError("a tabela " + table + " do caixa continuou em uso por outra transação (uma venda em "
                            "andamento?) por " + std::to_string(m_limitSeconds)
                            + " s, o tempo de espera por bloqueio do caixa; tente de novo quando ela terminar");
        // Once a sale has been met, each try first only locks the rows (cheap to undo), and the
        // tries space out, so that waiting does not weigh on a register that is selling.
        probing = true;
        pause(m_target, m_interval);
        m_interval = std::min(m_interval * 2, std::chrono::milliseconds(800));
    }

    bool deleteWaitsNot = false;
    bool probing = false;

private:
    mysql::Connection &m_connection;
    CopyTarget &m_target;
    std::string m_rowWait;
    std::string m_tableWait;
    long long m_limitSeconds = 50;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_told = false;
    std::chrono::milliseconds m_interval{100};
};

// Removes rows of a copied table without the register's foreign keys acting on it: a key that
// this account cannot see (a table of another database it holds no privilege on) must not make
// the server delete or set to NULL the rows that point at ours. Those it can see were refused
// before anything was touched; the inserts that follow are checked as usual.
void removeRows(mysql::Connection &connection, const std::string &statement)
{
    connection.exec("set session foreign_key_checks = 0");
    try {
        connection.exec(statement);
    } catch (...) {
        try { connection.exec("set session foreign_key_checks = 1"); } catch (...) {}
        throw;
    }
    connection.exec("set session foreign_key_checks = 1");
}

// Empties the copy's tables on the register that a rollback restores and leaves the transaction
// that will refill them open; the staged ones are emptied only once their rows are all in
// (moveStaged).
void emptyTables(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                 CopyTarget &target, const std::string *&current, bool &inTransaction)
{
    RegisterWait wait(connection, target);
    for (;;) {
        connection.exec("start transaction");
        inTransaction = true;
        try {
            if (wait.probing)
                for (std::size_t t = 0; t < copy.tables.size(); ++t)
                    if (!prepared[t].staged) {
                        current = &copy.tables[t].table;
                        connection.exec("select count(*) from " + quoted(*current) + " for update nowait");
                    }
            for (std::size_t t = 0; t < copy.tables.size(); ++t) {
                TablePrep &prep = prepared[t];
                if (prep.staged)
                    continue;
                current = &copy.tables[t].table;
                // A table that takes only its changes has its rows read and locked instead,
                // all of them, as emptying it would: they then stay as we compare them.
                if (prep.changes)
                    lockAndDigest(connection, *prep.plan);
                else
                    removeRows(connection, "delete from " + quoted(*current));
            }
            break;
        } catch (const mysql::Error &e) {
            if (!isLockConflict(e))
                throw;
            connection.exec("rollback");
            inTransaction = false;
            wait.waitFor(*current);
        }
    }
    wait.end();
}

// The staged tables whose emptying takes the given way (TRUNCATE or not), each emptied and
// filled from its staging table by one statement, that can no longer fail on a row the register
// refuses: every row went into a table of the same definition already. Should it fail all the
// same (a key or a trigger of the register's, a full disk), the old rows go back in.
void moveStaged(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                CopyTarget &target, const std::string *&current, bool truncating)
{
    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        TablePrep &prep = prepared[t];
        if (!prep.staged || prep.truncated != truncating)
            continue;
        const TableCopy &table = copy.tables[t];
        current = &table.table;
        // After the commit (TRUNCATE), the copy's other tables hold the copy already: a stop
        // asked for now lets this one be finished rather than say that all stayed as they were.
        if (!truncating)
            checkCancel(target);
        std::string all;
        {
            mysql::Result columns = connection.query(
                "select column_name from information_schema.columns where table_schema = database()"
                " and table_name = '" + table.table + "' and lower(extra) not like '%generated%'"
                " order by ordinal_position");
            while (columns.next())
                all += (all.empty() ? "" : ", ") + quoted(std::string(columns.value(0)));
        }
        std::string copied;
        for (const ColumnSpec &column : table.columns)
            copied += (copied.empty() ? "" : ", ") + quoted(column.target);
        const std::string oldRows = quoted("varelo_antigo_" + table.table);
        connection.exec("drop temporary table if exists " + oldRows);
        connection.exec("create temporary table " + oldRows + " like " + quoted(table.table));
        connection.exec("insert into " + oldRows + " (" + all + ") select " + all + " from " + quoted(table.table));

        auto empty = [&] {
            RegisterWait wait(connection, target);
            for (;;) {
                try {
                    if (truncating)
                        removeRows(connection, "truncate table " + quoted(table.table));
                    else
                        removeRows(connection, "delete from " + quoted(table.table));
                    break;
                } catch (const mysql::Error &e) {
                    if (!isLockConflict(e))
                        throw;
                    wait.waitFor(table.table);
                }
            }
            wait.end();
        };
        empty();
        try {
            // Should the connection drop here, nothing more can be said than this.
            prep.heldAfterFailure = "pode ter ficado vazia ou incompleta: confira a tabela no caixa";
            connection.exec("insert into " + quoted(table.table) + " (" + copied + ") select " + copied + " from "
                            + stagingTable(table.table));
        } catch (const std::exception &) {
            try {
                empty();
                connection.exec("insert into " + quoted(table.table) + " (" + all + ") select " + all + " from "
                                + oldRows);
                prep.heldAfterFailure.clear();
            } catch (const std::exception &) {
                try {
                    const std::string rows = connection.scalar("select count(*) from " + quoted(table.table));
                    prep.heldAfterFailure = rows == "0" ? "ficou vazia" : "ficou com " + rows + " linhas, nem as antigas nem a cópia";
                } catch (const std::exception &) {
                }
            }
            throw;
        }
        prep.heldAfterFailure.clear();
        prep.updated = true;
        connection.exec("drop temporary table if exists " + oldRows + ", " + stagingTable(table.table));
    }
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

// Plans an update of the changes alone for one table, before the register's rows are locked:
// the forms both sides hash, a sample of the keys compared without locks (where most of it
// differs the full copy is cheaper, and nothing was spent on the rest), and the central's
// digests set going. Returns why the table is better copied whole.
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

// The register's rows of a table planned for its changes, read and locked at once.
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

// Brings one table of the register to what a full copy would leave, inside the transaction that
// locked its rows: deletes the register's rows of every key that differs and inserts the
// central's rows of those keys. Returns why the table is better copied whole instead (most of
// it differs), having changed nothing.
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

} // namespace

// What the stop watcher may do to one register's connection: cut it while the copy works, but
// never during the commit, whose outcome would then be unknown.
struct StopGuard
{
    std::mutex mutex;
    bool committing = false;
    bool interrupted = false;
};

// One copy as the registers of a run share it: the central read once for all of them, from a
// connection and a snapshot of its own, so that each register goes through its copies at its
// own pace and never waits for another register to finish a copy before it starts the next.
// Its pages stay until every register expected for it has written them.
struct CopyEngine::SharedCopy
{
    const CopyDescription *copy = nullptr;
    std::vector<bool> expected;
    std::vector<bool> done;
    std::vector<std::unique_ptr<PageFeed>> feeds;
    std::unique_ptr<mysql::Connection> connection;
    std::unique_ptr<CentralSide> central;
    std::thread reader;
    bool started = false;
    std::once_flag startOnce;
    std::string startError; // the central could not be prepared for this copy
};

std::string CopyEngine::centralError(const std::string &what) const
{
    return "banco de dados central " + m_central.params().host + ": " + what;
}

CopyEngine::CopyEngine(mysql::Connection &central, EngineOptions options, int parallelWrites, std::size_t registers)
    : m_central(central)
    , m_options(options)
    , m_writers(std::min(std::max(1, parallelWrites), 1024))
    , m_registers(std::max<std::size_t>(1, registers))
    , m_guards(std::make_unique<StopGuardSlot[]>(m_registers))
{
    // A stop asked for must end every wait at once, a read from a frozen server included.
    m_watcher = std::thread([this] {
        std::unique_lock lock(m_mutex);
        bool centralCut = false;
        while (!m_watchWake.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_watchDone; })) {
            bool all = true;
            bool any = false;
            for (std::size_t i = 0; i < m_registers; ++i) {
                CopyTarget *target = m_guards[i].target;
                if (!target)
                    continue;
                any = true;
                if (!cancelled(*target)) {
                    all = false;
                    continue;
                }
                StopGuard &guard = *m_guards[i].guard;
                std::lock_guard g(guard.mutex);
                if (!guard.committing && !guard.interrupted) {
                    guard.interrupted = true;
                    target->connection->interrupt();
                }
            }
            if (any && all && !centralCut) {
                centralCut = true;
                m_central.interrupt();
                for (auto &shared : m_copies)
                    if (shared->connection)
                        shared->connection->interrupt();
            }
        }
    });
}

CopyEngine::~CopyEngine()
{
    {
        std::lock_guard lock(m_mutex);
        m_watchDone = true;
        // Whoever never came for a copy is not waited for.
        for (auto &shared : m_copies)
            for (std::size_t i = 0; i < m_registers; ++i)
                for (auto &feed : shared->feeds)
                    feed->leave(i);
    }
    m_watchWake.notify_all();
    m_watcher.join();
    for (auto &shared : m_copies) {
        if (shared->reader.joinable())
            shared->reader.join();
        if (shared->connection)
            try { shared->connection->exec("commit"); } catch (...) {}
    }
}

void CopyEngine::expect(const CopyDescription &copy, std::size_t registerIndex)
{
    std::lock_guard lock(m_mutex);
    SharedCopy *shared = nullptr;
    for (auto &s : m_copies)
        if (s->copy == &copy && !s->started)
            shared = s.get();
    if (!shared)
        shared = &addCopy(copy);
    shared->expected[registerIndex] = true;
}

CopyEngine::SharedCopy &CopyEngine::addCopy(const CopyDescription &copy)
{
    auto s = std::make_unique<SharedCopy>();
    s->copy = &copy;
    s->expected.assign(m_registers, false);
    s->done.assign(m_registers, false);
    m_copies.push_back(std::move(s));
    return *m_copies.back();
}

void CopyEngine::skip(const CopyDescription &copy, std::size_t registerIndex)
{
    std::lock_guard lock(m_mutex);
    for (auto &shared : m_copies) {
        if (shared->copy != &copy || !shared->expected[registerIndex] || shared->done[registerIndex])
            continue;
        shared->done[registerIndex] = true;
        for (auto &feed : shared->feeds)
            feed->leave(registerIndex);
    }
}

// The copy of this register: the shared one it was expected for, or else (a box ticked after
// the run began) one of its own, the central read again for it alone. Started on first use.
CopyEngine::SharedCopy &CopyEngine::join(const CopyDescription &copy, std::size_t registerIndex)
{
    SharedCopy *shared = nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (auto &s : m_copies)
            if (s->copy == &copy && s->expected[registerIndex] && !s->done[registerIndex])
                shared = s.get();
        if (!shared) {
            shared = &addCopy(copy);
            shared->expected[registerIndex] = true;
        }
        shared->done[registerIndex] = true;
        if (!shared->started) {
            shared->started = true;
            for (std::size_t t = 0; t < copy.tables.size(); ++t) {
                shared->feeds.push_back(std::make_unique<PageFeed>(m_registers, kPagesAhead, !m_options.changes));
                // Before its start, a register done with the copy is one that skipped it.
                for (std::size_t i = 0; i < m_registers; ++i)
                    if (!shared->expected[i] || (shared->done[i] && i != registerIndex))
                        shared->feeds.back()->leave(i);
            }
            shared->connection = std::make_unique<mysql::Connection>();
        }
    }
    std::call_once(shared->startOnce, [&] { start(*shared); });
    return *shared;
}

void CopyEngine::start(SharedCopy &copyShared)
{
    SharedCopy *shared = &copyShared;
    const CopyDescription &copy = *shared->copy;
    try {
        shared->connection->open(m_central.params());
        askForPortugueseMessages(*shared->connection);
        if (copy.prepareCentral)
            copy.prepareCentral(*shared->connection);
        // One snapshot of the central tables for the whole copy, so pages and counts agree even
        // while the store keeps working, and every register gets the same rows. Only
        // REPEATABLE READ keeps a snapshot across statements; a server whose default is READ
        // COMMITTED would otherwise show each page the latest rows.
        shared->connection->exec("set transaction isolation level repeatable read");
        shared->connection->exec("start transaction with consistent snapshot");
    } catch (const std::exception &e) {
        shared->startError = centralError(e.what());
        for (auto &feed : shared->feeds)
            feed->finish(std::make_exception_ptr(CopyError(shared->startError)));
        return;
    }
    shared->central.reset(new CentralSide{*shared->connection, m_central.params().host, {}, {}, {}});
    shared->reader = std::thread([this, shared, &copy] {
        std::size_t t = 0;
        try {
            for (; t < copy.tables.size(); ++t) {
                readTable(*shared->connection, shared->central->mutex, copy.tables[t], *shared->feeds[t]);
                shared->feeds[t]->finish(nullptr);
            }
        } catch (const std::exception &e) {
            // Every register waiting on this table or a later one learns why, and that the
            // central, not the register, failed.
            const auto error = std::make_exception_ptr(CopyError(centralError(e.what())));
            for (; t < copy.tables.size(); ++t)
                shared->feeds[t]->finish(error);
        }
    });
}

void CopyEngine::run(const CopyDescription &copy, std::size_t index, CopyTarget &target)
{
    target.failed = false;
    target.failure = {};
    target.result = {};
    StopGuard guard;
    {
        std::lock_guard lock(m_mutex);
        m_guards[index].target = &target;
        m_guards[index].guard = &guard;
    }
    const auto unwatch = qScopeGuard([&] {
        std::lock_guard lock(m_mutex);
        m_guards[index].target = nullptr;
        m_guards[index].guard = nullptr;
    });
    const std::string *firstTable = copy.tables.empty() ? nullptr : &copy.tables.front().table;
    SharedCopy &shared = join(copy, index);
    if (!shared.startError.empty()) {
        target.failed = true;
        target.failure = failureOf(copy, {}, firstTable, false, shared.startError);
        return;
    }
    std::vector<std::unique_ptr<PageFeed>> &feeds = shared.feeds;
    CentralSide &central = *shared.central;

    mysql::Connection &connection = *target.connection;
    std::vector<TablePrep> prepared(copy.tables.size());
    const std::string *current = firstTable;
    bool inTransaction = false;
    bool committing = false;
    bool holdsSlot = false;
    std::string idleBefore;
    std::size_t feedsLeft = 0;
    const std::function<void()> stopCheck = [&target] { checkCancel(target); };
    try {
        prepareRegister(connection, copy, prepared, current, m_options);
        for (std::size_t t = 0; t < copy.tables.size(); ++t) {
            TablePrep &prep = prepared[t];
            if (prep.changes) {
                current = &copy.tables[t].table;
                if (std::optional<std::string> whole = planChanges(connection, central, copy.tables[t], prep)) {
                    prep.changes = false;
                    prep.wholeWhy = *whole;
                }
            }
            if (!prep.changes)
                feeds[t]->want();
        }
        // The register's tables are held only while this register writes: the wait for a
        // turn among several registers comes before anything is locked.
        while (!m_writers.try_acquire_for(std::chrono::milliseconds(50)))
            checkCancel(target);
        holdsSlot = true;
        checkCancel(target);
        // Should we fall silent with the tables held (a paused process, a sleeping laptop,
        // a lost network), the register's server ends the session and rolls back by itself.
        // (wait_timeout between our statements, net_read_timeout inside one.)
        {
            mysql::Result r = connection.query("select @@session.wait_timeout, @@session.net_read_timeout");
            if (r.next())
                idleBefore = "wait_timeout = " + std::string(r.value(0)) + ", net_read_timeout = "
                    + std::string(r.value(1));
        }
        const std::string idle = std::to_string(std::max(1, m_options.registerIdleSeconds));
        connection.exec("set session wait_timeout = " + idle + ", net_read_timeout = " + idle);
        // The register keeps serving its old rows until the commit; a failure leaves them.
        emptyTables(connection, copy, prepared, target, current, inTransaction);
        for (std::size_t t = 0; t < copy.tables.size(); ++t) {
            const TableCopy &table = copy.tables[t];
            TablePrep &prep = prepared[t];
            current = &table.table;
            feedsLeft = t;
            if (m_options.changes) {
                std::optional<std::string> whole;
                if (prep.changes) {
                    whole = rewriteChanges(connection, central, table, prep, target);
                    if (!whole) {
                        feeds[t]->leave(index);
                        continue;
                    }
                    // Nothing was changed yet, and every row is ours already.
                    removeRows(connection, "delete from " + quoted(table.table));
                } else {
                    whole = prep.wholeWhy;
                }
                target.events->copyingWhole(fromStd("tabela " + table.table + " copiada por inteiro: " + *whole));
            }
            const long long total = feeds[t]->total(stopCheck);
            target.events->tableStarted(table, int(total));
            int copied = 0;
            Page page;
            while (feeds[t]->next(index, page, stopCheck)) {
                checkCancel(target);
                convertRows(page, table, prep);
                prep.insert->insert(prep.rows);
                copied += int(page.take);
                target.result.rows += page.take;
                target.result.written += page.take;
                target.events->rowsWritten(copied, page.label);
            }
            feeds[t]->leave(index);
        }
        feedsLeft = copy.tables.size();
        moveStaged(connection, copy, prepared, target, current, false);
        {
            std::lock_guard g(guard.mutex);
            checkCancel(target);
            if (guard.interrupted)
                throw CopyError(kInterrupted);
            guard.committing = true;
            committing = true;
        }
        connection.exec("commit");
        committing = false;
        inTransaction = false;
        for (TablePrep &prep : prepared)
            prep.updated = prep.updated || !prep.staged;
        // TRUNCATE commits whatever is open, so the tables it empties come last.
        moveStaged(connection, copy, prepared, target, current, true);
        try { connection.exec("set session " + idleBefore); } catch (...) {}
    } catch (const std::exception &e) {
        // Whatever went wrong, undo what the register has not committed. A lost connection
        // rolls back on the server's side anyway.
        if (inTransaction && !committing) {
            try { connection.exec("rollback"); } catch (...) {}
        }
        if (!idleBefore.empty())
            try { connection.exec("set session " + idleBefore); } catch (...) {}
        for (std::size_t t = feedsLeft; t < feeds.size(); ++t)
            feeds[t]->leave(index);
        target.failed = true;
        target.failure = failureOf(copy, prepared, current, committing,
                                   cancelled(target) && !committing ? kInterrupted : e.what());
    }
    if (holdsSlot)
        m_writers.release();
}

} // namespace update
