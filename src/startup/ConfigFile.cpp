#include "startup/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString defaultFallbackFolder()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\bkp");
#else
    return QStringLiteral("/etc/varelo");
#endif
}

QString findConfigFile(const ConfigFolders &folders)
{
    for (const QString &folder : {folders.executableFolder, folders.fallbackFolder}) {
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(QString::fromLatin1(kConfigFileName));
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

namespace {

[[noreturn]] void fail(const QString &path, const QFile &file)
{
    throw ConfigFileError(
        QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()).toStdString());
}

} // namespace

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file);

    // Read in chunks rather than with readLine(): a line longer than any fixed limit must still
    // come back whole, and a read error must not look like the end of the file.
    QByteArray line;
    char chunk[4096];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0)
            fail(path, file);
        if (got == 0)
            break;
        const QByteArray piece = QByteArray::fromRawData(chunk, got);
        const qsizetype end = piece.indexOf('\n');
        if (end >= 0) {
            line += piece.left(end);
            break;
        }
        line += piece;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}
