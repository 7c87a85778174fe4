#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A thin RAII layer over MariaDB Connector/C: connections, text-protocol results that keep
// each field's type, and prepared array inserts. Everything failing throws mysql::Error with
// the server's or the client library's own text.
namespace mysql {

class Error : public std::runtime_error
{
public:
    Error(const std::string &message, unsigned code = 0, std::string sqlState = {})
        : std::runtime_error(message), m_code(code), m_sqlState(std::move(sqlState)) {}
    unsigned code() const { return m_code; }
    const std::string &sqlState() const { return m_sqlState; }

private:
    unsigned m_code;
    std::string m_sqlState;
};

struct ConnectionParams
{
    std::string host;
    unsigned port = 3306;
    std::string user;
    std::string password;
    std::string database;
    std::string charset = "utf8mb4";
    unsigned connectTimeoutSeconds = 5;
    unsigned readTimeoutSeconds = 120;
    unsigned writeTimeoutSeconds = 120;
};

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

// A result set read through the text protocol. Stored results hold every row in memory and
// know their row count; streamed ones fetch row by row and keep the connection busy until read.
class Result
{
public:
    Result() = default;
    Result(MYSQL_RES *res, MYSQL *connection, bool streamed);
    Result(Result &&) noexcept = default;
    Result &operator=(Result &&) noexcept = default;

    bool valid() const { return bool(m_res); }
    std::uint64_t rowCount() const; // stored results only
    std::size_t fieldCount() const { return m_fields.size(); }
    const Field &field(std::size_t i) const { return m_fields[i]; }
    int fieldIndex(std::string_view name) const { return findField(m_fields, name); }
    const std::vector<Field> &fields() const { return m_fields; }

    // Moves to the next row; false at the end (and throws if a streamed read failed).
    bool next();
    // Stored results only: the next call of next() reads row `row` (from 0).
    void seek(std::uint64_t row);
    bool isNull(std::size_t column) const { return m_row[column] == nullptr; }
    std::string_view value(std::size_t column) const
    {
        return m_row[column] ? std::string_view(m_row[column], m_lengths[column]) : std::string_view();
    }

private:
    struct Free { void operator()(MYSQL_RES *r) const { mysql_free_result(r); } };
    std::unique_ptr<MYSQL_RES, Free> m_res;
    MYSQL *m_connection = nullptr;
    bool m_streamed = false;
    std::vector<Field> m_fields;
    MYSQL_ROW m_row = nullptr;
    unsigned long *m_lengths = nullptr;
};

// Rows read out of a result and kept: what a page or a small table looks like once it no
// longer needs its connection, so several writers can share it.
class RowSet
{
public:
    RowSet() = default;
    // Takes every row the result still holds.
    explicit RowSet(Result &result);

    std::size_t rows() const { return m_fields.empty() ? 0 : m_spans.size() / m_fields.size(); }
    std::size_t fieldCount() const { return m_fields.size(); }
    const Field &field(std::size_t i) const { return m_fields[i]; }
    int fieldIndex(std::string_view name) const { return findField(m_fields, name); }
    bool isNull(std::size_t row, std::size_t column) const
    {
        return m_spans[row * m_fields.size() + column].length == kNull;
    }
    std::string_view value(std::size_t row, std::size_t column) const
    {
        const Span &s = m_spans[row * m_fields.size() + column];
        return s.length == kNull ? std::string_view() : std::string_view(m_arena.data() + s.offset, s.length);
    }

private:
    static constexpr std::uint32_t kNull = 0xFFFFFFFFu;
    struct Span { std::uint32_t offset; std::uint32_t length; };
    std::vector<Field> m_fields;
    std::string m_arena;
    std::vector<Span> m_spans;
};

class Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void open(const ConnectionParams &params);
    void close();
    bool isOpen() const { return m_open; }
    const ConnectionParams &params() const { return m_params; }

    void exec(std::string_view sql);
    Result query(std::string_view sql);   // stored
    Result stream(std::string_view sql);  // streamed
    // The first field of the first row as text; empty when there is no row or it is NULL.
    std::string scalar(std::string_view sql);

    // Ends whatever the connection is doing, from any thread: its socket is shut down, so a
    // read or write blocked on a silent server returns at once as a lost connection, and the
    // server rolls back what was not committed. The connection is unusable afterwards.
    void interrupt();

    // True when the server takes a whole parameter array in one bulk execution (MariaDB).
    bool supportsBulk() const;
    // Something that tells two servers apart once connected, whatever address reached them.
    std::string serverIdentity();
    std::uint64_t maxAllowedPacket();

    MYSQL *handle() { return m_mysql; }
    [[noreturn]] void fail(std::string_view context) const;

private:
    Result run(std::string_view sql, bool streamed);

    MYSQL *m_mysql = nullptr;
    bool m_open = false;
    ConnectionParams m_params;
    std::uint64_t m_maxPacket = 0;
    // The socket as interrupt() sees it: cleared before the handle is closed, so another
    // thread never shuts down a descriptor that has been reused.
    std::mutex m_socketMutex;
    my_socket m_socket = kNoSocket;
    static constexpr my_socket kNoSocket = my_socket(-1);
};

// Values of many rows, all as text, column after column of one row after another. The texts
// live in one arena so a page of a thousand rows costs a handful of allocations.
class TextRows
{
public:
    explicit TextRows(std::size_t columns = 0) : m_columns(columns) {}
    void reset(std::size_t columns) { m_columns = columns; clear(); }
    void clear() { m_arena.clear(); m_spans.clear(); }
    std::size_t columns() const { return m_columns; }
    std::size_t rows() const { return m_columns ? m_spans.size() / m_columns : 0; }
    // The next value of the row being filled; rows fill column by column.
    std::string &arena() { return m_arena; }
    // Call after appending a value's bytes to arena() directly, starting at offset `start`.
    void addAppended(std::size_t start) { m_spans.push_back({start, m_arena.size() - start}); }
    std::string_view value(std::size_t row, std::size_t column) const
    {
        const Span &s = m_spans[row * m_columns + column];
        return std::string_view(m_arena.data() + s.offset, s.length);
    }

private:
    struct Span { std::size_t offset; std::size_t length; };
    std::size_t m_columns;
    std::string m_arena;
    std::vector<Span> m_spans;
};

// A prepared INSERT that writes many rows per execution: one bulk execution of a parameter
// array where the server offers it (MariaDB), otherwise multi-row VALUES statements. Either way
// the rows are split under the 65,535-placeholder and packet limits.
class BulkInsert
{
public:
    enum class Mode { Automatic, MultiRow };

    BulkInsert(Connection &connection, std::string table, std::vector<std::string> columns,
               Mode mode = Mode::Automatic);
    ~BulkInsert();
    BulkInsert(const BulkInsert &) = delete;
    BulkInsert &operator=(const BulkInsert &) = delete;

    // Where the register's server is not in strict mode, a value its column cannot hold is
    // stored clipped with a warning rather than refused. With this set, such a warning fails
    // the insert like an error; the codes listed (a column the insert does not name taking the
    // server's own default, say) are let through.
    void setWarningsAreErrors(std::vector<unsigned> allowedCodes);

    // Writes rows [first, first + count) of `rows`; all or an exception.
    void insert(const TextRows &rows, std::size_t first, std::size_t count);
    void insert(const TextRows &rows) { insert(rows, 0, rows.rows()); }

private:
    void executeBulk(const TextRows &rows, std::size_t first, std::size_t count);
    void executeMultiRow(const TextRows &rows, std::size_t first, std::size_t count);
    MYSQL_STMT *prepared(std::size_t rowsPerStatement);
    [[noreturn]] void failStatement(MYSQL_STMT *stmt) const;
    void checkWarnings(MYSQL_STMT *stmt);

    Connection &m_connection;
    std::string m_table;
    std::vector<std::string> m_columns;
    bool m_bulk;
    std::size_t m_packetBudget;
    bool m_warningsAreErrors = false;
    std::vector<unsigned> m_allowedWarnings;
    // Prepared statements by rows per statement (bulk mode uses the single-row one).
    std::vector<std::pair<std::size_t, MYSQL_STMT *>> m_statements;
    std::vector<MYSQL_BIND> m_binds;
    std::vector<char *> m_pointers;
    std::vector<unsigned long> m_lengths;
};

} // namespace mysql
