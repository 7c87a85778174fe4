#include "update/CopyEngine.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace update {

namespace {

using RowsPtr = std::shared_ptr<const mysql::RowSet>;

std::string quoted(const std::string &name)
{
    return "`" + name + "`";
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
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
    PageFeed(std::size_t consumers, std::size_t ahead) : m_cursor(consumers, 0), m_active(consumers, true), m_ahead(ahead) {}

    void setTotal(long long total)
    {
        std::lock_guard lock(m_mutex);
        m_total = total;
        m_hasTotal = true;
        m_changed.notify_all();
    }
    // False when no register is left to write anything.
    bool waitForRoom()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return activeCount() == 0 || m_base + m_pages.size() < minCursor() + m_ahead; });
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

    long long total()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_hasTotal || m_finished; });
        if (!m_hasTotal && m_error)
            std::rethrow_exception(m_error);
        return m_total;
    }
    // False at the end of the table; rethrows the reader's failure.
    bool next(std::size_t consumer, Page &page)
    {
        std::unique_lock lock(m_mutex);
        const std::size_t wanted = m_cursor[consumer];
        m_changed.wait(lock, [&] { return wanted < m_base + m_pages.size() || m_finished; });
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
    std::size_t activeCount() const { return std::size_t(std::count(m_active.begin(), m_active.end(), true)); }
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
    long long m_total = 0;
    bool m_hasTotal = false;
    bool m_finished = false;
    std::exception_ptr m_error;
};

// What one register needs for one table.
struct TablePrep
{
    std::vector<Target> targets;
    bool transactional = true;
    std::string engine;
    std::unique_ptr<mysql::BulkInsert> insert;
    mysql::TextRows rows;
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
                                prep.targets[c]);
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

// Reads one table's pages into the feed.
void readTable(mysql::Connection &central, const TableCopy &table, PageFeed &feed)
{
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
            alongPrimary = sameName(index.value(std::size_t(column)), table.keyField);
    }

    std::shared_ptr<const SourceLayout> layout;
    long long last = 0;
    bool inclusive = false;
    std::size_t delivered = 0;
    for (long long pageNumber = 0; pageNumber < n; ++pageNumber) {
        if (!feed.waitForRoom())
            return;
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

void checkCancel(const CopyTarget &target)
{
    if (target.cancel && target.cancel->load())
        throw CopyError("atualização interrompida pelo operador");
}

std::string failureMessage(const CopyDescription &copy, const std::vector<TablePrep> &prepared,
                           const std::string *current, bool began, bool committing, const std::string &what)
{
    std::string tables;
    std::vector<std::string> partial;
    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        tables += (t ? " e " : "") + copy.tables[t].table;
        if (t < prepared.size() && !prepared[t].transactional)
            partial.push_back(copy.tables[t].table + " (" + prepared[t].engine + ")");
    }
    std::string message = "Erro ao copiar a tabela " + (current ? *current : tables) + ": " + what;
    if (committing) {
        message += copy.tables.size() > 1
            ? "\nA conexão caiu durante a confirmação: confira se as tabelas " + tables + " do caixa foram atualizadas."
            : "\nA conexão caiu durante a confirmação: confira se a tabela " + tables + " do caixa foi atualizada.";
    } else if (!began || partial.empty()) {
        message += copy.tables.size() > 1 ? "\nAs tabelas " + tables + " do caixa ficaram como estavam."
                                          : "\nA tabela " + tables + " do caixa ficou como estava.";
    } else {
        message += "\nNão foi possível desfazer: ";
        for (std::size_t i = 0; i < partial.size(); ++i)
            message += (i ? ", " : "") + partial[i];
        message += " não é transacional e ficou com o que foi copiado até o erro.";
    }
    return message;
}

} // namespace

std::string CopyEngine::centralError(const std::string &what) const
{
    return "banco de dados central " + m_central.params().host + ": " + what;
}

CopyEngine::CopyEngine(mysql::Connection &central, EngineOptions options, int parallelWrites)
    : m_central(central), m_options(options), m_parallelWrites(std::max(1, parallelWrites))
{
}

CopyResult CopyEngine::run(const CopyDescription &copy, mysql::Connection &target, ProgressSink &progress,
                           const std::atomic_bool *cancel)
{
    CopyTarget one;
    one.connection = &target;
    one.progress = &progress;
    one.cancel = cancel;
    run(copy, {&one});
    if (one.failed)
        throw CopyError(one.error);
    return one.result;
}

void CopyEngine::run(const CopyDescription &copy, const std::vector<CopyTarget *> &targets)
{
    for (CopyTarget *target : targets) {
        target->failed = false;
        target->error.clear();
        target->result = {};
    }
    if (targets.empty())
        return;

    const std::string *firstTable = copy.tables.empty() ? nullptr : &copy.tables.front().table;
    try {
        if (copy.prepareCentral)
            copy.prepareCentral(m_central);
        // One snapshot of the central tables for the whole copy, so pages and counts agree even
        // while the store keeps working, and every register gets the same rows.
        m_central.exec("start transaction with consistent snapshot");
    } catch (const std::exception &e) {
        for (CopyTarget *target : targets) {
            target->failed = true;
            target->error = failureMessage(copy, {}, firstTable, false, false, centralError(e.what()));
        }
        return;
    }

    std::vector<std::unique_ptr<PageFeed>> feeds;
    for (std::size_t t = 0; t < copy.tables.size(); ++t)
        feeds.push_back(std::make_unique<PageFeed>(targets.size(), kPagesAhead));

    std::thread reader([&] {
        std::size_t t = 0;
        try {
            for (; t < copy.tables.size(); ++t) {
                readTable(m_central, copy.tables[t], *feeds[t]);
                feeds[t]->finish(nullptr);
            }
        } catch (const std::exception &e) {
            // Every register waiting on this table or a later one learns why, and that the
            // central, not the register, failed.
            const auto error = std::make_exception_ptr(CopyError(centralError(e.what())));
            for (; t < copy.tables.size(); ++t)
                feeds[t]->finish(error);
        }
    });

    std::counting_semaphore<1024> writers(std::min(m_parallelWrites, 1024));
    auto write = [&](std::size_t index) {
        CopyTarget &target = *targets[index];
        mysql::Connection &connection = *target.connection;
        std::vector<TablePrep> prepared(copy.tables.size());
        const std::string *current = firstTable;
        bool began = false;
        bool committing = false;
        std::size_t feedsLeft = 0;
        try {
            // Whatever the register's server is set to, a value its column cannot hold must be
            // an error, never a '?' or a clipped number in the register's table.
            connection.exec("set session sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), "
                            "'STRICT_ALL_TABLES')");
            // Learn the register's columns once per copy: their types decide how text travels.
            for (std::size_t t = 0; t < copy.tables.size(); ++t) {
                const TableCopy &table = copy.tables[t];
                current = &table.table;
                mysql::Result shape = connection.query("select * from " + quoted(table.table) + " limit 0");
                for (const ColumnSpec &column : table.columns) {
                    const int i = shape.fieldIndex(column.target);
                    if (i < 0)
                        throw CopyError("a tabela " + table.table + " do caixa não tem a coluna " + column.target);
                    prepared[t].targets.push_back(targetOf(shape.field(std::size_t(i)).fieldClass));
                }
                mysql::Result engine = connection.query(
                    "select engine from information_schema.tables where table_schema = database() and table_name = '"
                    + table.table + "'");
                if (engine.next()) {
                    prepared[t].engine = std::string(engine.value(0));
                    const std::string &e = prepared[t].engine;
                    prepared[t].transactional = sameName(e, "InnoDB") || sameName(e, "XtraDB")
                        || sameName(e, "RocksDB") || sameName(e, "TokuDB") || sameName(e, "ndbcluster");
                }
                std::vector<std::string> names;
                for (const ColumnSpec &column : table.columns)
                    names.push_back(column.target);
                prepared[t].insert = std::make_unique<mysql::BulkInsert>(
                    connection, table.table, std::move(names),
                    m_options.forceMultiRow ? mysql::BulkInsert::Mode::MultiRow : mysql::BulkInsert::Mode::Automatic);
            }
            // The register keeps serving its old rows until the commit; a failure leaves them.
            connection.exec("start transaction");
            began = true;
            for (const TableCopy &table : copy.tables) {
                current = &table.table;
                connection.exec("delete from " + quoted(table.table));
            }
            for (std::size_t t = 0; t < copy.tables.size(); ++t) {
                const TableCopy &table = copy.tables[t];
                TablePrep &prep = prepared[t];
                current = &table.table;
                feedsLeft = t;
                const long long total = feeds[t]->total();
                if (table.setsBarMinimum)
                    target.progress->setMinimum(0);
                target.progress->setMaximum(int(total));
                int copied = 0;
                Page page;
                while (feeds[t]->next(index, page)) {
                    checkCancel(target);
                    convertRows(page, table, prep);
                    {
                        writers.acquire();
                        struct Release { std::counting_semaphore<1024> &s; ~Release() { s.release(); } } release{writers};
                        prep.insert->insert(prep.rows);
                    }
                    copied += int(page.take);
                    target.result.rows += page.take;
                    target.progress->setLabel(page.label);
                    target.progress->setValue(copied);
                }
                feeds[t]->leave(index);
            }
            feedsLeft = copy.tables.size();
            checkCancel(target);
            committing = true;
            connection.exec("commit");
            committing = false;
        } catch (const std::exception &e) {
            // Whatever went wrong, undo what the register has not committed. A lost connection
            // rolls back on the server's side anyway.
            if (began && !committing) {
                try { connection.exec("rollback"); } catch (...) {}
            }
            for (std::size_t t = feedsLeft; t < feeds.size(); ++t)
                feeds[t]->leave(index);
            target.failed = true;
            target.error = failureMessage(copy, prepared, current, began, committing, e.what());
        }
    };

    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < targets.size(); ++i)
        threads.emplace_back(write, i);
    write(0);
    for (std::thread &thread : threads)
        thread.join();
    reader.join();
    try { m_central.exec("commit"); } catch (...) {}
}

} // namespace update
