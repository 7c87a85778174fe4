#include "startup/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

void readInt(QSettings &ini, const QString &key, int min, int max, int &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    bool ok = false;
    const QString text = ini.value(key).toString().trimmed();
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        problems << QStringLiteral("%1: valor \"%2\" inválido (aceito de %3 a %4); usando %5")
                        .arg(key, text.left(40)).arg(min).arg(max).arg(target);
        return;
    }
    target = value;
}

void readText(QSettings &ini, const QString &key, bool secret, QString &target, QStringList &problems)
{
    if (!ini.contains(key))
        return;
    const QString value = ini.value(key).toString();
    if (value.isEmpty() && !secret) {
        problems << QStringLiteral("%1: valor vazio; usando \"%2\"").arg(key, target);
        return;
    }
    target = value;
}

} // namespace

LoadedSettings loadSettings(const QString &folder)
{
    LoadedSettings loaded;
    const QString path = QDir(folder).filePath(QString::fromLatin1(kSettingsFileName));
    if (!QFileInfo::exists(path))
        return loaded;
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            loaded.problems << QStringLiteral("%1: %2; usando os valores padrão").arg(path, probe.errorString());
            return loaded;
        }
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        loaded.problems << QStringLiteral("%1: arquivo com formato inválido; usando os valores padrão").arg(path);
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
    ini.endGroup();
    return loaded;
}
