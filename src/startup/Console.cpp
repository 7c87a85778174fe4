#include "startup/Console.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace startup {

void useUtf8Console()
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif
}

void releaseOwnConsole()
{
#ifdef Q_OS_WIN
    DWORD processes[2];
    // Only this process on its console: the console was made for it.
    if (GetConsoleProcessList(processes, 2) == 1)
        FreeConsole();
#endif
}

} // namespace startup
