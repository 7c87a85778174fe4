#pragma once

#include "update/CopyEngine.h"
#include "update/PageFeed.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A copy's rows as the central gives them: read once for every register taking the copy, on a
// connection and a snapshot of the copy's own.
namespace update::engine {

// Opens the copy's own connection to the central (with the central's parameters), does the
// copy's work there that comes before any read (the NCM key upkeep) and starts the one snapshot
// every page and count of the copy is read from.
void openSnapshot(mysql::Connection &connection, const mysql::ConnectionParams &central, const CopyDescription &copy);

// Reads the copy's tables in order, each into its feed. A failure ends every feed from its
// table on with a CopyError naming the central (centralHost).
void readCopy(mysql::Connection &central, std::mutex &centralMutex, const CopyDescription &copy,
              const std::vector<std::unique_ptr<PageFeed>> &feeds, const std::string &centralHost);

// Where the table's copied fields sit in these rows; a field the central lacks fails the copy.
SourceLayout resolveLayout(const mysql::RowSet &rows, const TableCopy &table);

// The progress label of one row.
QString labelOf(const mysql::RowSet &rows, std::size_t row, const TableCopy &table, int labelIndex);

// Why the central failed, as a register's failure tells it.
std::string centralError(const std::string &host, const std::string &what);

} // namespace update::engine
