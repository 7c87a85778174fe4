#pragma once

#include "mysql/Connection.h"
#include "update/CopyEngine.h"

#include <string>
#include <vector>

// A copy's rows as both sides can compare them, each server computing the forms itself: what the
// read-only check sums and the update of the changes digests.
namespace update {

// A copy's rows in one comparable form on both sides: each copied column as the register holds
// it, computed by the central from its own values (what a copy would leave) and by the
// register from what it stores; then each column the copy does not fill, against its default.
struct RowForms
{
    std::string from;        // " from (the central rows a copy takes) src"
    std::string centralKey;  // the key naming a row at the central; "" without one
    std::string registerKey; // the same key at the register, as its index finds it
    // The same keys as exact numbers (decimals where they may pass 2^63 or go below 0).
    std::string centralKeyValue;
    std::string registerKeyValue;
    bool numericKey = false; // the copy's paging key
    std::vector<std::string> expected; // one per compared column, at the central
    std::vector<std::string> stored;   // the same columns, at the register
    // Why the table cannot be compared exactly (a copied column of a kind whose stored value
    // the central cannot predict); "" when it can.
    std::string uncomparable;
};

// Reads both sides' column kinds; touches no row.
RowForms rowForms(mysql::Connection &central, mysql::Connection &target, const TableCopy &table);

// One row's forms as one text that no two different rows share: what the check's checksums and
// the changes' digests are taken of.
std::string rowText(const std::vector<std::string> &forms);

// Whether a column of this data type (information_schema's, lower case) holds integers.
bool isIntegerType(const std::string &type);

} // namespace update
