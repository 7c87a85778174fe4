#pragma once

#include "mysql/Error.h"
#include "mysql/Result.h"

#include <mysql.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace mysql {

// How a connection is encrypted, with the names and the meaning of the MySQL clients'
// --ssl-mode: Disabled never encrypts; Preferred encrypts where the server offers it and goes on
// in plain text where it does not, without checking the certificate; Required refuses a server
// that does not encrypt; VerifyCa also checks that the server's certificate was signed by the
// authority in caFile; VerifyIdentity also checks that it was issued for the name or address
// the connection used.
enum class TlsMode { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

struct TlsParams
{
    TlsMode mode = TlsMode::Preferred;
    std::string caFile;    // the authority that signed the servers' certificates (VERIFY_*)
    std::string certFile;  // this client's certificate and key, for a server that asks for one
    std::string keyFile;
    // Why the settings' encryption for this side cannot be used (a mode that is none of the
    // five, say): "" when it can. Every connection with it is refused, naming why, rather than
    // made with something weaker than what was asked for.
    std::string unusable;
    TlsKeys keys; // the settings' keys these came from
};

// The mode's name as the settings write it ("VERIFY_CA"), and back; false for an unknown name.
const char *tlsModeName(TlsMode mode);
bool parseTlsMode(std::string_view name, TlsMode &mode);

// Client error number for a connection refused over its encryption (CR_SSL_CONNECTION_ERROR).
inline constexpr unsigned kTlsConnectionError = 2026;
// The library's own words for a server without encryption, which the modes that require it
// use too, so that one text stands for the refusal whichever side noticed it.
inline constexpr const char *kServerWithoutTls = "SSL is required, but the server does not support it";
inline constexpr const char *kVerifyWithoutAuthority = "certificate check asked for without a CA file";
inline constexpr const char *kTlsSessionDropped = "the server dropped the encrypted session during the login";
inline constexpr const char *kUnusableTlsSetting = "configuração de criptografia inválida";
// The authentication methods a connection may take before its server's certificate is proven:
// those that send a proof computed from the password and the server's challenge, never the
// password itself (mysql_clear_password, dialog, and sha256_password or caching_sha2_password
// once they fall back to sending it).
inline constexpr const char *kHashedAuthentication = "mysql_native_password,client_ed25519";
// Client error number for an authentication method the connection may not take
// (CR_PLUGIN_NOT_ALLOWED).
inline constexpr unsigned kAuthenticationNotAllowed = 5010;
// Whether a mode proves the server's certificate before any login is sent.
bool provesServer(TlsMode mode);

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
    TlsParams tls;
};

// One connection to a server, over TCP, with the statements the copies need.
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
    // The session's cipher ("TLS_AES_256_GCM_SHA384"), or "" when it is not encrypted.
    std::string cipher() const;
    // The protocol version of an encrypted session ("TLSv1.3"), or "".
    std::string tlsVersion() const;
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
    // One connection attempt; false with m_mysql closed on failure, error holding why.
    void openOnce(const ConnectionParams &params);
    bool connect(const ConnectionParams &params, Error &error);
    Result run(std::string_view sql, bool streamed);

    MYSQL *m_mysql = nullptr;
    bool m_open = false;
    ConnectionParams m_params;
    std::uint64_t m_maxPacket = 0;
    // The socket as interrupt() sees it: cleared before the handle is closed, so another
    // thread never shuts down a descriptor that has been reused.
    std::mutex m_socketMutex;
    my_socket m_socket = kNoSocket;
    // my_socket is a macro for a two-word type on Windows, so the cast is spelled out.
    static constexpr my_socket kNoSocket = static_cast<my_socket>(-1);
};

} // namespace mysql
