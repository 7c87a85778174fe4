#pragma once

#include "mysql/Error.h"
#include "mysql/Result.h"

#include <mysql.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace mysql {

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

} // namespace mysql
