#pragma once

#include <QString>
#include <QStringList>

namespace update {

// Why an address cannot be a register's, told before any connection is tried; empty when it
// may be one. `done` says what would have happened to the tables ("atualizada", "verificada").
QString addressRefusal(const QString &address, const QString &done);

// One register's address as a key. Host names ignore case, and so does the central's
// collation of the history's column: two spellings that differ only in case are one register.
QString addressKey(const QString &address);

// Which of listed (the rows of PDV) a typed address names: the same text, otherwise the same
// key; of rows that differ only in case, the last one listed. -1 when none does.
qsizetype matchAddress(const QStringList &listed, const QString &typed);

} // namespace update
