#pragma once

#include <QString>
#include <QStringList>

// The command line: list the registers, or update some or all of them, without a window.
namespace cli {

// Runs the command line for the arguments after the program's name; the configuration is
// looked for in executableFolder unless --config names a folder. Returns the exit code: 0 when
// everything asked for was done, 1 when something failed, 2 for a command line that cannot be
// run (and then nothing was touched).
int runCli(const QStringList &arguments, const QString &executableFolder);

// What main() calls when the program has arguments: a core application only, so it runs where
// there is no display.
int runCommandLine(int argc, char **argv);

} // namespace cli
