#pragma once

#include "support/TestDb.h"

#include "startup/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A throwaway installation for start-up tests: an executable folder and a fallback folder,
// each of which may hold a sys.txt and, beside it, a varelo.ini aimed at the test servers.
class StartupFolder
{
public:
    enum Where { Beside, Fallback };

    StartupFolder()
    {
        QDir(m_root.path()).mkpath(QStringLiteral("exe"));
        QDir(m_root.path()).mkpath(QStringLiteral("fallback"));
    }

    QString folder(Where where) const
    {
        return m_root.filePath(where == Beside ? QStringLiteral("exe") : QStringLiteral("fallback"));
    }
    startup::ConfigFolders folders() const { return {folder(Beside), folder(Fallback)}; }
    QString path(Where where, const QString &name) const { return QDir(folder(where)).filePath(name); }

    void writeFile(Where where, const QString &name, const QByteArray &content) const
    {
        QFile file(path(where, name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            QTest::qFail(qPrintable(QStringLiteral("cannot write ") + file.fileName()), __FILE__, __LINE__);
        // Only its owner reads it, as the README tells an installation with a password.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(content);
    }
    void writeSysTxt(Where where, const QByteArray &content) const { writeFile(where, QStringLiteral("sys.txt"), content); }
    // The test servers' port, a short connect time-out and the given login.
    void writeSettings(Where where, const QString &user = QStringLiteral("root"), const QByteArray &extra = {}) const
    {
        writeFile(where, QStringLiteral("varelo.ini"),
                  "[database]\nport=" + QByteArray::number(TestDb::port()) + "\nconnect_timeout=3\nuser="
                      + user.toUtf8() + "\n" + extra);
    }
    // The usual installation: sys.txt naming the central test server, beside the executable.
    void installCentral(const QString &user = QStringLiteral("root")) const
    {
        writeSysTxt(Beside, TestDb::centralHost().toUtf8() + "\r\n");
        writeSettings(Beside, user);
    }

private:
    QTemporaryDir m_root;
};
