#include "cli/Progress.h"

#include "cli/Arguments.h"
#include "cli/Output.h"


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

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // Any other control character (an escape sequence from a garbled sys.txt or a PDV row, say)
    // would act on the terminal instead of showing: it shows as a replacement character.
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return line;
}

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
        writePermanent(index, QStringLiteral("%1: copiando").arg(tableName(table)));
        return;
    }
    std::lock_guard lock(m_mutex);
    Live &live = m_state[std::size_t(index)];
    live.phase = tableName(table);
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
                              .arg(tableName(table))
                              .arg(rows)
                              .arg(rows == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"), secondsText(seconds)));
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
    writePermanent(index, result.ok ? QStringLiteral("ok em %1 s").arg(secondsText(result.seconds))
                                    : QStringLiteral("falhou em %1 s").arg(secondsText(result.seconds)));
}

void ProgressReporter::writePermanent(int index, const QString &text)
{
    const QString address = m_addresses.value(index);
    QByteArray out;
    std::lock_guard lock(m_mutex);
    if (m_live)
        out += eraseLive();
    // A log read the morning after needs to say when each line happened.
    if (!m_live)
        out += logTime().toUtf8();
    out += (address.isEmpty() ? QStringLiteral("(vazio)") : address).toUtf8() + ": " + text.toUtf8() + '\n';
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
    const QByteArray out = eraseLive() + drawLive();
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

void RegisterChannel::plainMessage(const QString &text)
{
    // The first connection attempt failed; the runner tries once more.
    m_reporter.note(m_index, QStringLiteral("primeira tentativa de conexão falhou, tentando de novo: ") + text);
}

void RegisterChannel::warning(const QString &, const QString &text)
{
    m_reporter.note(m_index, text);
}

void RegisterChannel::error(const QString &, const QString &text)
{
    // Every progress line starts with the register's address already.
    const QString ownSuffix = QStringLiteral(" (%1)").arg(m_address);
    m_reporter.note(m_index, text.endsWith(ownSuffix) ? text.chopped(ownSuffix.size()) : text);
}

void RegisterChannel::information(const QString &, const QString &text)
{
    m_reporter.note(m_index, text);
}

bool RegisterChannel::question(const QString &, const QString &text)
{
    // Nobody is there to answer: the careful reply.
    m_reporter.note(m_index, text + QStringLiteral(" (sem operador: não)"));
    return false;
}

void RegisterChannel::errorReport(const QString &text)
{
    // Every progress line starts with the register's address already.
    const QString ownPrefix = QStringLiteral("Caixa %1: ").arg(m_address);
    m_reporter.note(m_index, text.startsWith(ownPrefix) ? text.mid(ownPrefix.size()) : text);
}

void RegisterChannel::tableStarting(update::Table table)
{
    m_inTable = true;
    m_table = table;
    m_tableTime.start();
    m_label.clear();
    m_minimum = m_maximum = m_value = 0;
    m_rowsBefore = 0;
    m_reporter.tableStarted(m_index, table);
}

void RegisterChannel::setLabel(const QString &text)
{
    // Copies always write a prefixed label; the runner clears it only once a copy is done.
    if (text.isEmpty()) {
        if (m_inTable) {
            m_inTable = false;
            m_reporter.tableFinished(m_index, m_table, m_rowsBefore + std::size_t(std::max(0, m_value)),
                                     double(m_tableTime.elapsed()) / 1000.0);
        }
        return;
    }
    m_label = text;
    publish();
}

void RegisterChannel::waiting(const QString &reason)
{
    // A permanent line: a schedule's log must show why the update took longer.
    m_reporter.note(m_index, reason);
}

void RegisterChannel::setMinimum(int minimum)
{
    m_minimum = minimum;
}

void RegisterChannel::setMaximum(int maximum)
{
    // Each of a copy's tables sets the bar's maximum before its rows.
    m_rowsBefore += std::size_t(std::max(0, m_value));
    m_value = 0;
    m_maximum = maximum;
    publish();
}

void RegisterChannel::setValue(int value)
{
    m_value = value;
    publish();
}

void RegisterChannel::publish()
{
    int percent = -1;
    if (m_maximum > m_minimum) {
        const qint64 done = std::clamp<qint64>(qint64(m_value) - m_minimum, 0, qint64(m_maximum) - m_minimum);
        percent = int(done * 100 / (qint64(m_maximum) - m_minimum));
    }
    m_reporter.tableProgress(m_index, m_label, percent);
}

} // namespace cli
