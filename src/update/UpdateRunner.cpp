#include "update/UpdateRunner.h"

namespace update {

namespace {

const QString kAttention = QStringLiteral("Atenção");

QString fromStd(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

mysql::ConnectionParams registerParams(const QString &address, const DatabaseSettings &settings)
{
    mysql::ConnectionParams p;
    p.host = address.toStdString();
    p.port = unsigned(settings.port);
    p.user = settings.user.toStdString();
    p.password = settings.password.toStdString();
    p.database = settings.database.toStdString();
    p.connectTimeoutSeconds = unsigned(settings.connectTimeoutSeconds);
    p.readTimeoutSeconds = unsigned(settings.readTimeoutSeconds);
    p.writeTimeoutSeconds = unsigned(settings.writeTimeoutSeconds);
    return p;
}

mysql::ConnectionParams centralParams(const CentralLogin &login, const DatabaseSettings &settings)
{
    mysql::ConnectionParams p = registerParams(login.host, settings);
    p.password = login.password.toStdString();
    return p;
}

UpdateRunner::UpdateRunner(Dialogs &dialogs, ProgressSink &progress, std::function<bool(Table)> isSelected,
                           const std::atomic_bool *cancel)
    : m_dialogs(dialogs), m_progress(progress), m_isSelected(std::move(isSelected)), m_cancel(cancel)
{
}

UpdateReport UpdateRunner::run(const UpdateRequest &request)
{
    UpdateReport report;
    const QString address = request.address;

    // An empty address would reach this machine's own server, which may be the central one.
    if (address.trimmed().isEmpty()) {
        report.error = QStringLiteral("O caixa selecionado não tem endereço (IP): nenhuma tabela foi atualizada.");
        m_dialogs.warning(kAttention, report.error);
        return report;
    }

    mysql::Connection target;
    const mysql::ConnectionParams params = registerParams(address, request.settings);
    try {
        target.open(params);
    } catch (const mysql::Error &first) {
        m_dialogs.plainMessage(fromStd(first.what()));
        try {
            target.open(params);
        } catch (const mysql::Error &second) {
            report.outcome = UpdateOutcome::ConnectionFailed;
            report.error = fromStd(second.what());
            m_dialogs.error(kAttention, QStringLiteral("Não foi possível atualizar esse caixa"));
            m_progress.setLabel(QString());
            return report;
        }
    }

    mysql::Connection central;
    try {
        central.open(centralParams(request.central, request.settings));
        // Compare the servers themselves, not the addresses: a register row that names the
        // central server under another name must never have its tables emptied.
        if (central.serverIdentity() == target.serverIdentity()) {
            report.error = QStringLiteral("O endereço %1 leva ao próprio servidor central: nenhuma tabela foi "
                                          "atualizada.").arg(address);
            m_dialogs.warning(kAttention, report.error);
            return report;
        }
    } catch (const mysql::Error &e) {
        report.outcome = UpdateOutcome::CopyFailed;
        report.error = QStringLiteral("Erro ao conectar ao banco de dados central: %1").arg(fromStd(e.what()));
        m_dialogs.errorReport(errorReportText(report.error));
        return report;
    }

    CopyEngine engine(central, target, m_progress, m_cancel, request.engine);
    for (Table table : kAllTables) {
        if (request.quick && table != Table::Produtos)
            continue;
        if (!m_isSelected(table))
            continue;
        try {
            const CopyResult result = engine.run(description(table));
            report.rows += result.rows;
            report.tables << QString::fromStdString(description(table).name);
        } catch (const std::exception &e) {
            report.outcome = UpdateOutcome::CopyFailed;
            report.error = QStringLiteral("Caixa %1: %2").arg(address, fromStd(e.what()));
            m_dialogs.errorReport(errorReportText(report.error));
            return report;
        }
        m_progress.setLabel(QString());
    }

    report.outcome = UpdateOutcome::Succeeded;
    if (!request.quick)
        m_dialogs.information(kAttention, QStringLiteral("CAIXA ") + address + QStringLiteral(" atualizado com sucesso"));
    return report;
}

} // namespace update
