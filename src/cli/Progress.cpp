#include "cli/Progress.h"

#include "cli/Arguments.h"
#include "cli/Output.h"
#include "startup/ProgramFormat.h"
#include "update/Connections.h"
#include "update/Messages.h"


#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

int terminalWidth()
{
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

} // namespace

bool stderrIsLiveTerminal()
{
    const char *term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0)
        return false;
#ifdef Q_OS_WIN
    if (!_isatty(_fileno(stderr)))
        return false;
    // Older consoles show the cursor movements as text unless asked to interpret them.
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) && SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

ProgressReporter::ProgressReporter(std::FILE *stream, bool live, const QStringList &addresses)
    : m_stream(stream), m_live(live), m_state(std::size_t(addresses.size()))
{
    // Addresses come from PDV as they are: shown, they must not act on the terminal.
    for (const QString &address : addresses)
        m_addresses << oneLine(address);
}

ProgressReporter::~ProgressReporter()
{
    finish();
}

void ProgressReporter::registerStarted(int index)
{
    std::lock_guard lock(m_mutex);
    Live &live = m_state[std::size_t(index)];
    live.running = true;
    live.phase = QStringLiteral("conectando");
    m_dirty = true;
}

void ProgressReporter::tableStarted(int index, update::Table table)
{
    if (!m_live) {
        writePermanent(index, QStringLiteral("%1: copiando").arg(update::commandWord(table)));
        return;
    }
    std::lock_guard lock(m_mutex);
    Live &live = m_state[std::size_t(index)];
    live.phase = update::commandWord(table);
    live.label.clear();
    live.percent = -1;
    m_dirty = true;
}

void ProgressReporter::tableProgress(int index, const QString &label, int percent)
{
    if (!m_live)
        return;
    std::lock_guard lock(m_mutex);
    Live &live = m_state[std::size_t(index)];
    live.label = label;
    live.percent = percent;
    m_dirty = true;
}

void ProgressReporter::tableFinished(int index, update::Table table, std::size_t rows, double seconds)
{
    if (m_live) {
        std::lock_guard lock(m_mutex);
        Live &live = m_state[std::size_t(index)];
        live.phase.clear();
        live.label.clear();
        live.percent = -1;
        m_dirty = true;
    }
    writePermanent(index, QStringLiteral("%1: %2 %3 em %4 s")
                              .arg(update::commandWord(table))
                              .arg(rows)
                              .arg(rows == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"), startup::secondsText(seconds)));
}

void ProgressReporter::note(int index, const QString &text)
{
    writePermanent(index, oneLine(text));
}

void ProgressReporter::registerFinished(int index, const RegisterResult &result)
{
    {
        std::lock_guard lock(m_mutex);
        m_state[std::size_t(index)].running = false;
        m_dirty = true;
    }
    writePermanent(index, QStringLiteral("%1 em %2 s")
                              .arg(update::commandLineWord(result.outcome()), startup::secondsText(result.seconds)));
}

void ProgressReporter::warning(const QString &text)
{
    writeLine(QStringLiteral("varelo: ") + oneLine(text));
}

void ProgressReporter::writePermanent(int index, const QString &text)
{
    const QString address = m_addresses.value(index);
    writeLine((address.isEmpty() ? QStringLiteral("(vazio)") : address) + QStringLiteral(": ") + text);
}

void ProgressReporter::writeLine(const QString &line)
{
    QByteArray out;
    std::lock_guard lock(m_mutex);
    if (m_live)
        out += eraseLive();
    // A log read the morning after needs to say when each line happened.
    if (!m_live)
        out += logTime().toUtf8();
    out += line.toUtf8() + '\n';
    if (m_live)
        out += drawLive();
    std::fwrite(out.constData(), 1, std::size_t(out.size()), m_stream);
    std::fflush(m_stream);
}

void ProgressReporter::refresh()
{
    if (!m_live)
        return;
    std::lock_guard lock(m_mutex);
    if (!m_dirty)
        return;
    // Two statements: the operands of + may be evaluated in either order, and drawing first
    // would erase the lines above the display (the typed command) and leave the last drawing
    // behind at the end.
    QByteArray out = eraseLive();
    out += drawLive();
    std::fwrite(out.constData(), 1, std::size_t(out.size()), m_stream);
    std::fflush(m_stream);
}

void ProgressReporter::finish()
{
    if (!m_live)
        return;
    std::lock_guard lock(m_mutex);
    const QByteArray out = eraseLive();
    std::fwrite(out.constData(), 1, std::size_t(out.size()), m_stream);
    std::fflush(m_stream);
}

QByteArray ProgressReporter::eraseLive()
{
    QByteArray out;
    for (; m_drawnLines > 0; --m_drawnLines)
        out += "\x1b[1A\x1b[2K"; // up one line, clear it
    return out;
}

QByteArray ProgressReporter::drawLive()
{
    // One column short of the width: a full line would wrap on some terminals and break the
    // count of lines to move back over.
    const int width = std::max(20, terminalWidth() - 1);
    qsizetype addressWidth = 0;
    for (const QString &address : m_addresses)
        addressWidth = std::max(addressWidth, address.size());

    QByteArray out;
    for (std::size_t i = 0; i < m_state.size(); ++i) {
        const Live &live = m_state[i];
        if (!live.running)
            continue;
        QString line = m_addresses.value(int(i)).leftJustified(addressWidth) + QStringLiteral("  ");
        line += live.phase.isEmpty() ? QStringLiteral("...") : live.phase;
        if (live.percent >= 0)
            line += QStringLiteral("  %1%").arg(live.percent, 3);
        if (!live.label.isEmpty())
            line += QStringLiteral("  ") + oneLine(live.label);
        out += line.left(width).toUtf8() + '\n';
        ++m_drawnLines;
    }
    m_dirty = false;
    return out;
}

void RegisterChannel::connectFailed(int attempt, const QString &error)
{
    if (attempt < 2)
        m_reporter.note(m_index, update::retryingText(error));
    else
        m_reporter.note(m_index, update::notUpdatedText());
}

void RegisterChannel::refused(const QString &reason)
{
    m_reporter.note(m_index, reason);
}

void RegisterChannel::waiting(const QString &reason)
{
    // A permanent line: a schedule's log must show why the update took longer.
    m_reporter.note(m_index, reason);
}

void RegisterChannel::copyingWhole(const QString &why)
{
    // A permanent line too: it tells why a night's update wrote more than its changes.
    m_reporter.note(m_index, why);
}

void RegisterChannel::copyStarted(update::Table copy)
{
    m_copyTime.start();
    m_label.clear();
    m_reporter.tableStarted(m_index, copy);
}

void RegisterChannel::tableStarted(const update::TableCopy &, int total)
{
    m_gauge = update::GaugeValues{0, std::max(0, total), 0};
    publish();
}

void RegisterChannel::rowsWritten(int done, const QString &label)
{
    m_label = label;
    m_gauge.setValue(done);
    publish();
}

void RegisterChannel::publish()
{
    // No percentage for a table without rows.
    m_reporter.tableProgress(m_index, m_label, m_gauge.maximum > m_gauge.minimum ? m_gauge.percent() : -1);
}

void RegisterChannel::copyFinished(update::Table copy, std::size_t rows)
{
    m_reporter.tableFinished(m_index, copy, rows, double(m_copyTime.elapsed()) / 1000.0);
}

void RegisterChannel::failed(const update::CopyFailure &failure)
{
    // Every progress line starts with the register's address already.
    m_reporter.note(m_index, failure.text());
}

void RegisterChannel::interrupted(const QString &text)
{
    m_reporter.note(m_index, text);
}

void RegisterChannel::historyOff(const QString &why)
{
    // The run's, not this register's: told as the program's own warning.
    m_reporter.warning(why);
}

void RegisterChannel::succeeded()
{
    if (!m_quick)
        m_reporter.note(m_index, update::updatedText(m_address));
}

} // namespace cli
