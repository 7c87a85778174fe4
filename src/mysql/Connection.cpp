#include "mysql/Connection.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace mysql {

namespace {

void libraryInit()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Connector/C 3.3 compares the server's certificate with a fingerprint only when one is given,
// but refuses a server without encryption before the login whenever the option is set: an empty
// fingerprint asks for that refusal alone. 3.4 would compare even an empty one, and refuse every
// certificate; there only the check of the name refuses before the login.
#if defined(MARIADB_PACKAGE_VERSION_ID) && MARIADB_PACKAGE_VERSION_ID >= 30300 && MARIADB_PACKAGE_VERSION_ID < 30400
constexpr bool kEmptyFingerprintRefuses = true;
#else
constexpr bool kEmptyFingerprintRefuses = false;
#endif

// The client's numbers for a connection lost (errmsg.h).
constexpr unsigned kServerGone = 2006;
constexpr unsigned kServerLost = 2013;

constexpr std::array<std::pair<TlsMode, const char *>, 5> kTlsModeNames{{
    {TlsMode::Disabled, "DISABLED"},
    {TlsMode::Preferred, "PREFERRED"},
    {TlsMode::Required, "REQUIRED"},
    {TlsMode::VerifyCa, "VERIFY_CA"},
    {TlsMode::VerifyIdentity, "VERIFY_IDENTITY"},
}};

// A certificate or key file that cannot be read would otherwise fail deep in the handshake, in
// words that do not name the file.
void checkReadable(const char *setting, const std::string &path)
{
    if (path.empty())
        return;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        const int error = errno;
        throw Error(std::string("o arquivo de ") + setting + " \"" + path + "\" não pode ser lido: " + std::strerror(error),
                    kTlsConnectionError);
    }
    std::fclose(file);
}

// The statement as a message may quote it: one line, and not the whole of a long one.
std::string statementExcerpt(std::string_view statement)
{
    std::string text;
    for (char c : statement.substr(0, 160))
        text.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    if (statement.size() > 160)
        text += "...";
    return text;
}

} // namespace

Error statementError(const Error &error, std::string_view statement, std::string_view database)
{
    const std::string original = error.what();
    const std::string quotedStatement = "\"" + statementExcerpt(statement) + "\"";
    std::smatch m;
    switch (error.code()) {
    case 1142:   // table access denied
    case 1143: { // column access denied
        // "DELETE command denied ... for table `beleza`.`cadprod`", or in Portuguese
        // "Comando 'DELETE' negado ... na tabela `beleza`.`cadprod`"; MySQL quotes 'cadprod'.
        static const std::regex english("^([A-Z][A-Z ]*[A-Z]) command denied");
        static const std::regex portuguese("^Comando '([^']+)'");
        static const std::regex qualified("`([^`]+)`\\.`([^`]+)`\\s*$");
        static const std::regex plain("['`]([^'`]+)['`]\\s*$");
        std::string privilege, schema, table;
        if (std::regex_search(original, m, english) || std::regex_search(original, m, portuguese))
            privilege = m[1];
        if (std::regex_search(original, m, qualified)) {
            schema = m[1];
            table = m[2];
        } else if (std::regex_search(original, m, plain)) {
            // "... for column 'CodNCMInt' in table 'u_cadmercosul'": the GRANT to run still needs
            // the database.
            table = m[1];
            schema = database;
        }
        if (privilege.empty() || table.empty())
            break;
        const std::string on = schema.empty() ? table : schema + "." + table;
        return Error("sem permissão de " + privilege + " na tabela " + table + " (a instrução " + quotedStatement
                         + " precisa de GRANT " + privilege + " ON " + on + "): " + original,
                     error.code(), error.sqlState());
    }
    case 1044: { // database access denied
        static const std::regex database("'([^']+)'\\s*$");
        const std::string name = std::regex_search(original, m, database) ? std::string(m[1]) : std::string();
        std::string lowered(statement.substr(0, 11));
        for (char &c : lowered)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string privilege = lowered == "lock tables" ? "LOCK TABLES" : std::string();
        return Error("sem permissão " + (privilege.empty() ? std::string("de acesso") : "de " + privilege)
                         + " no banco de dados " + name + " (a instrução " + quotedStatement + " precisa de GRANT "
                         + (privilege.empty() ? std::string("...") : privilege) + " ON " + name + ".*): " + original,
                     error.code(), error.sqlState());
    }
    case 1227: { // a global privilege
        static const std::regex needed("the ([A-Z][A-Z ,]*[A-Z]) privilege");
        if (!std::regex_search(original, m, needed))
            break;
        return Error("sem permissão de " + std::string(m[1]) + " (a instrução " + quotedStatement + " precisa de GRANT "
                         + std::string(m[1]) + " ON *.*): " + original,
                     error.code(), error.sqlState());
    }
    default:
        break;
    }
    return error;
}

const char *tlsModeName(TlsMode mode)
{
    for (const auto &[value, name] : kTlsModeNames)
        if (value == mode)
            return name;
    return "PREFERRED";
}

bool provesServer(TlsMode mode)
{
    // Both check the certificate's chain during the handshake, which comes before the login,
    // provided a server without encryption is refused before it too: VERIFY_IDENTITY's check of
    // the name does that, VERIFY_CA's refusal is asked for in connect() where the library can.
    return mode == TlsMode::VerifyIdentity || (mode == TlsMode::VerifyCa && kEmptyFingerprintRefuses);
}

bool parseTlsMode(std::string_view name, TlsMode &mode)
{
    for (const auto &[value, known] : kTlsModeNames) {
        if (name.size() != std::strlen(known))
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = (name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i]) == known[i];
        if (same) {
            mode = value;
            return true;
        }
    }
    return false;
}

Connection::Connection() { libraryInit(); }

Connection::~Connection() { close(); }

void Connection::open(const ConnectionParams &params)
{
    try {
        openOnce(params);
    } catch (Error &error) {
        error.setTlsKeys(params.tls.keys);
        throw;
    }
}

void Connection::openOnce(const ConnectionParams &params)
{
    close();
    // Connector/C takes a host holding ';' or '=' for a list of options (another host, port or
    // user): a host name never has them.
    if (params.host.find_first_of(";=") != std::string::npos)
        throw Error("\"" + params.host.substr(0, 200) + "\" não é um nome ou endereço de servidor");
    m_params = params;
    const TlsParams &tls = params.tls;
    if (!tls.unusable.empty())
        throw Error(std::string(kUnusableTlsSetting) + ": " + tls.unusable, kTlsConnectionError);
    if (tls.mode != TlsMode::Disabled) {
        checkReadable(tls.keys.cert.c_str(), tls.certFile);
        checkReadable(tls.keys.key.c_str(), tls.keyFile);
        if (tls.mode == TlsMode::VerifyCa || tls.mode == TlsMode::VerifyIdentity) {
            // Without an authority this library checks no chain at all: the mode would be
            // REQUIRED under another name.
            if (tls.caFile.empty())
                throw Error(std::string(kVerifyWithoutAuthority) + " (" + tls.keys.mode + "=" + tlsModeName(tls.mode) + ")",
                            kTlsConnectionError);
            checkReadable(tls.keys.ca.c_str(), tls.caFile);
        }
    }
    // One attempt, whatever the mode: a TLS error against a server that offers TLS (a client
    // certificate it does not take, a key that is not the certificate's, a file that is no PEM)
    // is that error, never a reason to go on in plain text. PREFERRED is in plain text only
    // where the server offers no encryption at all, which this library does by itself.
    Error error("");
    if (!connect(params, error))
        throw error;
    // The modes that require encryption are refused by the library itself before any login is
    // sent; this is the last word should a library version not do so.
    const bool required = tls.mode == TlsMode::Required || tls.mode == TlsMode::VerifyCa
        || tls.mode == TlsMode::VerifyIdentity;
    if (required && cipher().empty()) {
        mysql_close(m_mysql);
        m_mysql = nullptr;
        throw Error(kServerWithoutTls, kTlsConnectionError, "HY000");
    }
    m_open = true;
    m_maxPacket = 0;
    std::lock_guard lock(m_socketMutex);
    m_socket = mysql_get_socket(m_mysql);
}

bool Connection::connect(const ConnectionParams &params, Error &error)
{
    m_mysql = mysql_init(nullptr);
    if (!m_mysql)
        throw Error("sem memória para uma conexão MySQL");
    unsigned connectTimeout = params.connectTimeoutSeconds;
    unsigned readTimeout = params.readTimeoutSeconds;
    unsigned writeTimeout = params.writeTimeoutSeconds;
    my_bool off = 0;
    my_bool on = 1;
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m_mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(m_mysql, MYSQL_OPT_RECONNECT, &off);
    mysql_options(m_mysql, MYSQL_OPT_LOCAL_INFILE, &off);
    mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, params.charset.c_str());
    // Always TCP: a register is a server on the network, never this machine's local socket.
    mysql_options(m_mysql, MYSQL_OPT_PROTOCOL, &protocol);
    const TlsParams &tls = params.tls;
    if (tls.mode != TlsMode::Disabled) {
        // Each mode set in full, whatever this library's version does by default: newer ones
        // check every certificate unless told not to, older ones check none unless told to.
        // The authority is given only to the modes that check with it; given, the library
        // checks the chain, and MYSQL_OPT_SSL_VERIFY_SERVER_CERT adds the name.
        const bool checkChain = tls.mode == TlsMode::VerifyCa || tls.mode == TlsMode::VerifyIdentity;
        const my_bool checkName = tls.mode == TlsMode::VerifyIdentity ? 1 : 0;
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &checkName);
        // Asking for encryption alone lets this library log in, in plain text, to a server that
        // offers none; it refuses such a server before sending anything only while it checks
        // the name or a fingerprint. An empty fingerprint asks for that refusal and checks
        // nothing more (only a non-empty one is compared with the certificate).
        if (kEmptyFingerprintRefuses && (tls.mode == TlsMode::Required || tls.mode == TlsMode::VerifyCa))
            mysql_optionsv(m_mysql, MARIADB_OPT_TLS_PEER_FP, "");
        if (checkChain && !tls.caFile.empty())
            mysql_optionsv(m_mysql, MYSQL_OPT_SSL_CA, tls.caFile.c_str());
        if (!tls.certFile.empty())
            mysql_optionsv(m_mysql, MYSQL_OPT_SSL_CERT, tls.certFile.c_str());
        if (!tls.keyFile.empty())
            mysql_optionsv(m_mysql, MYSQL_OPT_SSL_KEY, tls.keyFile.c_str());
    } else {
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_ENFORCE, &off);
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    }
    // A server that is not proven may ask for any method, the clear-text one included: until
    // its certificate is, only a method that never sends the password itself is taken.
    if (!provesServer(tls.mode))
        mysql_optionsv(m_mysql, MARIADB_OPT_RESTRICTED_AUTH, kHashedAuthentication);
    if (mysql_real_connect(m_mysql, params.host.c_str(), params.user.c_str(), params.password.c_str(),
                           params.database.c_str(), params.port, nullptr, 0))
        return true;
    error = Error(mysql_error(m_mysql), mysql_errno(m_mysql), mysql_sqlstate(m_mysql));
    // A server that does not take this client's certificate may let the TLS handshake end and
    // drop the encrypted session only as the login goes out: that is the encryption failing,
    // not the network.
    const bool encrypting = tls.mode != TlsMode::Disabled && (m_mysql->server_capabilities & CLIENT_SSL);
    if (encrypting && !tls.certFile.empty() && (error.code() == kServerLost || error.code() == kServerGone))
        error = Error(std::string(kTlsSessionDropped) + " (" + error.what() + ")", kTlsConnectionError,
                      error.sqlState());
    mysql_close(m_mysql);
    m_mysql = nullptr;
    return false;
}

std::string Connection::cipher() const
{
    if (!m_mysql)
        return {};
    const char *name = mysql_get_ssl_cipher(m_mysql);
    if (!name)
        return {};
    // Connector/C on Windows (Schannel) names only the suites of its own table and gives an
    // empty name for any other, on a session that is encrypted all the same: empty means none.
    return *name ? name : "cifra sem nome";
}

std::string Connection::tlsVersion() const
{
    if (!m_mysql || cipher().empty())
        return {};
    const char *version = nullptr;
    if (mariadb_get_infov(m_mysql, MARIADB_CONNECTION_TLS_VERSION, &version) != 0 || !version)
        return {};
    return version;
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
    throw statementError(Error(mysql_error(m_mysql), mysql_errno(m_mysql), mysql_sqlstate(m_mysql)), context,
                         m_params.database);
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

} // namespace mysql
