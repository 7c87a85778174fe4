#include "cli/Commands.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace cli {

void writeJson(const QJsonObject &document)
{
    write(stdout, QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
}

QJsonObject listJson(const QList<PdvRow> &registers)
{
    QJsonArray rows;
    for (const PdvRow &row : registers)
        rows.append(QJsonObject{{QStringLiteral("caixa"), row.address},
                                {QStringLiteral("numero"), row.number},
                                {QStringLiteral("computador"), row.computer},
                                {QStringLiteral("status"), row.status}});
    return QJsonObject{{QStringLiteral("caixas"), rows}};
}

QJsonObject updateJson(const std::vector<RegisterResult> &results, const QString &centralEncryption)
{
    QJsonArray registers;
    bool ok = true;
    for (const RegisterResult &r : results) {
        QJsonArray tables;
        for (qsizetype t = 0; t < r.tables.size(); ++t)
            tables.append(QJsonObject{{QStringLiteral("tabela"), r.tables[t]},
                                      {QStringLiteral("linhas"), double(r.tableRows.value(t))}});
        registers.append(QJsonObject{{QStringLiteral("caixa"), r.address},
                                     {QStringLiteral("resultado"), r.ok ? QStringLiteral("ok") : r.interrupted ? QStringLiteral("interrompido") : QStringLiteral("falha")},
                                     {QStringLiteral("mensagem"), r.ok ? QString() : r.result},
                                     {QStringLiteral("tabelas"), tables},
                                     {QStringLiteral("linhas"), double(r.rows)},
                                     {QStringLiteral("segundos"), qRound(r.seconds * 10) / 10.0},
                                     {QStringLiteral("criptografia"), r.encryption}});
        ok = ok && r.ok;
    }
    return QJsonObject{{QStringLiteral("comando"), QStringLiteral("update")},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("criptografia_central"), centralEncryption},
                       {QStringLiteral("caixas"), registers}};
}

} // namespace cli
