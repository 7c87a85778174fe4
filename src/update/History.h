#pragma once

#include "mysql/Connection.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The update history: one row per register per update or check, in a table of Varelo's own at
// the central, so anyone can tell which register holds which catalogue and since when. The
// registers' own DtCarga/HrCarga/QtProdutos belong to their programs and are never written.
namespace update {

inline constexpr const char *kHistoryTable = "varelo_historico";

// What the row's `operacao` column holds.
inline constexpr const char *kHistoryUpdate = "atualizacao";
inline constexpr const char *kHistoryQuickUpdate = "atualizacao rapida";
inline constexpr const char *kHistoryCheck = "verificacao";

// Outcomes are stored (`resultado`) by their outcomeWord(). Updates: sucesso, falha, recusado,
// interrompido. Checks: igual, diferente, falha, recusado.
struct HistoryRecord
{
    QString address;
    QString operation;   // kHistoryUpdate, kHistoryQuickUpdate or kHistoryCheck
    QDateTime started;
    QDateTime finished;
    QString outcome;
    QString message;     // what the operator was told, for anything but success
    QStringList tables;  // copies done (updates) or checked (checks), by the copy's name
    QList<qint64> rows;  // rows of each of tables
    // How the connections to the register and to the central travelled: the protocol and the
    // cipher, or "nenhuma"; "" where no connection was made.
    QString registerEncryption;
    QString centralEncryption;
};

// Who ran it: the window or the command line. Process-wide, set once at start-up.
void setHistoryOrigin(const QString &origin);
QString historyOrigin();

// Writes the records through its own connection to the central. Returns "" when they were
// written, otherwise why the history is off (the server's words; never a password).
// centralLost, when given, tells whether the central could not be reached at all (the update
// has then told its own failure already).
QString writeHistory(const mysql::ConnectionParams &central, const std::vector<HistoryRecord> &records,
                     bool *centralLost = nullptr);

// The text of a run's single warning about the history, or "" when this process already warned:
// the window's operator is told once, not at every update of the day.
QString historyWarningOnce(const QString &why);

// What status shows of one register: its last update, its last check, and when each copy last
// succeeded.
struct RegisterHistory
{
    bool hasUpdate = false;
    HistoryRecord lastUpdate;
    bool hasCheck = false;
    HistoryRecord lastCheck;
    QList<QPair<QString, QDateTime>> lastCopied; // copy name, when it last succeeded
    QDateTime lastSuccess; // when its last update that succeeded ended; invalid: none did
};

// Reads the history of the given registers (by address, as PDV holds it). A central without the
// table yet gives an empty history, and tableMissing, when given, says so. Throws mysql::Error
// when the table cannot be read.
QList<RegisterHistory> readHistory(mysql::Connection &central, const QStringList &addresses,
                                   bool *tableMissing = nullptr);

// The same through a connection of its own, by address as given; unreadable tells why the
// history could not be read ("" when it was).
struct HistoryStates
{
    QHash<QString, RegisterHistory> byAddress;
    QString unreadable;
};
HistoryStates readHistoryStates(const mysql::ConnectionParams &central, const QStringList &addresses);

} // namespace update
