#pragma once

#include "update/CopyEngine.h"

#include <array>

// The five table copies of an update, in the order the full update runs them.
namespace update {

enum class Table { Produtos, NCM, Funcionario, Usuario, FormaPGTO };

inline constexpr std::array<Table, 5> kAllTables = {Table::Produtos, Table::NCM, Table::Funcionario, Table::Usuario,
                                                    Table::FormaPGTO};

const CopyDescription &Produtos();
const CopyDescription &NCM();
const CopyDescription &Funcionario();
const CopyDescription &Usuario();
const CopyDescription &FormaPGTO();

const CopyDescription &description(Table table);

// A paging key that the central's table lacks, kept there by a copy from another column just
// before it reads, and computed by the same rule where nothing may be altered (the check, the
// update of the changes, the register's side).
struct DerivedKey
{
    const char *table;
    const char *key;  // the column the copy keeps at the central
    const char *from; // the column it is computed from
    // The key's value as an SQL expression over `column` (the `from` column, named as a query
    // needs it). It matches the refresh's assignment for every code a strict server accepts
    // there; a central that is not strict stores some malformed codes ("0901.21.00") as
    // another number of the same sign, so the same rows are still copied and checked.
    std::string valueOf(const std::string &column) const { return "cast(" + column + " as decimal(20,0))"; }
};
// The NCM copy's key, from the NCM code.
inline constexpr DerivedKey kNcmKey = {"u_cadmercosul", "CodNCMInt", "CodNCM"};

} // namespace update
