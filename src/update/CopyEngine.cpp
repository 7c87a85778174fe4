#include "update/CopyEngine.h"

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <climits>
#include <memory>

namespace update {

struct CopyEngine::Prepared
{
    std::vector<Target> targets;
    std::vector<int> sourceIndex;
    int labelIndex = -1;
    int keyIndex = -1;
    bool resolved = false;
    bool transactional = true;
    std::string engine;
    std::unique_ptr<mysql::BulkInsert> insert;
    mysql::TextRows rows;
};

namespace {

std::string quoted(const std::string &name)
{
    return "`" + name + "`";
}

// Field positions of a central result, looked up once per table.
void resolve(const mysql::Result &result, const TableCopy &table, CopyEngine::Prepared &prepared);

} // namespace

CopyEngine::CopyEngine(mysql::Connection &central, mysql::Connection &target, ProgressSink &progress,
                       const std::atomic_bool *cancel, EngineOptions options)
    : m_central(central), m_target(target), m_progress(progress), m_cancel(cancel), m_options(options)
{
}

void CopyEngine::checkCancel() const
{
    if (m_cancel && m_cancel->load())
        throw CopyError("atualização interrompida pelo operador");
}

namespace {

void resolve(const mysql::Result &result, const TableCopy &table, CopyEngine::Prepared &prepared)
{
    if (prepared.resolved)
        return;
    auto find = [&](const std::string &field) {
        const int index = result.fieldIndex(field);
        if (index < 0)
            throw CopyError("campo '" + field + "' não encontrado na tabela " + table.table + " do banco central");
        return index;
    };
    prepared.sourceIndex.clear();
    for (const ColumnSpec &column : table.columns)
        prepared.sourceIndex.push_back(column.source.empty() ? -1 : find(column.source));
    prepared.labelIndex = find(table.labelField);
    prepared.keyIndex = table.keyField.empty() ? -1 : find(table.keyField);
    prepared.resolved = true;
}

void convertRow(const mysql::Result &result, const TableCopy &table, const CopyEngine::Prepared &prepared,
                mysql::TextRows &out)
{
    std::string &arena = out.arena();
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const ColumnSpec &column = table.columns[c];
        const std::size_t start = arena.size();
        if (column.source.empty()) {
            arena.append(column.constant);
        } else {
            const int i = prepared.sourceIndex[c];
            try {
                appendValue(arena, column.kind, result.value(i), result.isNull(i), result.field(i).fieldClass,
                            prepared.targets[c]);
            } catch (const std::invalid_argument &e) {
                throw CopyError("campo '" + column.source + "' da tabela " + table.table + ": " + e.what());
            }
        }
        out.addAppended(start);
    }
}

QString labelOf(const mysql::Result &result, const TableCopy &table, int labelIndex)
{
    std::string text = table.labelPrefix;
    appendTextForm(text, result.value(labelIndex), result.isNull(labelIndex), result.field(labelIndex).fieldClass);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

CopyResult CopyEngine::run(const CopyDescription &copy)
{
    CopyResult result;
    const std::string *current = copy.tables.empty() ? nullptr : &copy.tables.front().table;
    std::vector<Prepared> prepared(copy.tables.size());
    bool began = false;
    bool committing = false;
    try {
        if (copy.prepareCentral)
            copy.prepareCentral(m_central);

        // Learn the register's columns once per copy: their types decide how text travels.
        for (std::size_t t = 0; t < copy.tables.size(); ++t) {
            const TableCopy &table = copy.tables[t];
            current = &table.table;
            mysql::Result shape = m_target.query("select * from " + quoted(table.table) + " limit 0");
            for (const ColumnSpec &column : table.columns) {
                const int index = shape.fieldIndex(column.target);
                if (index < 0)
                    throw CopyError("a tabela " + table.table + " do caixa não tem a coluna " + column.target);
                prepared[t].targets.push_back(targetOf(shape.field(std::size_t(index)).fieldClass));
            }
            mysql::Result engine = m_target.query(
                "select engine from information_schema.tables where table_schema = database() and table_name = '"
                + table.table + "'");
            if (engine.next()) {
                prepared[t].engine = std::string(engine.value(0));
                std::string lower = prepared[t].engine;
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                prepared[t].transactional = lower == "innodb" || lower == "xtradb" || lower == "rocksdb"
                    || lower == "tokudb" || lower == "ndbcluster";
            }
            std::vector<std::string> names;
            for (const ColumnSpec &column : table.columns)
                names.push_back(column.target);
            prepared[t].insert = std::make_unique<mysql::BulkInsert>(
                m_target, table.table, std::move(names),
                m_options.forceMultiRow ? mysql::BulkInsert::Mode::MultiRow : mysql::BulkInsert::Mode::Automatic);
            prepared[t].rows.reset(table.columns.size());
        }

        // One snapshot of the central tables for the whole copy, so pages and counts agree even
        // while the store keeps working.
        current = copy.tables.empty() ? current : &copy.tables.front().table;
        m_central.exec("start transaction with consistent snapshot, read only");
        // The register keeps serving its old rows until the commit; a failure leaves them.
        m_target.exec("start transaction");
        began = true;
        for (const TableCopy &table : copy.tables) {
            current = &table.table;
            m_target.exec("delete from " + quoted(table.table));
        }
        for (std::size_t t = 0; t < copy.tables.size(); ++t) {
            current = &copy.tables[t].table;
            if (copy.tables[t].paged())
                copyPaged(copy.tables[t], prepared[t], result);
            else
                copyWhole(copy.tables[t], prepared[t], result);
        }
        checkCancel();
        committing = true;
        m_target.exec("commit");
        committing = false;
        m_central.exec("commit");
    } catch (const std::exception &e) {
        // Whatever went wrong, undo what the register has not committed. A lost connection
        // rolls back on the server's side anyway.
        if (began && !committing) {
            try { m_target.exec("rollback"); } catch (...) {}
        }
        try { m_central.exec("rollback"); } catch (...) {}

        std::string tables;
        std::vector<std::string> partial;
        for (std::size_t t = 0; t < copy.tables.size(); ++t) {
            tables += (t ? " e " : "") + copy.tables[t].table;
            if (!prepared[t].transactional)
                partial.push_back(copy.tables[t].table + " (" + prepared[t].engine + ")");
        }
        std::string message = "Erro ao copiar a tabela " + (current ? *current : tables) + ": " + e.what();
        if (committing) {
            message += "\nA conexão caiu durante a confirmação: confira se " + tables + " do caixa foi atualizada.";
        } else if (!began || partial.empty()) {
            message += copy.tables.size() > 1 ? "\nAs tabelas " + tables + " do caixa ficaram como estavam."
                                              : "\nA tabela " + tables + " do caixa ficou como estava.";
        } else {
            message += "\nNão foi possível desfazer: ";
            for (std::size_t i = 0; i < partial.size(); ++i)
                message += (i ? ", " : "") + partial[i];
            message += " não é transacional e ficou com o que foi copiado até o erro.";
        }
        throw CopyError(message);
    }
    return result;
}

void CopyEngine::copyWhole(const TableCopy &table, Prepared &prepared, CopyResult &result)
{
    mysql::Result source = m_central.query(table.sourceSql);
    const std::uint64_t total = source.rowCount();
    if (total > std::uint64_t(INT_MAX))
        throw CopyError("a tabela " + table.table + " tem linhas demais");
    const int n = int(total);
    m_progress.setMinimum(0);
    m_progress.setMaximum(n);
    if (n == 0)
        return;
    resolve(source, table, prepared);
    prepared.rows.clear();
    QString label;
    while (source.next()) {
        convertRow(source, table, prepared, prepared.rows);
        if (prepared.rows.rows() == std::size_t(n))
            label = labelOf(source, table, prepared.labelIndex);
    }
    checkCancel();
    prepared.insert->insert(prepared.rows);
    result.insertExecutions += prepared.insert->executions();
    result.rows += prepared.rows.rows();
    m_progress.setLabel(label);
    m_progress.setValue(n);
}

void CopyEngine::copyPaged(const TableCopy &table, Prepared &prepared, CopyResult &result)
{
    // The count statement sizes the bar and bounds the page loop; its keys also tell whether
    // any key repeats, in which case pages must never end inside a run of equal keys.
    long long n = 0;
    bool repeated = false;
    {
        std::vector<long long> keys;
        mysql::Result count = m_central.stream(table.countSql);
        while (count.next()) {
            ++n;
            const long long key = readInteger(count.value(0), count.isNull(0));
            if (key > 0)
                keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());
        repeated = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }
    if (n > INT_MAX)
        throw CopyError("a tabela " + table.table + " tem linhas demais");
    if (table.setsBarMinimum)
        m_progress.setMinimum(0);
    m_progress.setMaximum(int(n));

    // Left to itself, the optimizer may walk a secondary index (revenda, say) from its start on
    // every page, which makes the copy quadratic in the catalogue's size.
    bool alongPrimary = false;
    {
        mysql::Result index = m_central.query("show index from " + quoted(table.table)
                                              + " where Key_name = 'PRIMARY' and Seq_in_index = 1");
        const int column = index.fieldIndex("Column_name");
        if (column >= 0 && index.next()) {
            std::string name(index.value(std::size_t(column)));
            alongPrimary = name.size() == table.keyField.size()
                && std::equal(name.begin(), name.end(), table.keyField.begin(),
                              [](char a, char b) { return ::tolower(a) == ::tolower(b); });
        }
    }
    // A reader thread fetches and converts page k+1 from the central server while this thread
    // writes page k to the register, on their own connections. The pages reach the register in
    // the same order and with the same rows as one after the other would.
    struct Page
    {
        mysql::TextRows rows;
        std::size_t take = 0;
        QString label;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Page>> ready;   // read, waiting to be written
    std::vector<std::unique_ptr<Page>> spare;  // written, to be filled again
    bool readerDone = false;
    bool stop = false;
    std::exception_ptr readerError;
    constexpr std::size_t kPagesAhead = 2;

    auto reader = [&] {
        try {
            long long last = 0;
            bool inclusive = false;
            std::vector<long long> keys;
            auto keyAt = [&](mysql::Result &rows, std::size_t row) {
                rows.seek(row);
                rows.next();
                return readInteger(rows.value(std::size_t(prepared.keyIndex)),
                                   rows.isNull(std::size_t(prepared.keyIndex)));
            };
            for (long long pageNumber = 0; pageNumber < n; ++pageNumber) {
                std::unique_ptr<Page> page;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || ready.size() < kPagesAhead; });
                    if (stop)
                        break;
                    if (!spare.empty()) {
                        page = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                if (!page)
                    page = std::make_unique<Page>();
                page->rows.reset(table.columns.size());

                int limit = kPageSize;
                mysql::Result rows;
                std::size_t size = 0;
                for (;;) {
                    rows = m_central.query(table.pageSql(last, inclusive, limit, alongPrimary));
                    size = std::size_t(rows.rowCount());
                    if (size == 0)
                        break;
                    resolve(rows, table, prepared);
                    // Where keys repeat, a full page made of one single key is read again,
                    // larger, until it holds that key's last row.
                    if (!repeated || size < std::size_t(limit) || keyAt(rows, 0) != keyAt(rows, size - 1))
                        break;
                    limit *= 2;
                }
                if (size == 0)
                    break;
                rows.seek(0);
                keys.clear();
                while (rows.next()) {
                    const long long key = readInteger(rows.value(std::size_t(prepared.keyIndex)),
                                                      rows.isNull(std::size_t(prepared.keyIndex)));
                    if (!table.keyIs64Bit && (key < INT_MIN || key > INT_MAX))
                        throw CopyError("a chave " + std::to_string(key) + " da tabela " + table.table
                                        + " não cabe em um inteiro de 32 bits");
                    keys.push_back(key);
                    convertRow(rows, table, prepared, page->rows);
                }
                std::size_t take = size;
                if (repeated && size == std::size_t(limit)) {
                    // Leave the last key's rows to the next page, which starts at that key
                    // again, so no row of a repeated key is skipped at a page boundary.
                    const long long boundary = keys.back();
                    while (take > 0 && keys[take - 1] == boundary)
                        --take;
                    page->rows.truncate(take);
                    last = boundary;
                    inclusive = true;
                } else {
                    last = keys.back();
                    inclusive = false;
                }
                page->take = take;
                rows.seek(take - 1);
                rows.next();
                page->label = labelOf(rows, table, prepared.labelIndex);
                std::lock_guard lock(mutex);
                ready.push_back(std::move(page));
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            readerError = std::current_exception();
        }
        std::lock_guard lock(mutex);
        readerDone = true;
        changed.notify_all();
    };

    std::thread readerThread(reader);
    auto stopReader = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        readerThread.join();
    };
    int copied = 0;
    try {
        for (;;) {
            std::unique_ptr<Page> page;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !ready.empty() || readerDone; });
                if (ready.empty()) {
                    if (readerError)
                        std::rethrow_exception(readerError);
                    break;
                }
                page = std::move(ready.front());
                ready.pop_front();
                changed.notify_all();
            }
            checkCancel();
            prepared.insert->insert(page->rows, 0, page->take);
            copied += int(page->take);
            result.rows += page->take;
            m_progress.setLabel(page->label);
            m_progress.setValue(copied);
            std::lock_guard lock(mutex);
            spare.push_back(std::move(page));
        }
    } catch (...) {
        stopReader();
        throw;
    }
    stopReader();
    result.insertExecutions += prepared.insert->executions();
}

} // namespace update
