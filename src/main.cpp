#include "cli/Arguments.h"
#include "cli/Cli.h"
#include "startup/ConfigFile.h"
#include "startup/Console.h"
#include "window/MainWindow.h"
#include "window/MessageBoxDialogs.h"
#include "window/Translations.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
bool isSet(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}
#endif

// Whether Qt will find a screen for the window. Without one, Qt's X11 and Wayland platforms end
// the program with an abort; a schedule or a remote shell must get the command line's usage
// instead.
bool screenAvailable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").trimmed();
    if (platform.startsWith("xcb"))
        return isSet("DISPLAY");
    if (platform.startsWith("wayland"))
        return isSet("WAYLAND_DISPLAY");
    if (!platform.isEmpty())
        return true; // offscreen, vnc, eglfs, linuxfb: no display server needed
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

// The process holds the passwords of varelo.ini, the central's and the registers', in memory:
// a core file of a crash would hold them too, readable by whoever reads the folder it lands in.
void forbidCoreDumps()
{
#if defined(Q_OS_UNIX)
    // No core file, and no raising the limit again from within.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
#if defined(Q_OS_LINUX)
    // Also no dump through a handler the system pipes cores to, and no other process of the
    // same account reading this one's memory (a debugger that starts the program still can).
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#if defined(Q_OS_WIN)
    // Windows keeps a crashed program's memory only where the machine is set to (Windows Error
    // Reporting's LocalDumps), which a store's workstation is not: nothing to ask here.
#endif
}

} // namespace

int main(int argc, char **argv)
{
    forbidCoreDumps();

    // The command-line front end belongs here: with arguments, run it instead of the window.
    if (argc > 1) {
        startup::useUtf8Console();
        return cli::runCommandLine(argc, argv);
    }

    if (!screenAvailable()) {
        const QByteArray text =
            (QStringLiteral("varelo: não há tela para abrir a janela (DISPLAY não está definido). Sem tela, use a "
                            "linha de comando.\n\n")
             + cli::helpText())
                .toUtf8();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
        return 2;
    }

    startup::releaseOwnConsole();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varelo"));
    window::installTranslations(app);

    window::MessageBoxDialogs dialogs;
    window::MainWindow mainWindow(
        startup::ConfigFolders{QCoreApplication::applicationDirPath(), startup::defaultFallbackFolder()}, &dialogs);
    dialogs.setParentWidget(&mainWindow);
    mainWindow.show(); // maximised: the window asks for that itself
    return app.exec();
}
