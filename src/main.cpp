#include "cli/Cli.h"
#include "startup/ConfigFile.h"
#include "window/MainWindow.h"
#include "window/MessageBoxDialogs.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The command-line front end belongs here: with arguments, run it instead of the window.
    if (argc > 1)
        return cli::runCommandLine(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varelo"));

    MessageBoxDialogs dialogs;
    MainWindow window(ConfigFolders{QCoreApplication::applicationDirPath(), defaultFallbackFolder()}, &dialogs);
    dialogs.setParentWidget(&window);
    window.show(); // maximised: the window asks for that itself
    return app.exec();
}
