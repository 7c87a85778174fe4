#include "mysql/Connection.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>

namespace mysql {

namespace {

void libraryInit()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Packet budget for one execution: well under the server's limit, and never so large that a
// single statement holds the register's tables for long.
constexpr std::size_t kMaxPacketBudget = 8u << 20;
constexpr std::size_t kMaxPlaceholders = 65535;
// Per value, what the wire adds to its bytes (length prefix, type, indicator).
constexpr std::size_t kValueOverhead = 10;

} // namespace

FieldClass classify(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT:
        return FieldClass::Integer;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return FieldClass::Decimal;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return FieldClass::Float;
    case MYSQL_TYPE_YEAR:
        return FieldClass::Year;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return FieldClass::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP2:
        return FieldClass::DateTime;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        return FieldClass::Time;
    default:
        return FieldClass::Text;
    }
}

Result::Result(MYSQL_RES *res, MYSQL *connection, bool streamed)
    : m_res(res), m_connection(connection), m_streamed(streamed)
{
    if (!res)
        return;
    const unsigned count = mysql_num_fields(res);
    const MYSQL_FIELD *fields = mysql_fetch_fields(res);
    m_fields.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        m_fields.push_back({std::string(fields[i].name, fields[i].name_length), classify(fields[i]), fields[i].type});
}

std::uint64_t Result::rowCount() const
{
    return m_res ? mysql_num_rows(m_res.get()) : 0;
}

int findField(const std::vector<Field> &fields, std::string_view name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (equalsIgnoringCase(fields[i].name, name))
            return int(i);
    return -1;
}

RowSet::RowSet(Result &result) : m_fields(result.fields())
{
    const std::size_t columns = m_fields.size();
    while (result.next()) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (result.isNull(c)) {
                m_spans.push_back({0, kNull});
                continue;
            }
            const std::string_view v = result.value(c);
            if (m_arena.size() + v.size() >= kNull)
                throw Error("resultado grande demais para a memória de uma página");
            m_spans.push_back({std::uint32_t(m_arena.size()), std::uint32_t(v.size())});
            m_arena.append(v);
        }
    }
}

bool Result::next()
{
    if (!m_res)
        return false;
    m_row = mysql_fetch_row(m_res.get());
    if (!m_row) {
        if (m_streamed && mysql_errno(m_connection))
            throw Error(mysql_error(m_connection), mysql_errno(m_connection), mysql_sqlstate(m_connection));
        return false;
    }
    m_lengths = mysql_fetch_lengths(m_res.get());
    return true;
}

void Result::seek(std::uint64_t row)
{
    if (!m_res || m_streamed)
        return;
    mysql_data_seek(m_res.get(), row);
}

Connection::Connection() { libraryInit(); }

Connection::~Connection() { close(); }

void Connection::open(const ConnectionParams &params)
{
    close();
    // Connector/C takes a host holding ';' or '=' for a list of options (another host, port or
    // user): a host name never has them.
    if (params.host.find_first_of(";=") != std::string::npos)
        throw Error("\"" + params.host.substr(0, 200) + "\" não é um nome ou endereço de servidor");
    m_params = params;
    m_mysql = mysql_init(nullptr);
    if (!m_mysql)
        throw Error("sem memória para uma conexão MySQL");
    unsigned connectTimeout = params.connectTimeoutSeconds;
    unsigned readTimeout = params.readTimeoutSeconds;
    unsigned writeTimeout = params.writeTimeoutSeconds;
    my_bool off = 0;
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m_mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(m_mysql, MYSQL_OPT_RECONNECT, &off);
    mysql_options(m_mysql, MYSQL_OPT_LOCAL_INFILE, &off);
    mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, params.charset.c_str());
    // Always TCP: a register is a server on the network, never this machine's local socket.
    mysql_options(m_mysql, MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(m_mysql, params.host.c_str(), params.user.c_str(), params.password.c_str(),
                            params.database.c_str(), params.port, nullptr, 0)) {
        Error error(mysql_error(m_mysql), mysql_errno(m_mysql), mysql_sqlstate(m_mysql));
        mysql_close(m_mysql);
        m_mysql = nullptr;
        throw error;
    }
    m_open = true;
    m_maxPacket = 0;
    std::lock_guard lock(m_socketMutex);
    m_socket = mysql_get_socket(m_mysql);
}

void Connection::interrupt()
{
    std::lock_guard lock(m_socketMutex);
    if (m_socket == kNoSocket)
        return;
#ifdef _WIN32
    ::shutdown(m_socket, SD_BOTH);
#else
    ::shutdown(m_socket, SHUT_RDWR);
#endif
}

void Connection::close()
{
    {
        std::lock_guard lock(m_socketMutex);
        m_socket = kNoSocket;
    }
    if (m_mysql) {
        mysql_close(m_mysql);
        m_mysql = nullptr;
    }
    m_open = false;
}

void Connection::fail(std::string_view context) const
{
    if (!m_mysql)
        throw Error(std::string(context) + ": sem conexão");
    throw Error(mysql_error(m_mysql), mysql_errno(m_mysql), mysql_sqlstate(m_mysql));
}

void Connection::exec(std::string_view sql)
{
    if (!m_open)
        throw Error("a conexão não está aberta");
    if (mysql_real_query(m_mysql, sql.data(), sql.size()) != 0)
        fail(sql);
    // Drain whatever the statement returned.
    do {
        if (MYSQL_RES *res = mysql_store_result(m_mysql))
            mysql_free_result(res);
        else if (mysql_field_count(m_mysql) != 0)
            fail(sql);
    } while (mysql_next_result(m_mysql) == 0);
    if (mysql_errno(m_mysql))
        fail(sql);
}

Result Connection::run(std::string_view sql, bool streamed)
{
    if (!m_open)
        throw Error("a conexão não está aberta");
    if (mysql_real_query(m_mysql, sql.data(), sql.size()) != 0)
        fail(sql);
    MYSQL_RES *res = streamed ? mysql_use_result(m_mysql) : mysql_store_result(m_mysql);
    // A connection lost while the rows arrive leaves no result and no field count either: only
    // the error tells it from a statement that returns no rows.
    if (!res && (mysql_field_count(m_mysql) != 0 || mysql_errno(m_mysql) != 0))
        fail(sql);
    return Result(res, m_mysql, streamed);
}

Result Connection::query(std::string_view sql)
{
    return run(sql, false);
}

std::string Connection::scalar(std::string_view sql)
{
    Result r = query(sql);
    if (!r.next() || r.fieldCount() == 0 || r.isNull(0))
        return {};
    return std::string(r.value(0));
}

Result Connection::stream(std::string_view sql)
{
    return run(sql, true);
}

bool Connection::supportsBulk() const
{
    if (!m_mysql)
        return false;
    unsigned long capabilities = 0, extended = 0;
    mariadb_get_infov(m_mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    mariadb_get_infov(m_mysql, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
    return !(capabilities & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

std::string Connection::serverIdentity()
{
    Result r = query("select @@hostname, @@port, @@datadir");
    std::string identity;
    if (r.next())
        for (std::size_t i = 0; i < r.fieldCount(); ++i)
            identity.append(r.value(i)).push_back('|');
    return identity;
}

std::uint64_t Connection::maxAllowedPacket()
{
    if (!m_maxPacket) {
        Result r = query("select @@max_allowed_packet");
        m_maxPacket = r.next() ? std::stoull(std::string(r.value(0))) : (4u << 20);
    }
    return m_maxPacket;
}

BulkInsert::BulkInsert(Connection &connection, std::string table, std::vector<std::string> columns, Mode mode)
    : m_connection(connection), m_table(std::move(table)), m_columns(std::move(columns))
{
    m_bulk = mode == Mode::Automatic && connection.supportsBulk();
    m_packetBudget = std::min<std::size_t>(connection.maxAllowedPacket() * 3 / 4, kMaxPacketBudget);
}

BulkInsert::~BulkInsert()
{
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
    Result warnings = m_connection.query("show warnings");
    while (warnings.next()) {
        unsigned code = 0;
        const std::string_view codeText = warnings.value(1);
        for (char ch : codeText)
            code = code * 10 + unsigned(ch - '0');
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
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
        Error error(mysql_stmt_error(stmt), mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt));
        mysql_stmt_close(stmt);
        throw error;
    }
    // Keep at most a full-size statement and one for a remainder.
    if (m_statements.size() >= 2) {
        mysql_stmt_close(m_statements.back().second);
        m_statements.pop_back();
    }
    m_statements.emplace_back(rowsPerStatement, stmt);
    return stmt;
}

void BulkInsert::insert(const TextRows &rows, std::size_t first, std::size_t count)
{
    const std::size_t columns = m_columns.size();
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

void BulkInsert::executeBulk(const TextRows &rows, std::size_t first, std::size_t count)
{
    const std::size_t columns = m_columns.size();
    MYSQL_STMT *stmt = prepared(1);
    m_pointers.resize(columns * count);
    m_lengths.resize(columns * count);
    // Column-wise arrays: for column c, element r of pointers/lengths is row r's value.
    for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t r = 0; r < count; ++r) {
            const std::string_view v = rows.value(first + r, c);
            m_pointers[c * count + r] = const_cast<char *>(v.data());
            m_lengths[c * count + r] = v.size();
        }
    m_binds.assign(columns, MYSQL_BIND{});
    for (std::size_t c = 0; c < columns; ++c) {
        m_binds[c].buffer_type = MYSQL_TYPE_STRING;
        m_binds[c].buffer = &m_pointers[c * count];
        m_binds[c].length = &m_lengths[c * count];
    }
    unsigned int arraySize = static_cast<unsigned int>(count);
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &arraySize) || mysql_stmt_bind_param(stmt, m_binds.data())
        || mysql_stmt_execute(stmt))
        failStatement(stmt);
    checkWarnings(stmt);
}

void BulkInsert::executeMultiRow(const TextRows &rows, std::size_t first, std::size_t count)
{
    const std::size_t columns = m_columns.size();
    MYSQL_STMT *stmt = prepared(count);
    m_lengths.resize(columns * count);
    m_binds.assign(columns * count, MYSQL_BIND{});
    for (std::size_t r = 0; r < count; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view v = rows.value(first + r, c);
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
