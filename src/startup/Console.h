#pragma once

namespace startup {

// The command line writes UTF-8. Windows' console shows its bytes in the machine's OEM code
// page unless told otherwise ("nÃ£o" for "não"), so it is told; elsewhere nothing to do.
void useUtf8Console();

// varelo.exe is a console program, so that a shell or a schedule waits for the command line and
// gets its exit code. Started from the Start menu for its window, it gets a console window of its
// own as well; that one is let go so that only the window shows. A console shared with the shell
// it was started from stays. Nothing to do elsewhere.
void releaseOwnConsole();

} // namespace startup
