#include "startup/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace startup {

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

    // Read in chunks rather than with readLine(): a read error must not look like the end of the
    // file, and only the first line is ever taken in, up to the limit.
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
        line += end >= 0 ? piece.left(end) : piece;
        // The "\r" of a "\r\n" line end is no part of the line.
        if (line.size() - (line.endsWith('\r') ? 1 : 0) > kMaxFirstLineBytes) {
            throw ConfigFileError(QStringLiteral("%1: a primeira linha tem mais de %2 bytes e não pode ser o nome "
                                                 "de um servidor")
                                      .arg(QDir::toNativeSeparators(path))
                                      .arg(kMaxFirstLineBytes)
                                      .toStdString());
        }
        if (end >= 0)
            break;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    return QString::fromLocal8Bit(line);
}

QString readCentralServer(const QString &path)
{
    const QString line = readFirstLine(path);
    const auto refuse = [&path](const char *why) {
        throw ConfigFileError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), QString::fromUtf8(why)).toStdString());
    };
    // An empty server name would reach whatever server runs on this machine, which need not be
    // the central one.
    if (line.trimmed().isEmpty())
        refuse("a primeira linha, que nomeia o servidor central, está vazia");
    if (line.contains(QChar(0)))
        refuse("a primeira linha tem caracteres nulos: o arquivo não é texto simples (foi gravado em UTF-16, "
               "ou é binário); grave nele só o nome ou o endereço do servidor central");
    return line;
}

Configuration readConfiguration(const QString &sysTxtPath)
{
    Configuration config;
    config.path = sysTxtPath;
    config.centralHost = readCentralServer(sysTxtPath);
    const LoadedSettings settings = loadSettings(QFileInfo(sysTxtPath).absolutePath());
    config.database = settings.database;
    config.problems = settings.problems;
    config.exposure = settings.exposure;
    return config;
}

} // namespace startup
