/*
 * Builds the one message that closes a run of several registers. fleetSummary turns each member's
 * report into a line and notes which outcomes occurred. checkSummary counts the registers equal to
 * the central and lists each table's result under its register. Both choose the box kind from the
 * worst outcome seen, put a head line above the per-register lines, and add the history warning
 * only when it is not empty.
 */
#include "window/RunSummary.h"

#include "update/Messages.h"

namespace window {

using namespace update;

RunSummary fleetSummary(const std::vector<FleetMember *> &members, const QString &historyWarning)
{
    bool failures = false;
    bool refusals = false;
    bool stopped = false;
    QStringList finished;
    QStringList lines;
    for (const FleetMember *member : members) {
        const UpdateReport &report = member->report;
        const QString &address = member->request.address;
        // An outcome not named here adds neither a line nor a flag.
        switch (report.outcome) {
        case UpdateOutcome::Succeeded:
            finished << address;
            lines << updatedText(address);
            break;
        case UpdateOutcome::CopyFailed:
            failures = true;
            // A failed login to the central is no register's own, but each line names its register.
            lines << (report.failure.centralLogin ? QStringLiteral("Caixa %1: %2").arg(address, report.failure.text())
                                                  : report.failure.registerText());
            break;
        case UpdateOutcome::ConnectionFailed:
            failures = true;
            lines << registerNotUpdatedText(address, report.error);
            break;
        case UpdateOutcome::Refused:
            refusals = true;
            lines << report.error;
            break;
        case UpdateOutcome::Interrupted:
            stopped = true;
            lines << report.error;
            break;
        }
    }
    RunSummary summary;
    // Failures outrank refusals, so 3 members that are Refused, Interrupted and Succeeded give
    // "warning". An interruption alone gives "information".
    summary.kind = failures ? QStringLiteral("error") : refusals ? QStringLiteral("warning") : QStringLiteral("information");
    QString head;
    // A stopped run names the registers that finished instead of giving counts.
    if (stopped) {
        head = QStringLiteral("Atualização interrompida pelo operador. ");
        head += finished.isEmpty()
            ? QStringLiteral("Nenhum caixa terminou: todos ficaram com as tabelas como estavam, menos as já gravadas.")
            : QStringLiteral("Terminaram: %1; os outros ficaram com as tabelas como estavam, menos as já gravadas.")
                  .arg(finished.join(QStringLiteral(", ")));
    } else {
        // The total counts every member, failed or refused included: 5 members with 3 succeeded
        // read "Atualização de 5 caixas: 3 com sucesso."
        head = QStringLiteral("Atualização de %1 caixas: %2 com sucesso.").arg(members.size()).arg(finished.size());
    }
    summary.text = head + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
    if (!historyWarning.isEmpty())
        summary.text += QStringLiteral("\n\n") + historyWarning;
    return summary;
}

RunSummary checkSummary(const std::vector<RegisterCheck> &checks, const QString &historyWarning)
{
    int equal = 0;
    bool failures = false;
    QStringList lines;
    for (const RegisterCheck &c : checks) {
        // Different is neither equal nor a failure; any other outcome besides Equal is a failure.
        if (c.outcome == RegisterOutcome::Equal)
            ++equal;
        else if (c.outcome != RegisterOutcome::Different)
            failures = true;
        // With no table results, the register's own message is its only line.
        if (c.tables.empty()) {
            lines << QStringLiteral("CAIXA %1: %2").arg(c.address, c.message);
            continue;
        }
        lines << QStringLiteral("CAIXA %1: %2").arg(c.address, c.outcome == RegisterOutcome::Equal
                                                               ? QStringLiteral("igual à central")
                                                               : outcomeWord(c.outcome));
        for (const TableCheck &t : c.tables)
            lines << QStringLiteral("    %1: %2").arg(QString::fromStdString(t.table), t.summary());
    }
    RunSummary summary;
    // 4 checks with 4 equal give "information", and 3 equal with 1 Different give "warning". An
    // empty list also gives "information", since 0 equals 0.
    summary.kind = failures ? QStringLiteral("error")
        : equal == int(checks.size()) ? QStringLiteral("information")
                                      : QStringLiteral("warning");
    summary.text = QStringLiteral("Conferência: %1 de %2 caixas iguais à central.\n\n").arg(equal).arg(checks.size())
        + lines.join(QLatin1Char('\n'));
    if (!historyWarning.isEmpty())
        summary.text += QStringLiteral("\n\n") + historyWarning;
    return summary;
}

} // namespace window
