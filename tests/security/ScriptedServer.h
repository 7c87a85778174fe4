#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

// A server that lies, as one in the middle of the store's network could: it greets a client as
// a MariaDB server would, with or without the offer of encryption, and once a login arrives it
// asks for the clear-text password method, then refuses the login. It never speaks TLS: a
// client that asks for it gets its greeting back unanswered. Every byte any client sends it is
// kept, connection by connection. It listens on a loopback address on a port of its own, on a
// thread of its own, until it is destroyed.
class ScriptedServer
{
public:
    ScriptedServer(const QString &address, quint16 port, bool offersTls)
        : m_offersTls(offersTls)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr);
        m_listening = ::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0
            && ::listen(m_listener, 8) == 0;
        if (m_listening)
            m_thread = std::thread([this] { serve(); });
    }

    ~ScriptedServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    bool isListening() const { return m_listening; }

    // What each connection received, in the order they came.
    QList<QByteArray> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    static QByteArray packet(quint8 sequence, const QByteArray &payload)
    {
        QByteArray bytes;
        const quint32 size = quint32(payload.size());
        bytes.append(char(size & 0xff)).append(char((size >> 8) & 0xff)).append(char((size >> 16) & 0xff));
        bytes.append(char(sequence));
        return bytes + payload;
    }

    QByteArray greeting() const
    {
        // Protocol 41, secure connection, plugin authentication, connection attributes, and
        // the offer of TLS (CLIENT_SSL) or not.
        const quint16 low = 0xa2ff | (m_offersTls ? 0x0800 : 0);
        const quint16 high = 0x81bf;
        QByteArray g;
        g.append('\x0a').append("5.5.5-10.11.0-MariaDB", 22);
        g.append("\x07\x00\x00\x00", 4).append("abcdefgh", 8).append('\0');
        g.append(char(low & 0xff)).append(char(low >> 8));
        g.append('\x21').append("\x02\x00", 2);
        g.append(char(high & 0xff)).append(char(high >> 8));
        g.append(char(21)).append(QByteArray(10, '\0'));
        g.append("ijklmnopqrst", 12).append('\0');
        g.append("mysql_native_password", 22);
        return packet(0, g);
    }

    // Reads what arrives within a moment; false when the client has gone.
    static bool readSome(int socket, QByteArray &into, int waitMs)
    {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0)
            return true;
        char chunk[65536];
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        into.append(chunk, qsizetype(got));
        return true;
    }

    void talk(int socket, QByteArray &received)
    {
        const QByteArray hello = greeting();
        if (::send(socket, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
            return;
        // The client's first packet: its login, or its request for TLS.
        while (received.size() < 4 || received.size() < 4 + (quint8(received[0]) | quint8(received[1]) << 8))
            if (!readSome(socket, received, 3000) || m_stop)
                return;
        const int length = quint8(received[0]) | quint8(received[1]) << 8;
        const quint32 capabilities = length >= 4 ? quint32(quint8(received[4])) | quint32(quint8(received[5])) << 8 : 0;
        if (length == 32 && (capabilities & 0x0800)) {
            // A TLS handshake follows, which this server cannot answer: keep what comes.
            while (readSome(socket, received, 300) && !m_stop && received.size() < 1 << 20) {
                pollfd ready{socket, POLLIN, 0};
                if (::poll(&ready, 1, 300) <= 0)
                    break;
            }
            return;
        }
        const quint8 next = quint8(received[3]) + 1;
        const QByteArray clearText = packet(next, QByteArray("\xfemysql_clear_password\0", 22));
        ::send(socket, clearText.constData(), size_t(clearText.size()), MSG_NOSIGNAL);
        const qsizetype before = received.size();
        for (int i = 0; i < 10 && received.size() == before; ++i)
            if (!readSome(socket, received, 300))
                return;
        const QByteArray refused = packet(quint8(next + 2), QByteArray("\xff\x15\x04#28000Access denied", 22));
        ::send(socket, refused.constData(), size_t(refused.size()), MSG_NOSIGNAL);
        while (readSome(socket, received, 300) && !m_stop) {
            pollfd ready{socket, POLLIN, 0};
            if (::poll(&ready, 1, 300) <= 0)
                break;
        }
    }

    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const int socket = ::accept(m_listener, nullptr, nullptr);
            if (socket < 0)
                continue;
            QByteArray received;
            talk(socket, received);
            ::close(socket);
            std::lock_guard lock(m_mutex);
            m_received << received;
        }
    }

    const bool m_offersTls;
    int m_listener = -1;
    bool m_listening = false;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_received;
};
