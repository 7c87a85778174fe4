#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A thin RAII layer over MariaDB Connector/C. Everything in it that fails throws Error, with
// the server's or the client library's own text.
namespace mysql {

// The settings' keys that gave a connection its encryption: the shared ones, or those of one
// side (register_ssl_mode, say), so that a refusal names the key the operator wrote.
struct TlsKeys
{
    std::string mode = "ssl_mode";
    std::string ca = "ssl_ca";
    std::string cert = "ssl_cert";
    std::string key = "ssl_key";
};

class Error : public std::runtime_error
{
public:
    Error(const std::string &message, unsigned code = 0, std::string sqlState = {})
        : std::runtime_error(message), m_code(code), m_sqlState(std::move(sqlState)) {}
    unsigned code() const { return m_code; }
    const std::string &sqlState() const { return m_sqlState; }
    // For a connection that failed: the keys of its encryption settings.
    const TlsKeys &tlsKeys() const { return m_tlsKeys; }
    void setTlsKeys(const TlsKeys &keys) { m_tlsKeys = keys; }

private:
    unsigned m_code;
    std::string m_sqlState;
    TlsKeys m_tlsKeys;
};

// The error of a statement as the operator and the DBA read it. A missing privilege (1142,
// 1143, 1044, 1227) names the privilege, the table and the statement, with the GRANT that is
// missing, before the server's own words; any other error comes back as it is. database names
// the table's database where the server's words do not (a column's privilege).
Error statementError(const Error &error, std::string_view statement, std::string_view database = {});

} // namespace mysql
