#pragma once

#include "mysql/Connection.h"
#include "mysql/Rows.h"

#include <string>
#include <utility>
#include <vector>

namespace mysql {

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
    void insert(const PackedRows &rows, std::size_t first, std::size_t count);
    void insert(const PackedRows &rows) { insert(rows, 0, rows.rows()); }

private:
    void executeBulk(const PackedRows &rows, std::size_t first, std::size_t count);
    void executeMultiRow(const PackedRows &rows, std::size_t first, std::size_t count);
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
