#pragma once

#include "update/CopyEngine.h"
#include "update/RowForms.h"

#include <array>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An update of the changes alone: the register's rows are compared with the central's by
// per-row digests that each server computes, and only the keys that differ are rewritten.
namespace update::engine {

struct TablePrep;

// One row's key and the SHA-1 digest of its values in the register's form. A cryptographic
// digest over the whole row, rather than the check's CRC32, so that a changed price can never
// pass for the old one by a colliding checksum. SHA-1 rather than MD5: no weaker, and MariaDB
// computes it for about a third of what MD5 costs it per row (MD5 goes through OpenSSL's
// algorithm lookup on every call).
struct KeyDigest
{
    long long key = 0;
    std::array<unsigned char, 20> digest{};
    bool operator<(const KeyDigest &other) const
    {
        return key != other.key ? key < other.key : digest < other.digest;
    }
    bool operator==(const KeyDigest &) const = default;

    // The server sends the digest in hex: decoding it here spares the server an unhex() per row.
    void setDigest(std::string_view hex)
    {
        auto nibble = [](char c) {
            return (unsigned char)(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
        };
        for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i)
            digest[i] = (unsigned char)(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
};
using Digests = std::vector<KeyDigest>;


// The central as the registers' updates of their changes share it: the one connection, whose
// snapshot every register must see (the page reader's too, one statement at a time), and what
// it computed already, kept for the next register with columns of the same kinds.
struct CentralSide
{
    mysql::Connection &connection;
    std::string host;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Digests>> digests;
    std::map<std::string, std::array<long long, 3>> bounds;

    CopyError error(const std::string &what) const
    {
        return CopyError("banco de dados central " + host + ": " + what);
    }
    template <typename Work>
    auto run(Work work)
    {
        std::lock_guard lock(mutex);
        try {
            return work(connection);
        } catch (const CopyError &) {
            throw;
        } catch (const std::exception &e) {
            throw error(e.what());
        }
    }
};

// An update of the changes alone for one table, planned before the register's rows are locked:
// the forms both sides hash, and the central's digests, computed meanwhile.
struct ChangesPlan
{
    RowForms forms;
    long long rows = 0;                 // the central rows a copy takes
    std::string registerDigestSql;     // a locking read: it takes the rows as emptying them would
    std::future<std::shared_ptr<const Digests>> centralDigests;
    Digests registerDigests;
    long long keylessRows = 0;         // register rows without a key (or past 2^63), never a copy's
};

// Plans an update of the changes alone for one table, before the register's rows are locked:
// the forms both sides hash, a sample of the keys compared without locks (where most of it
// differs the full copy is cheaper, and nothing was spent on the rest), and the central's
// digests set going. Returns why the table is better copied whole.
std::optional<std::string> planChanges(mysql::Connection &connection, CentralSide &central, const TableCopy &table,
                                       TablePrep &prep);

// The register's rows of a table planned for its changes, read and locked at once.
void lockAndDigest(mysql::Connection &connection, ChangesPlan &plan);

// Brings one table of the register to what a full copy would leave, inside the transaction that
// locked its rows: deletes the register's rows of every key that differs and inserts the
// central's rows of those keys. Returns why the table is better copied whole instead (most of
// it differs), having changed nothing.
std::optional<std::string> rewriteChanges(mysql::Connection &connection, CentralSide &central, const TableCopy &table,
                                          TablePrep &prep, CopyTarget &target);

} // namespace update::engine
