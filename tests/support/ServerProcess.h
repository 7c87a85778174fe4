#pragma once

#include "support/TestDb.h"
#include "TestConfig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <sys/types.h>

// One of the test servers as an operating system process, for tests that make the faults a
// store meets: a server killed outright (SIGKILL), frozen (SIGSTOP) and thawed (SIGCONT), and
// started again on its own data. A ServerProcess left killed or frozen by a failing test is
// brought back when it goes out of scope, so the tests after it find every server running.
class ServerProcess
{
public:
    enum Which { Central, Register1, Register2 };

    explicit ServerProcess(Which which)
        : m_name(which == Central ? QStringLiteral("central") : which == Register1 ? QStringLiteral("caixa1")
                                                                                    : QStringLiteral("caixa2")),
          m_address(which == Central ? TestDb::centralHost() : which == Register1 ? TestDb::register1Host()
                                                                                    : TestDb::register2Host())
    {
    }
    ~ServerProcess() { restore(); }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    const QString &name() const { return m_name; }
    const QString &address() const { return m_address; }

    // The server's process id from its pid file; 0 when there is none.
    pid_t pid() const
    {
        QFile file(QStringLiteral(VARELO_TEST_SERVERS_DIR "/") + m_name + QStringLiteral("/mysqld.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return pid_t(file.readAll().trimmed().toLongLong());
    }

    // Kills the server at once, as a power cut or the OOM killer would, and waits until the
    // process is gone: it no longer answers and has released its port.
    bool kill()
    {
        const pid_t id = pid();
        if (id <= 0 || ::kill(id, SIGKILL) != 0)
            return false;
        m_killed = true;
        m_frozen = false;
        QDeadlineTimer deadline(30000);
        while (alive(id) && !deadline.hasExpired())
            QThread::msleep(20);
        return !alive(id);
    }
    // Stops the server's process without ending it: its connections stay open and silent.
    // Returns once every thread of the server has stopped, so nothing sent afterwards is served.
    bool freeze()
    {
        const pid_t id = pid();
        if (id <= 0 || ::kill(id, SIGSTOP) != 0)
            return false;
        m_frozen = true;
        QDeadlineTimer deadline(30000);
        while (!stopped(id) && !deadline.hasExpired())
            QThread::usleep(200);
        return stopped(id);
    }
    bool thaw()
    {
        if (!m_frozen)
            return true;
        const pid_t id = pid();
        m_frozen = false;
        return id > 0 && ::kill(id, SIGCONT) == 0;
    }
    // Starts the server again on its data folder (InnoDB recovers what was committed).
    bool start()
    {
        QProcess script;
        script.start(QStringLiteral(VARELO_SOURCE_DIR "/scripts/servers"),
                     {QStringLiteral("start"), QStringLiteral(VARELO_TEST_SERVERS_DIR), QString::number(TestDb::port()),
                      m_name + QLatin1Char('=') + m_address});
        if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
            qWarning("%s", script.readAllStandardError().constData());
            return false;
        }
        m_killed = false;
        return true;
    }
    bool wasKilled() const { return m_killed; }
    bool isFrozen() const { return m_frozen; }

    // Whatever a test did to the server, it runs again afterwards.
    bool restore()
    {
        bool ok = thaw();
        if (m_killed)
            ok = start() && ok;
        return ok;
    }

private:
    // A process that ended but that nobody has reaped yet is gone for every purpose here.
    static bool alive(pid_t id)
    {
        if (::kill(id, 0) != 0)
            return false;
        const QByteArray now = state(QStringLiteral("/proc/%1/stat").arg(id));
        return !now.isEmpty() && now != "Z";
    }

    static QByteArray state(const QString &statPath)
    {
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 ? QByteArray() : text.mid(close + 2, 1);
    }
    static bool stopped(pid_t id)
    {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(id);
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (threads.isEmpty())
            return false;
        for (const QString &thread : threads)
            if (state(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat")) != "T")
                return false;
        return true;
    }

    QString m_name;
    QString m_address;
    bool m_killed = false;
    bool m_frozen = false;
};
