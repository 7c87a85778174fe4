/*
 * Reads varelo.ini from a folder into DatabaseSettings without throwing: each value that cannot be
 * used leaves its default in place and adds a line to problems, and a missing file gives the
 * defaults. parseIni turns the bytes into sections of IniValue, and the read helpers each check
 * one key of the [database] or [update] section. Encryption keys come in two layers: the
 * unprefixed ones fill a shared TlsParams that is copied to both sides, then central_ and
 * register_ keys override their own side. Last, settingsExposure checks who else can reach the
 * file when it holds a password, and each distinct client key file in use.
 */
#include "startup/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace startup {

namespace {

// A value of varelo.ini as written. Read literally: a backslash is a backslash (the store's
// files live in c:\bkp), and only double quotes around the whole value mean anything, for a
// value that holds ',' or ';' ("" inside them is one ").
struct IniValue
{
    // The text with its quotes removed and each "" turned into ", or the unquoted text cut at ';'
    // and trimmed.
    QString text;
    // Written with a comma outside quotes: it reads as a list, never what the operator meant.
    bool list = false;
    // Why the value cannot be read ("" when it can): quotes that do not close, or text after them.
    QString unreadable;
};

// One section's keys, in lower case, as Windows reads them; the last of a repeated key counts.
using IniSection = QHash<QString, IniValue>;

// rest is what follows '='. `  "a;b""c" ; note` gives text a;b"c, and `I,INATIVO ; note` gives
// I,INATIVO with list set. `"x" y` gives unreadable. A quoted value is never a list, whatever
// commas it holds.
IniValue parseValue(QStringView rest)
{
    IniValue value;
    qsizetype i = 0;
    while (i < rest.size() && (rest[i] == QLatin1Char(' ') || rest[i] == QLatin1Char('\t')))
        ++i;
    if (i < rest.size() && rest[i] == QLatin1Char('"')) {
        for (++i;; ++i) {
            if (i >= rest.size()) {
                value.unreadable = QStringLiteral("aspas sem fechamento");
                return value;
            }
            if (rest[i] != QLatin1Char('"')) {
                value.text += rest[i];
                continue;
            }
            if (i + 1 < rest.size() && rest[i + 1] == QLatin1Char('"')) {
                value.text += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        const QStringView after = rest.mid(i + 1).trimmed();
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(';')))
            value.unreadable = QStringLiteral("texto depois das aspas");
        return value;
    }
    const qsizetype comment = rest.indexOf(QLatin1Char(';'), i);
    value.text = rest.mid(i, comment < 0 ? -1 : comment - i).trimmed().toString();
    value.list = value.text.contains(QLatin1Char(','));
    return value;
}

// Sections by name in lower case. Keys before any section belong to none that is read.
QHash<QString, IniSection> parseIni(const QByteArray &bytes)
{
    QHash<QString, IniSection> sections;
    QString section;
    // The byte-order mark is removed here because trimming leaves it in place, and it would keep
    // the first line from starting with '['.
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        // Splitting on '\n' and then trimming also drops the '\r' of Windows line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A header without ']' takes the rest of the line as its name. Repeated headers of one
            // name add to the same section.
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed().toString().toLower();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A line with no '=', or with nothing before it, is skipped without a problem.
        if (equals <= 0)
            continue;
        // insert replaces an existing key, which is how the last of a repeated key wins.
        sections[section].insert(line.left(equals).trimmed().toString().toLower(), parseValue(line.mid(equals + 1)));
    }
    return sections;
}

// The problems never repeat a value: a password typed on the wrong line must not reach a
// message box or a terminal.
void readInt(const IniSection &ini, const QString &key, int min, int max, int &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const IniValue raw = ini.value(key);
    bool ok = false;
    const int value = raw.list || !raw.unreadable.isEmpty() ? 0 : raw.text.trimmed().toInt(&ok);
    // A list, an unreadable value or text that toInt rejects all leave ok false. port=0 and
    // port=abc both report the range 1 to 65535 and keep the port held before.
    if (!ok || value < min || value > max) {
        problems << QStringLiteral("%1: valor inválido (aceito: um número inteiro de %2 a %3); usando %4")
                        .arg(key).arg(min).arg(max).arg(target);
        return;
    }
    target = value;
}

// Why a text value cannot be used ("" when it can): the words of the warning before "usando".
QString textProblem(const IniValue &raw, const QString &key, bool secret)
{
    if (!raw.unreadable.isEmpty())
        return QStringLiteral("%1: valor ilegível (%2; escreva-o inteiro entre aspas, com \"\" para cada aspa "
                              "dentro dele)").arg(key, raw.unreadable);
    if (raw.list)
        return QStringLiteral("%1: valor com vírgula fora de aspas (escreva-o entre aspas: %1=\"...\")").arg(key);
    // An empty value is a problem only for keys that are not secret, so an empty password is taken
    // as written.
    if (raw.text.isEmpty() && !secret)
        return QStringLiteral("%1: valor vazio").arg(key);
    return QString();
}

void readText(const IniSection &ini, const QString &key, bool secret, QString &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const IniValue raw = ini.value(key);
    const QString problem = textProblem(raw, key, secret);
    if (!problem.isEmpty()) {
        // For a secret the message names no value at all, so neither the written password nor the
        // kept one appears.
        const QString fallback = secret ? QStringLiteral("o valor padrão") : QStringLiteral("\"%1\"").arg(target);
        problems << problem + QStringLiteral("; usando ") + fallback;
        return;
    }
    target = raw.text;
}

QString exposureWarning(const QString &path, const QString &holds, const QString &why)
{
    const QString native = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    // %USERNAME% has no digit after '%', so arg leaves it alone for the Windows shell to expand
    // when the operator runs the command.
    const QString fix = QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\"").arg(native);
#else
    const QString fix = QStringLiteral("chmod 600 '%1'").arg(native);
#endif
    return QStringLiteral("%1 guarda %2 e pode ser lido ou alterado por outras contas deste computador (%3). "
                          "Para que só o dono o leia, rode: %4")
        .arg(native, holds, why, fix);
}

// What becomes of the connections that an unusable encryption key governs.
const QString kRefusedWithIt = QStringLiteral("nenhuma conexão a que ele se aplica será aberta");

void unusableTls(const QString &problem, mysql::TlsParams &tls, QStringList &problems)
{
    // Every unusable key is reported in problems, but tls.unusable keeps only the first, so the
    // refusal it governs names the earliest problem found.
    problems << problem + QStringLiteral("; ") + kRefusedWithIt;
    if (tls.unusable.empty())
        tls.unusable = problem.toStdString();
}

void readTlsMode(const IniSection &ini, const QString &key, mysql::TlsParams &tls, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const IniValue raw = ini.value(key);
    mysql::TlsMode mode = tls.mode;
    // Unlike readInt, a bad mode does more than keep the previous mode: it marks the whole
    // TlsParams unusable.
    if (raw.list || !raw.unreadable.isEmpty() || !mysql::parseTlsMode(raw.text.trimmed().toStdString(), mode)) {
        unusableTls(QStringLiteral("%1: valor inválido (aceito: DISABLED, PREFERRED, REQUIRED, VERIFY_CA ou "
                                   "VERIFY_IDENTITY)").arg(key),
                    tls, problems);
        return;
    }
    tls.mode = mode;
}

// A file name as written, relative to the settings' folder. A separator written twice (a file
// that once had to double its backslashes) is one, as Windows itself takes it, but for the two
// that begin a network path.
void readTlsFile(const IniSection &ini, const QString &key, const QDir &folder, std::string &target,
                 mysql::TlsParams &tls, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const IniValue raw = ini.value(key);
    const QString problem = textProblem(raw, key, false);
    if (!problem.isEmpty()) {
        unusableTls(problem, tls, problems);
        return;
    }
    QString name = raw.text;
    const bool network = name.startsWith(QLatin1String("\\\\")) || name.startsWith(QLatin1String("//"));
    static const QRegularExpression repeated(QStringLiteral("([\\\\/])[\\\\/]+"));
    name = (network ? name.left(2) : QString()) + name.mid(network ? 2 : 0).replace(repeated, QStringLiteral("\\1"));
    // An absolute name stays as it is. A relative one is resolved against the settings' folder,
    // and the result uses native separators.
    target = QDir::toNativeSeparators(folder.absoluteFilePath(QDir::fromNativeSeparators(name))).toStdString();
}

// prefix "" for the keys that serve both sides, "central_" or "register_" for one of them.
void readTls(const IniSection &ini, const QString &prefix, const QDir &folder, mysql::TlsParams &tls,
             QStringList &problems)
{
    // Each call writes only the fields whose key is present, so the prefixed pass overrides just
    // what it names. The key names recorded below follow the same rule: central_ssl_ca replaces
    // ssl_ca only when it was written.
    readTlsMode(ini, prefix + QStringLiteral("ssl_mode"), tls, problems);
    readTlsFile(ini, prefix + QStringLiteral("ssl_ca"), folder, tls.caFile, tls, problems);
    readTlsFile(ini, prefix + QStringLiteral("ssl_cert"), folder, tls.certFile, tls, problems);
    readTlsFile(ini, prefix + QStringLiteral("ssl_key"), folder, tls.keyFile, tls, problems);
    // A refusal names the key that was written: register_ssl_mode where that one applies.
    for (auto [name, key] : {std::pair{"ssl_mode", &tls.keys.mode}, std::pair{"ssl_ca", &tls.keys.ca},
                             std::pair{"ssl_cert", &tls.keys.cert}, std::pair{"ssl_key", &tls.keys.key}})
        if (ini.contains(prefix + QLatin1String(name)))
            *key = (prefix + QLatin1String(name)).toStdString();
}

void readBool(const IniSection &ini, const QString &key, bool &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const IniValue raw = ini.value(key);
    const QString value = raw.list || !raw.unreadable.isEmpty() ? QString() : raw.text.trimmed().toLower();
    // The comparison is on lowercased text, so "Sim", "NÃO" and "TRUE" are all accepted. Anything
    // else, a list included, keeps the current value and reports it.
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
// Returns "" when the access list cannot be read, so no warning is given then. Otherwise it names
// each of the three broad groups of the table that an allow entry for the file itself gives any
// read or write right, each group once.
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
        // Entries that only pass down to children do not govern this file, and entries other than
        // allow entries are not looked at.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (!(allowed->Mask & readOrWrite))
            continue;
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        for (const auto &group : wide) {
            PSID known = nullptr;
            // The well-known SID is built from its string form for each entry and freed right
            // after the comparison.
            if (!ConvertStringSidToSidW(group.sid, &known))
                continue;
            if (EqualSid(sid, known) && !open.contains(QLatin1String(group.name)))
                open << QLatin1String(group.name);
            LocalFree(known);
        }
    }
    // acl points into descriptor, so freeing descriptor releases both.
    LocalFree(descriptor);
    if (open.isEmpty())
        return QString();
    return QStringLiteral("a lista de acesso dá leitura ou escrita a %1").arg(open.join(QStringLiteral(", ")));
}
#else
// Any read or write bit for group or others counts, while the owner's bits and the execute bits do
// not. The mode is shown in three octal digits: 0644 gives "permissões 644", and 0060 gives "060".
// A file that stat cannot reach gives no warning.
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

// The password comes in as an argument rather than from settings, so the settings' password or the
// fallback one can be given. tls is whichever side's parameters the caller passes.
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
    // A missing varelo.ini is not a problem: the defaults stand and nothing is reported.
    if (!QFileInfo::exists(path))
        return loaded;
    QByteArray bytes;
    {
        QFile file(path);
        // The file is closed when this block ends, before parsing. An open or read failure keeps
        // every default and reports the system's error text.
        if (!file.open(QIODevice::ReadOnly)) {
            loaded.problems << QStringLiteral("%1: %2; usando os valores padrão")
                                   .arg(QDir::toNativeSeparators(path), file.errorString());
            return loaded;
        }
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            loaded.problems << QStringLiteral("%1: %2; usando os valores padrão")
                                   .arg(QDir::toNativeSeparators(path), file.errorString());
            return loaded;
        }
    }
    const QHash<QString, IniSection> sections = parseIni(bytes);
    DatabaseSettings &db = loaded.database;
    // Only the [database] and [update] sections are read. A missing section gives an empty one, so
    // every key keeps its default.
    const IniSection ini = sections.value(QStringLiteral("database"));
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
    // A problem in a shared key is copied into both sides and makes both unusable, while a
    // prefixed one marks only its own side.
    mysql::TlsParams both;
    readTls(ini, QString(), settingsFolder, both, loaded.problems);
    db.centralTls = both;
    db.registerTls = both;
    readTls(ini, QStringLiteral("central_"), settingsFolder, db.centralTls, loaded.problems);
    readTls(ini, QStringLiteral("register_"), settingsFolder, db.registerTls, loaded.problems);
    // A password key counts as soon as it is written, whether or not its value was used.
    const bool holdsPassword = ini.contains(QStringLiteral("password")) || ini.contains(QStringLiteral("fallback_password"));
    readInt(ini, QStringLiteral("jobs"), 1, kMaxJobs, db.jobs, loaded.problems);
    QStringList exposures;
    if (holdsPassword) {
        const QString why = settingsExposure(path);
        if (!why.isEmpty())
            exposures << exposureWarning(path, QStringLiteral("uma senha"), why);
    }
    // The key of the client certificate lets whoever reads it log in where the certificate does.
    QStringList keys;
    for (const mysql::TlsParams *tls : {&db.centralTls, &db.registerTls}) {
        const QString key = QString::fromStdString(tls->keyFile);
        // A key under a DISABLED mode is not checked, and a path shared by both sides is checked
        // once.
        if (tls->mode == mysql::TlsMode::Disabled || key.isEmpty() || keys.contains(key))
            continue;
        keys << key;
        const QString why = settingsExposure(key);
        if (!why.isEmpty())
            exposures << exposureWarning(key, QStringLiteral("a chave privada do certificado (ssl_key)"), why);
    }
    // One warning per line, and "" when nothing was found.
    loaded.exposure = exposures.join(QLatin1Char('\n'));
    readBool(sections.value(QStringLiteral("update")), QStringLiteral("changes_only"), db.changesOnly, loaded.problems);
    // A list: "skip_status=I,INATIVO" (quoted or not).
    const IniValue skipped = sections.value(QStringLiteral("update")).value(QStringLiteral("skip_status"));
    if (skipped.unreadable.isEmpty())
        for (const QString &piece : skipped.text.split(QLatin1Char(',')))
            if (!piece.trimmed().isEmpty() && !db.skipStatuses.contains(piece.trimmed(), Qt::CaseInsensitive))
                db.skipStatuses << piece.trimmed();
    return loaded;
}

} // namespace startup
