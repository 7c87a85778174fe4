#pragma once

class QCoreApplication;

namespace window {


// Qt's own texts in Portuguese: the standard buttons of the message boxes ("Sim", "Não",
// "Cancelar") and the cell editor's menu. The translations come with Qt (Debian's
// qt6-translations-l10n; windeployqt puts them in "translations" beside the program). Without
// them the texts stay in English. True when they were found.
bool installTranslations(QCoreApplication &app);

} // namespace window
