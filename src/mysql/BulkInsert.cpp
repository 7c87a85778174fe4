/*
 * Turns ranges of PackedRows into prepared INSERT executions. insert cuts the range into chunks
 * under the packet budget and, in multi-row mode, under the placeholder limit. It hands each chunk
 * to executeBulk, which runs a single-row statement with a parameter array, or to executeMultiRow,
 * which builds one statement with a tuple per row. prepared caches statements by row count, at
 * most two at a time. After each execution, checkWarnings can turn server warnings into an Error.
 */
#include "mysql/BulkInsert.h"

#include <algorithm>
#include <cstring>

namespace mysql {

namespace {

// Packet budget for one execution: well under the server's limit, and never so large that a
// single statement holds the register's tables for long.
constexpr std::size_t kMaxPacketBudget = 8u << 20;
// The most ? markers one prepared statement may hold; only multi-row statements count against it.
constexpr std::size_t kMaxPlaceholders = 65535;
// Per value, what the wire adds to its bytes (length prefix, type, indicator).
constexpr std::size_t kValueOverhead = 10;

} // namespace

BulkInsert::BulkInsert(Connection &connection, std::string table, std::vector<std::string> columns, Mode mode)
    : m_connection(connection), m_table(std::move(table)), m_columns(std::move(columns))
{
    // Mode::MultiRow forces multi-row statements even where the server offers bulk execution.
    m_bulk = mode == Mode::Automatic && connection.supportsBulk();
    // Three quarters of max_allowed_packet, capped at 8 MiB: a 4 MiB server gives 3 MiB, and a 64
    // MiB server gives 8 MiB rather than 48.
    m_packetBudget = std::min<std::size_t>(connection.maxAllowedPacket() * 3 / 4, kMaxPacketBudget);
}

BulkInsert::~BulkInsert()
{
    // Closes each statement still cached; evicted ones were closed when they were evicted.
    for (auto &entry : m_statements)
        mysql_stmt_close(entry.second);
}

void BulkInsert::setWarningsAreErrors(std::vector<unsigned> allowedCodes)
{
    m_warningsAreErrors = true;
    m_allowedWarnings = std::move(allowedCodes);
}

void BulkInsert::checkWarnings(MYSQL_STMT *stmt)
{
    if (!m_warningsAreErrors || mysql_stmt_warning_count(stmt) == 0)
        return;
    // Runs on the same connection, so it must follow right after the execution whose warnings it
    // reads. Column 1 is the code and column 2 the message.
    Result warnings = m_connection.query("show warnings");
    while (warnings.next()) {
        unsigned code = 0;
        const std::string_view codeText = warnings.value(1);
        // The code text is read as decimal digits, "1265" giving 1265.
        for (char ch : codeText)
            code = code * 10 + unsigned(ch - '0');
        // Allowed codes are skipped; the first other warning throws, and any later ones go
        // unreported.
        if (std::find(m_allowedWarnings.begin(), m_allowedWarnings.end(), code) != m_allowedWarnings.end())
            continue;
        throw Error(std::string(warnings.value(2)), code);
    }
}

void BulkInsert::failStatement(MYSQL_STMT *stmt) const
{
    const unsigned code = mysql_stmt_errno(stmt);
    throw Error(std::string(mysql_stmt_error(stmt)), code, mysql_stmt_sqlstate(stmt));
}

MYSQL_STMT *BulkInsert::prepared(std::size_t rowsPerStatement)
{
    for (auto &entry : m_statements)
        if (entry.first == rowsPerStatement)
            return entry.second;
    // For columns a, b and 2 rows this builds "insert into t (a,b) values (?,?),(?,?)".
    std::string sql = "insert into " + m_table + " (";
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        sql += (c ? "," : "") + m_columns[c];
    sql += ") values ";
    std::string tuple = "(";
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        tuple += c ? ",?" : "?";
    tuple += ")";
    for (std::size_t r = 0; r < rowsPerStatement; ++r)
        sql += (r ? "," : "") + tuple;
    MYSQL_STMT *stmt = mysql_stmt_init(m_connection.handle());
    if (!stmt)
        m_connection.fail("mysql_stmt_init");
    // The handle is closed before the annotated error is thrown, so a failed prepare adds nothing
    // to the cache.
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
        Error error = statementError(Error(mysql_stmt_error(stmt), mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt)),
                                     sql, m_connection.params().database);
        mysql_stmt_close(stmt);
        throw error;
    }
    // Keep at most a full-size statement and one for a remainder.
    if (m_statements.size() >= 2) {
        // With two already cached, the last-added one is replaced and the first kept: sizes 500,
        // 37, then 12 leave 500 and 12.
        mysql_stmt_close(m_statements.back().second);
        m_statements.pop_back();
    }
    m_statements.emplace_back(rowsPerStatement, stmt);
    return stmt;
}

void BulkInsert::insert(const PackedRows &rows, std::size_t first, std::size_t count)
{
    const std::size_t columns = m_columns.size();
    // Multi-row statements hold rows × columns markers. With 12 columns that is at most 5461 rows
    // (65532 markers), and at least one row even for a very wide table.
    const std::size_t maxRowsByPlaceholders = m_bulk ? SIZE_MAX : std::max<std::size_t>(1, kMaxPlaceholders / columns);
    std::size_t row = first;
    const std::size_t end = first + count;
    while (row < end) {
        // Grow the chunk while it fits the packet budget; a single row always goes.
        std::size_t bytes = 0, n = 0;
        while (row + n < end && n < maxRowsByPlaceholders) {
            std::size_t rowBytes = 0;
            for (std::size_t c = 0; c < columns; ++c)
                rowBytes += rows.value(row + n, c).size() + kValueOverhead;
            // A chunk's first row is taken even when it alone exceeds the budget, so the loop
            // always advances; a count of 0 executes nothing.
            if (n > 0 && bytes + rowBytes > m_packetBudget)
                break;
            bytes += rowBytes;
            ++n;
        }
        if (m_bulk)
            executeBulk(rows, row, n);
        else
            executeMultiRow(rows, row, n);
        row += n;
    }
}

void BulkInsert::executeBulk(const PackedRows &rows, std::size_t first, std::size_t count)
{
    const std::size_t columns = m_columns.size();
    // Bulk execution always reuses the one-row statement, with the chunk's row count passed as the
    // array size.
    MYSQL_STMT *stmt = prepared(1);
    m_pointers.resize(columns * count);
    m_lengths.resize(columns * count);
    // Column-wise arrays: for column c, element r of pointers/lengths is row r's value.
    for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t r = 0; r < count; ++r) {
            const std::string_view v = rows.value(first + r, c);
            // The binds point into the rows' own storage, so rows must stay alive and unchanged
            // until execute returns.
            m_pointers[c * count + r] = const_cast<char *>(v.data());
            m_lengths[c * count + r] = v.size();
        }
    m_binds.assign(columns, MYSQL_BIND{});
    for (std::size_t c = 0; c < columns; ++c) {
        m_binds[c].buffer_type = MYSQL_TYPE_STRING;
        // Each column's bind points at that column's slice of both arrays: with 3 rows, column 1
        // starts at element 3.
        m_binds[c].buffer = &m_pointers[c * count];
        m_binds[c].length = &m_lengths[c * count];
    }
    unsigned int arraySize = static_cast<unsigned int>(count);
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &arraySize) || mysql_stmt_bind_param(stmt, m_binds.data())
        || mysql_stmt_execute(stmt))
        failStatement(stmt);
    checkWarnings(stmt);
}

void BulkInsert::executeMultiRow(const PackedRows &rows, std::size_t first, std::size_t count)
{
    const std::size_t columns = m_columns.size();
    // Each distinct chunk size needs its own prepared statement, which the two-entry cache of
    // prepared keeps in check.
    MYSQL_STMT *stmt = prepared(count);
    m_lengths.resize(columns * count);
    m_binds.assign(columns * count, MYSQL_BIND{});
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view v = rows.value(first + r, c);
            // Row-major order matches the markers' order in the VALUES list: row r, column c is
            // marker r × columns + c.
            MYSQL_BIND &b = m_binds[r * columns + c];
            m_lengths[r * columns + c] = v.size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char *>(v.data());
            b.buffer_length = v.size();
            b.length = &m_lengths[r * columns + c];
        }
    if (mysql_stmt_bind_param(stmt, m_binds.data()) || mysql_stmt_execute(stmt))
        failStatement(stmt);
    checkWarnings(stmt);
}

} // namespace mysql
