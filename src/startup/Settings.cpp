#include "startup/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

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
    ini.endGroup();
    ini.beginGroup(QStringLiteral("update"));
    readBool(ini, QStringLiteral("changes_only"), db.changesOnly, loaded.problems);
    ini.endGroup();
    return loaded;
}

} // namespace startup
