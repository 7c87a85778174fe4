/*
 * Loads Qt's Brazilian Portuguese qtbase catalogue, trying the program's translations folder first
 * and then Qt's. The first translator that loads and installs stays, owned by app.
 */
#include "window/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace window {

bool installTranslations(QCoreApplication &app)
{
    const QStringList folders = {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    // The store's language, whatever the machine's locale says.
    const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
    for (const QString &folder : folders) {
        auto *translator = new QTranslator(&app);
        if (translator->load(portuguese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator))
            return true;
        // Discards the one that failed, so the next folder starts fresh.
        delete translator;
    }
    return false;
}

} // namespace window
