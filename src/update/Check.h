#pragma once

#include "mysql/Connection.h"
#include "update/Copies.h"

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The read-only check: does a register's table hold exactly what a copy would leave there now?
//
// Each server computes checksums of ranges of keys itself, over each copied column in the form
// the register stores it (the central one computes what the copy would send and how the
// register's column would take it); only the checksums travel. A range whose checksums differ
// is compared key by key, again through per-key checksums, to count and name the rows.
// Nothing is written on any server: the NCM key that a copy keeps at the central is computed
// on the fly, not stored.
namespace update {

inline constexpr std::size_t kNamedKeys = 10;

struct TableCheck
{
    std::string table;          // the register's table
    bool checked = false;       // false: it could not be compared, error says why
    std::string error;
    long long expectedRows = 0; // rows a copy would leave
    long long registerRows = 0;
    long long differing = 0;    // rows whose key is on both sides with other values
    long long missing = 0;      // rows a copy would add
    long long extra = 0;        // rows a copy would remove
    // Up to kNamedKeys keys in all, differing ones first.
    std::vector<std::string> differingKeys;
    std::vector<std::string> missingKeys;
    std::vector<std::string> extraKeys;
    double seconds = 0;

    bool equal() const
    {
        return checked && differing == 0 && missing == 0 && extra == 0 && expectedRows == registerRows;
    }
    // "igual", or the counts and the keys named, in Portuguese, on one line.
    QString summary() const;
};

// Compares registers with the central, every register against the same consistent snapshot of
// the central tables. What the central computes for a register is kept for the next register
// whose columns are of the same kinds.
class Checker
{
public:
    // central: an open connection, used only by this checker. Starts its read-only snapshot.
    explicit Checker(mysql::Connection &central);
    ~Checker();
    Checker(const Checker &) = delete;
    Checker &operator=(const Checker &) = delete;

    // Checks the tables of the given copies on one register (an open connection).
    std::vector<TableCheck> check(mysql::Connection &target, const std::vector<Table> &copies);

private:
    struct Sums
    {
        std::string rows;
        std::string hash;
        bool operator==(const Sums &) const = default;
    };
    using SumMap = std::map<std::string, Sums>; // by bucket or key; "" stands for NULL

    TableCheck checkTable(mysql::Connection &target, const TableCopy &table);
    SumMap centralSums(const std::string &sql);

    mysql::Connection &m_central;
    std::map<std::string, SumMap> m_cache;
};

} // namespace update
