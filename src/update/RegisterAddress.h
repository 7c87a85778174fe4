#pragma once

#include <QString>

namespace update {

// Why an address cannot be a register's, told before any connection is tried; empty when it
// may be one. `done` says what would have happened to the tables ("atualizada", "verificada").
QString addressRefusal(const QString &address, const QString &done);

} // namespace update
