#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A thin RAII layer over MariaDB Connector/C. Everything in it that fails throws Error, with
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

// The error of a statement as the operator and the DBA read it. A missing privilege (1142,
// 1143, 1044, 1227) names the privilege, the table and the statement, with the GRANT that is
// missing, before the server's own words; any other error comes back as it is. database names
// the table's database where the server's words do not (a column's privilege).
Error statementError(const Error &error, std::string_view statement, std::string_view database = {});

} // namespace mysql
