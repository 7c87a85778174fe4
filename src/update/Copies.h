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

} // namespace update
