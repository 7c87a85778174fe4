#pragma once

#include "update/CopyEngine.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The five table copies of an update, in the order the full update runs them.
namespace update {

enum class Table { Produtos, NCM, Funcionario, Usuario, FormaPGTO };

// Every name a copy goes by. The register tables it writes ("cadusuario" and "cadperfil" for
// Usuario) are its description's: registerTables().
struct CopyNames
{
    Table table;
    const char *name;    // the description's, and the update history's `tabelas`: "Usuario"
    const char *word;    // the command line's --tables: "usuarios"
    const char *caption; // the window's check box: "USUARIOS"
};

inline constexpr std::array<CopyNames, 5> kCopies = {{
    {Table::Produtos, "Produtos", "produtos", "PRODUTOS"},
    {Table::NCM, "NCM", "ncm", "NCM"},
    {Table::Funcionario, "Funcionario", "funcionarios", "FUNCIONARIOS"},
    {Table::Usuario, "Usuario", "usuarios", "USUARIOS"},
    {Table::FormaPGTO, "FormaPGTO", "formapgto", "FORMA DE PAGAMENTO"},
}};

inline constexpr std::array<Table, kCopies.size()> kAllTables = [] {
    std::array<Table, kCopies.size()> tables{};
    for (std::size_t i = 0; i < kCopies.size(); ++i)
        tables[i] = kCopies[i].table;
    return tables;
}();

const CopyNames &namesOf(Table table);
// The description's name, as the update history stores it ("Usuario").
QString copyName(Table table);
// The command line's name ("usuarios").
QString commandWord(Table table);
// The window's check-box caption ("USUARIOS").
QString caption(Table table);
// The register tables the copy writes, in its order ("cadusuario", "cadperfil").
QStringList registerTables(Table table);
// The same as a message names them: "cadusuario e cadperfil".
QString registerTablesText(Table table);

// The copy a --tables name stands for, in any case.
std::optional<Table> tableFromWord(const QString &word);
// The copy a name of the update history stands for.
std::optional<Table> tableFromName(const QString &name);

// "produtos, ncm, funcionarios, usuarios, formapgto": what --tables takes.
QString commandWords();
// "PRODUTOS, NCM, FUNCIONARIOS, USUARIOS ou FORMA DE PAGAMENTO": the boxes, for a refusal.
QString captionChoices();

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
