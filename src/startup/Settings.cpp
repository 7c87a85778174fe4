#include "startup/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace startup {

namespace {

// QSettings takes an unquoted comma as a list separator, and such a value comes back as a list
// whose text is empty: never what the operator wrote.
bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList;
}

// The problems never repeat a value: a password typed on the wrong line must not reach a
// message box or a terminal.
void readInt(QSettings &ini, const QString &key, int min, int max, int &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const QVariant raw = ini.value(key);
    bool ok = false;
    const int value = isList(raw) ? 0 : raw.toString().trimmed().toInt(&ok);
    if (!ok || value < min || value > max) {
        problems << QStringLiteral("%1: valor inválido (aceito: um número inteiro de %2 a %3); usando %4")
                        .arg(key).arg(min).arg(max).arg(target);
        return;
    }
    target = value;
}

void readText(QSettings &ini, const QString &key, bool secret, QString &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const QVariant raw = ini.value(key);
    const QString fallback = secret ? QStringLiteral("o valor padrão") : QStringLiteral("\"%1\"").arg(target);
    if (isList(raw)) {
        problems << QStringLiteral("%1: valor com vírgula fora de aspas (escreva-o entre aspas: %1=\"...\"); usando %2")
                        .arg(key, fallback);
        return;
    }
    const QString value = raw.toString();
    if (value.isEmpty() && !secret) {
        problems << QStringLiteral("%1: valor vazio; usando %2").arg(key, fallback);
        return;
    }
    target = value;
}

QString exposureWarning(const QString &path, const QString &why)
{
    const QString native = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    const QString fix = QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\"").arg(native);
#else
    const QString fix = QStringLiteral("chmod 600 '%1'").arg(native);
#endif
    return QStringLiteral("%1 guarda uma senha e pode ser lido ou alterado por outras contas deste computador (%2). "
                          "Para que só o dono o leia, rode: %3")
        .arg(native, why, fix);
}

void readTlsMode(QSettings &ini, const QString &key, mysql::TlsMode &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const QVariant raw = ini.value(key);
    mysql::TlsMode mode = target;
    if (isList(raw) || !mysql::parseTlsMode(raw.toString().trimmed().toStdString(), mode)) {
        problems << QStringLiteral("%1: valor inválido (aceito: DISABLED, PREFERRED, REQUIRED, VERIFY_CA ou "
                                   "VERIFY_IDENTITY); usando %2")
                        .arg(key, QLatin1String(mysql::tlsModeName(target)));
        return;
    }
    target = mode;
}

void readTlsFile(QSettings &ini, const QString &key, const QDir &folder, std::string &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const QString before = QString::fromStdString(target);
    QString value = before;
    readText(ini, key, false, value, problems);
    if (value != before && !value.isEmpty())
        target = QDir::toNativeSeparators(folder.absoluteFilePath(value)).toStdString();
}

// prefix "" for the keys that serve both sides, "central_" or "register_" for one of them.
void readTls(QSettings &ini, const QString &prefix, const QDir &folder, mysql::TlsParams &tls, QStringList &problems)
{
    readTlsMode(ini, prefix + QStringLiteral("ssl_mode"), tls.mode, problems);
    readTlsFile(ini, prefix + QStringLiteral("ssl_ca"), folder, tls.caFile, problems);
    readTlsFile(ini, prefix + QStringLiteral("ssl_cert"), folder, tls.certFile, problems);
    readTlsFile(ini, prefix + QStringLiteral("ssl_key"), folder, tls.keyFile, problems);
}

void readBool(QSettings &ini, const QString &key, bool &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const QVariant raw = ini.value(key);
    const QString value = isList(raw) ? QString() : raw.toString().trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("sim")) {
        target = true;
    } else if (value == QLatin1String("false") || value == QLatin1String("0") || value == QLatin1String("nao")
               || value == QStringLiteral("não")) {
        target = false;
    } else {
        problems << QStringLiteral("%1: valor inválido (aceito: true ou false); usando %2")
                        .arg(key, target ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

} // namespace

#ifdef Q_OS_WIN
QString settingsExposure(const QString &path)
{
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return QString();
    // No access list at all lets everyone in.
    QStringList open;
    if (!acl)
        open << QStringLiteral("Everyone");
    const struct { const wchar_t *sid; const char *name; } wide[] = {
        {L"S-1-1-0", "Everyone"}, {L"S-1-5-32-545", "Users"}, {L"S-1-5-11", "Authenticated Users"}};
    const ACCESS_MASK readOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ
        | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(acl, i, &entry))
            continue;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (!(allowed->Mask & readOrWrite))
            continue;
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        for (const auto &group : wide) {
            PSID known = nullptr;
            if (!ConvertStringSidToSidW(group.sid, &known))
                continue;
            if (EqualSid(sid, known) && !open.contains(QLatin1String(group.name)))
                open << QLatin1String(group.name);
            LocalFree(known);
        }
    }
    LocalFree(descriptor);
    if (open.isEmpty())
        return QString();
    return QStringLiteral("a lista de acesso dá leitura ou escrita a %1").arg(open.join(QStringLiteral(", ")));
}
#else
QString settingsExposure(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    const mode_t open = status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    if (!open)
        return QString();
    return QStringLiteral("permissões %1").arg(QString::number(status.st_mode & 0777, 8).rightJustified(3, QLatin1Char('0')));
}
#endif

mysql::ConnectionParams serverParams(const DatabaseSettings &settings, const QString &host, const QString &password,
                                     const mysql::TlsParams &tls)
{
    mysql::ConnectionParams p;
    p.host = host.toStdString();
    p.port = unsigned(settings.port);
    p.user = settings.user.toStdString();
    p.password = password.toStdString();
    p.database = settings.database.toStdString();
    p.connectTimeoutSeconds = unsigned(settings.connectTimeoutSeconds);
    p.readTimeoutSeconds = unsigned(settings.readTimeoutSeconds);
    p.writeTimeoutSeconds = unsigned(settings.writeTimeoutSeconds);
    p.tls = tls;
    return p;
}

LoadedSettings loadSettings(const QString &folder)
{
    LoadedSettings loaded;
    const QString path = QDir(folder).filePath(QString::fromLatin1(kSettingsFileName));
    if (!QFileInfo::exists(path))
        return loaded;
    {
        // QSettings says nothing when the file cannot be read: it just finds no keys.
        QFile probe(path);
        char first = 0;
        if (!probe.open(QIODevice::ReadOnly) || probe.read(&first, 1) < 0) {
            loaded.problems << QStringLiteral("%1: %2; usando os valores padrão")
                                   .arg(QDir::toNativeSeparators(path), probe.errorString());
            return loaded;
        }
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        loaded.problems << QStringLiteral("%1: arquivo com formato inválido; usando os valores padrão")
                               .arg(QDir::toNativeSeparators(path));
        return loaded;
    }
    DatabaseSettings &db = loaded.database;
    ini.beginGroup(QStringLiteral("database"));
    readInt(ini, QStringLiteral("port"), 1, 65535, db.port, loaded.problems);
    readText(ini, QStringLiteral("name"), false, db.database, loaded.problems);
    readText(ini, QStringLiteral("user"), false, db.user, loaded.problems);
    readText(ini, QStringLiteral("password"), true, db.password, loaded.problems);
    readText(ini, QStringLiteral("fallback_password"), true, db.fallbackPassword, loaded.problems);
    readInt(ini, QStringLiteral("connect_timeout"), 1, 3600, db.connectTimeoutSeconds, loaded.problems);
    readInt(ini, QStringLiteral("read_timeout"), 1, 86400, db.readTimeoutSeconds, loaded.problems);
    readInt(ini, QStringLiteral("write_timeout"), 1, 86400, db.writeTimeoutSeconds, loaded.problems);
    readInt(ini, QStringLiteral("register_idle_timeout"), 1, 3600, db.registerIdleTimeoutSeconds, loaded.problems);
    const QDir settingsFolder(QFileInfo(path).absolutePath());
    mysql::TlsParams both;
    readTls(ini, QString(), settingsFolder, both, loaded.problems);
    db.centralTls = both;
    db.registerTls = both;
    readTls(ini, QStringLiteral("central_"), settingsFolder, db.centralTls, loaded.problems);
    readTls(ini, QStringLiteral("register_"), settingsFolder, db.registerTls, loaded.problems);
    const bool holdsPassword = ini.contains(QStringLiteral("password")) || ini.contains(QStringLiteral("fallback_password"));
    readInt(ini, QStringLiteral("jobs"), 1, kMaxJobs, db.jobs, loaded.problems);
    ini.endGroup();
    if (holdsPassword) {
        const QString why = settingsExposure(path);
        if (!why.isEmpty())
            loaded.exposure = exposureWarning(path, why);
    }
    ini.beginGroup(QStringLiteral("update"));
    readBool(ini, QStringLiteral("changes_only"), db.changesOnly, loaded.problems);
    // A list: "skip_status=I,INATIVO".
    const QVariant skipped = ini.value(QStringLiteral("skip_status"));
    for (const QString &status : isList(skipped) ? skipped.toStringList() : skipped.toString().split(QLatin1Char(',')))
        if (!status.trimmed().isEmpty() && !db.skipStatuses.contains(status.trimmed(), Qt::CaseInsensitive))
            db.skipStatuses << status.trimmed();
    ini.endGroup();
    return loaded;
}

} // namespace startup
