#include "window/FleetProgress.h"

#include "startup/ProgramFormat.h"
#include "update/Copies.h"
#include "update/Messages.h"
#include "update/RegisterOutcome.h"

#include <algorithm>

namespace window {

using namespace update;

namespace {

const QString kDash = QStringLiteral(" — ");

} // namespace

QString timeLeftText(qint64 elapsedMilliseconds, qint64 done, qint64 total)
{
    if (elapsedMilliseconds < 1000 || done <= 0 || done >= total)
        return QString();
    const qint64 seconds = (elapsedMilliseconds * (total - done) / done + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("cerca de %1 s").arg(std::max<qint64>(1, seconds));
    return QStringLiteral("cerca de %1 min").arg((seconds + 59) / 60);
}

struct FleetProgress::Register
{
    qsizetype line = 0;   // its line in the snapshot
    QString address;
    QList<Table> copies;  // the copies started, in order
    int tableNumber = 0;  // tables started so far: the one being written is this one
    int tablesDone = 0;   // tables written in full
    qint64 done = 0;
    qint64 total = 0;
    QString table;        // the register table being written
    QElapsedTimer since;  // since that table began
    bool ended = false;
    bool stopped = false; // ended without success: failed, refused or interrupted
    QString lastLabel;    // what the label last said of it, without the time left
    double share = 0;     // how much of its own tables the bar counted, 0 to 1
};

// The observer of one register: each event updates the shared state under its lock.
class FleetProgress::Watch final : public UpdateEvents
{
public:
    Watch(FleetProgress &fleet, Register &r) : m_fleet(fleet), m_r(r) {}

    void connecting(int attempt) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_fleet.setLine(m_r, attempt > 1 ? QStringLiteral("conectando, segunda tentativa") : QStringLiteral("conectando"));
    }
    void connectFailed(int attempt, const QString &error) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        if (attempt < 2) {
            m_fleet.setLine(m_r, QStringLiteral("a primeira tentativa de conexão falhou: ") + error);
            return;
        }
        m_r.ended = true;
        m_r.stopped = true;
        // The panel's lines go on from the register's address, in lower case.
        QString line = notUpdatedText(error);
        line[0] = line[0].toLower();
        m_fleet.setLine(m_r, line, outcomeWord(RegisterOutcome::Failed));
    }
    void refused(const QString &reason) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.ended = true;
        m_r.stopped = true;
        m_fleet.setLine(m_r, reason, outcomeWord(RegisterOutcome::Refused));
    }
    void waiting(const QString &reason) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_fleet.m_state.label = QStringLiteral("CAIXA ") + m_r.address + kDash + reason;
        m_fleet.setLine(m_r, reason);
    }
    void copyStarted(Table copy) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.copies << copy;
    }
    void tableStarted(const TableCopy &table, int total) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        ++m_r.tableNumber;
        m_r.tablesDone = m_r.tableNumber - 1;
        m_r.done = 0;
        m_r.total = total;
        m_r.table = QString::fromStdString(table.table);
        m_r.since.start();
        m_fleet.setLine(m_r, QStringLiteral("copiando %1 (%2): 0 de %3 linhas")
                                 .arg(m_r.table, m_fleet.tableText(m_r), startup::countText(total)));
    }
    void rowsWritten(int done, const QString &label) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.done = done;
        QString counts = QStringLiteral("%1 de %2 linhas").arg(startup::countText(done), startup::countText(m_r.total));
        const QString left = timeLeftText(m_r.since.elapsed(), done, m_r.total);
        if (!left.isEmpty())
            counts += QStringLiteral(", faltam ") + left;
        m_r.lastLabel = QStringLiteral("CAIXA ") + m_r.address + kDash + label + kDash + m_fleet.tableText(m_r)
            + QStringLiteral(", %1 de %2 linhas").arg(startup::countText(done), startup::countText(m_r.total));
        m_fleet.m_lastWriter = &m_r;
        m_fleet.m_state.label = QStringLiteral("CAIXA ") + m_r.address + kDash + label + kDash
            + m_fleet.tableText(m_r) + QStringLiteral(", ") + counts;
        m_fleet.setLine(m_r, QStringLiteral("copiando %1 (%2): %3").arg(m_r.table, m_fleet.tableText(m_r), counts));
    }
    void copyFinished(Table copy, std::size_t rows) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.tablesDone = m_r.tableNumber;
        m_r.done = m_r.total;
        m_fleet.setLine(m_r, QStringLiteral("%1 gravada (%2 linhas)")
                                 .arg(registerTablesText(copy), startup::countText(qint64(rows))));
    }
    void failed(const CopyFailure &failure) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.ended = true;
        m_r.stopped = true;
        m_fleet.m_lastStopped = &m_r;
        m_fleet.setLine(m_r, failure.text(), outcomeWord(RegisterOutcome::Failed));
    }
    void interrupted(const QString &text) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.ended = true;
        m_r.stopped = true;
        m_fleet.m_lastStopped = &m_r;
        m_fleet.setLine(m_r, text, outcomeWord(RegisterOutcome::Interrupted));
    }
    void succeeded() override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_r.ended = true;
        m_fleet.setLine(m_r, QStringLiteral("atualizado com sucesso"), outcomeWord(RegisterOutcome::Succeeded));
    }
    void historyOff(const QString &why) override
    {
        std::lock_guard lock(m_fleet.m_mutex);
        m_fleet.m_historyWarning = why;
    }

private:
    FleetProgress &m_fleet;
    Register &m_r;
};

FleetProgress::FleetProgress(const QStringList &addresses, std::function<bool(Table)> isSelected, bool quick)
    : m_isSelected(std::move(isSelected)), m_quick(quick)
{
    m_state.gauge.maximum = kGaugeMaximum;
    for (const QString &address : addresses) {
        auto r = std::make_unique<Register>();
        r->line = m_state.registers.size();
        r->address = address;
        m_state.registers << RegisterLine{address, QStringLiteral("aguardando"), QString()};
        m_watches.push_back(std::make_unique<Watch>(*this, *r));
        m_registers.push_back(std::move(r));
    }
}

FleetProgress::~FleetProgress() = default;

UpdateEvents &FleetProgress::events(int i)
{
    return *m_watches.at(std::size_t(i));
}

FleetProgress::Snapshot FleetProgress::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

QString FleetProgress::historyWarning() const
{
    std::lock_guard lock(m_mutex);
    return m_historyWarning;
}

int FleetProgress::tablesInRun(const Register &r) const
{
    // The copies run in a fixed order: those started so far, and those still to come that are
    // chosen now.
    int count = 0;
    const auto after = r.copies.isEmpty() ? kAllTables.begin()
                                          : std::find(kAllTables.begin(), kAllTables.end(), r.copies.last()) + 1;
    for (auto copy = kAllTables.begin(); copy != kAllTables.end(); ++copy) {
        const bool chosen = m_quick ? *copy == Table::Produtos : m_isSelected(*copy);
        if (r.copies.contains(*copy) || (!r.ended && copy >= after && chosen))
            count += int(description(*copy).tables.size());
    }
    return std::max(count, r.tableNumber);
}

QString FleetProgress::tableText(const Register &r) const
{
    return QStringLiteral("tabela %1 de %2").arg(r.tableNumber).arg(tablesInRun(r));
}

void FleetProgress::setLine(Register &r, const QString &text, const QString &outcome)
{
    m_state.registers[r.line].text = oneLine(text);
    m_state.registers[r.line].outcome = outcome;
    changed();
}

void FleetProgress::changed()
{
    // The bar: each register's share of its own tables, the current one by its rows; a register
    // whose update succeeded counts in full. One that stopped short (a failure, a stop) keeps
    // the share it had reached, so the bar never reads 100% for a run that did not get there.
    double sum = 0;
    bool allEnded = true;
    for (const auto &r : m_registers) {
        allEnded = allEnded && r->ended;
        if (r->ended) {
            sum += r->stopped ? r->share : 1;
            continue;
        }
        const int tables = tablesInRun(*r);
        if (tables == 0)
            continue;
        const double current = r->tablesDone < r->tableNumber && r->total > 0 ? double(r->done) / double(r->total) : 0;
        r->share = std::min(1.0, (r->tablesDone + current) / tables);
        sum += r->share;
    }
    const int value = m_registers.empty() ? 0 : int(sum * kGaugeMaximum / double(m_registers.size()));
    m_state.gauge.setValue(value);
    // Once every register has ended, the label says where the run stopped (the last register
    // that failed or was stopped, at its last row) or, when all went well, the last row written;
    // a time left is moot by then.
    if (allEnded) {
        const Register *shown = m_lastStopped ? m_lastStopped : m_lastWriter;
        if (shown && !shown->lastLabel.isEmpty())
            m_state.label = shown->lastLabel;
    }
    ++m_state.serial;
}

} // namespace window
