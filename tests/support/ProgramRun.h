#pragma once

#include "support/TestDb.h"
#include "TestConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

// The built varelo program run as a schedule runs it, and the helpers that tests of bad input
// share: writing a configuration folder, and telling whether a server's tables changed.
namespace ProgramRun {

// A name that does not resolve must never reach the network's DNS server from a test: with no
// attempts allowed, the resolver gives up at once, sending nothing. Set before main, so before
// anything resolves; the program run by the tests inherits it. The test servers themselves are
// reached by address.
inline const bool kNoNameServerQueries = qputenv("RES_OPTIONS", "attempts:0");

// Whether the resolver of this process, and of every program it starts, is held to no attempts.
inline bool noNameServerQueries()
{
    return kNoNameServerQueries
        && QProcessEnvironment::systemEnvironment().value(QStringLiteral("RES_OPTIONS")) == QLatin1String("attempts:0");
}

struct Run
{
    int exitCode = -1; // -1 when the program did not end normally
    QString out;
    QString err;
    QString both() const { return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(exitCode).arg(out, err); }
    // Standard error without the date and time that start its lines where it is no terminal.
    QString errUndated() const
    {
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "),
                                              QRegularExpression::MultilineOption);
        return QString(err).remove(stamp);
    }
};

inline Run varelo(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(VARELO_BINARY_DIR "/varelo"));
    process.setArguments(arguments);
    process.start();
    Run run;
    if (!process.waitForStarted(30000) || !process.waitForFinished(600000))
        run.err = QStringLiteral("varelo did not run: ") + process.errorString() + QLatin1Char('\n');
    else if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out += QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Replaces the file, never writing through a link that a test may have left in its place.
inline void writeFile(const QString &path, const QByteArray &content)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QTest::qFail(qPrintable(QStringLiteral("cannot write ") + path), __FILE__, __LINE__);
    // Only its owner reads it, as the README tells an installation with a password.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
}

// varelo.ini for the test servers: their port, a short connect time-out, and the given lines.
inline QByteArray settings(const QByteArray &lines = {})
{
    return "[database]\nport=" + QByteArray::number(TestDb::port()) + "\nconnect_timeout=3\n" + lines;
}

// sys.txt naming the central test server and varelo.ini as settings() makes it.
inline void writeConfig(const QString &folder, const QByteArray &settingsLines = {})
{
    writeFile(QDir(folder).filePath(QStringLiteral("sys.txt")), TestDb::centralHost().toUtf8() + "\r\n");
    writeFile(QDir(folder).filePath(QStringLiteral("varelo.ini")), settings(settingsLines));
}

inline const QStringList &storeTables()
{
    static const QStringList tables = {"PDV",       "cadprod",   "u_cadmercosul", "cadfunc",
                                       "cadusuario", "cadperfil", "cadmoeda"};
    return tables;
}

// Row count and checksum of each store table on a server, and its columns: equal before and
// after means the server's tables were left exactly as they were.
inline QString fingerprint(const QString &host)
{
    QString text;
    for (const QString &table : storeTables()) {
        text += table + QLatin1Char(' ') + TestDb::fingerprint(host, table) + QLatin1Char(' ')
            + TestDb::scalar(host, QStringLiteral("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                                                  "information_schema.COLUMNS WHERE TABLE_SCHEMA = 'beleza' AND "
                                                  "TABLE_NAME = '%1'").arg(table))
            + QLatin1Char('\n');
    }
    return text;
}

} // namespace ProgramRun
