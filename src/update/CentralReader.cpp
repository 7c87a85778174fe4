#include "update/CentralReader.h"

#include "update/Connections.h"
#include "update/EngineParts.h"

#include <algorithm>
#include <climits>

namespace update::engine {

namespace {

long long keyOf(const mysql::RowSet &rows, std::size_t row, int keyIndex)
{
    return readInteger(rows.value(row, std::size_t(keyIndex)), rows.isNull(row, std::size_t(keyIndex)));
}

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

} // namespace

std::string centralError(const std::string &host, const std::string &what)
{
    return "banco de dados central " + host + ": " + what;
}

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


void openSnapshot(mysql::Connection &connection, const mysql::ConnectionParams &central, const CopyDescription &copy)
{
    openInPortuguese(connection, central);
    if (copy.prepareCentral)
        copy.prepareCentral(connection);
    // One snapshot of the central tables for the whole copy, so pages and counts agree even
    // while the store keeps working, and every register gets the same rows. Only
    // REPEATABLE READ keeps a snapshot across statements; a server whose default is READ
    // COMMITTED would otherwise show each page the latest rows.
    connection.exec("set transaction isolation level repeatable read");
    connection.exec("start transaction with consistent snapshot");
}

void readCopy(mysql::Connection &central, std::mutex &centralMutex, const CopyDescription &copy,
              const std::vector<std::unique_ptr<PageFeed>> &feeds, const std::string &centralHost)
{
    std::size_t t = 0;
    try {
        for (; t < copy.tables.size(); ++t) {
            readTable(central, centralMutex, copy.tables[t], *feeds[t]);
            feeds[t]->finish(nullptr);
        }
    } catch (const std::exception &e) {
        // Every register waiting on this table or a later one learns why, and that the
        // central, not the register, failed.
        const auto error = std::make_exception_ptr(CopyError(centralError(centralHost, e.what())));
        for (; t < copy.tables.size(); ++t)
            feeds[t]->finish(error);
    }
}

} // namespace update::engine
