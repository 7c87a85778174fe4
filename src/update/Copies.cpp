/*
 * Describes each of the five copies as a CopyDescription, built on first use and cached, and maps
 * between the Table enum and the names kept in kCopies. Each TableCopy lists its register columns
 * with their kinds. It then gives either a single sourceSql, or, for paged copies, a countSql, a
 * pageSql builder and a keyField to page along. The NCM description also carries a prepareCentral
 * step that adds and fills its numeric key at the central. The lookup helpers walk kCopies in
 * order, so the command words and the caption choices follow the order of the full update.
 */
#include "update/Copies.h"

namespace update {

namespace {

// Each helper builds a ColumnSpec whose first two fields both hold the column name and whose last
// field is empty; entries that differ are written out in full.
ColumnSpec text(const char *column) { return {column, column, Kind::Text, {}}; }
ColumnSpec int32(const char *column) { return {column, column, Kind::Int32, {}}; }
ColumnSpec real(const char *column) { return {column, column, Kind::Double, {}}; }
ColumnSpec date(const char *column) { return {column, column, Kind::Date, {}}; }

CopyDescription makeProdutos()
{
    TableCopy t;
    t.table = "cadprod";
    // coddepto alone has an empty second name and the value "0" in the last field; every other
    // column here comes from a helper.
    t.columns = {text("CFOPVendaPDV"), int32("codprod"),  text("descricao"),   text("codsecao"),
                 text("foradelinha"),     {"coddepto", "", Kind::Text, "0"},     real("punit"),
                 real("pcompra"),      real("pcusto"),    real("qtestoque"),   real("quota"),
                 text("und"),          real("vlmenorpreco"), date("dtcadastro"), text("revenda"),
                 text("Excluido"),     text("EnviaTablet"), text("ean13"),      text("cst"),
                 text("CEST"),         text("CFOPVenda"), real("custocont"),   text("CSTPisSai"),
                 text("CSTCofinsSai"), text("percdebipi"), text("cstIpisai"),  text("EnviaBalanca"),
                 text("TipoFracionamento"), text("NomenclaturaMercosul")};
    t.labelPrefix = "PRODUTO: ";
    t.labelField = "descricao";
    // Counts only products with revenda='S', the same filter pageSql applies, so the count and the
    // pages cover the same rows.
    t.countSql = "select codprod from cadprod where revenda='S'";
    // Builds the page after key last: inclusive picks >= over >, limit caps the rows, and
    // alongPrimary forces the primary index. Example: last 100, not inclusive, limit 500 gives
    // "... and codprod > 100 order by codprod LIMIT 500".
    t.pageSql = [](long long last, bool inclusive, int limit, bool alongPrimary) {
        return std::string(alongPrimary ? "select * from cadprod force index (primary) where revenda='S'"
                                        : "select * from cadprod where revenda='S'")
            + "\nand codprod " + std::string(inclusive ? ">= " : "> ")
            + std::to_string(last) + "\n order by codprod \n LIMIT " + std::to_string(limit);
    };
    t.keyField = "codprod";
    return {namesOf(Table::Produtos).name, {t}, {}};
}

CopyDescription makeNCM()
{
    TableCopy t;
    t.table = "u_cadmercosul";
    t.columns = {text("CodNCM"), text("NomeNCM"), text("CEST")};
    t.labelPrefix = "NOMENCLATURA: ";
    t.labelField = "NomeNCM";
    // The count reads only the keys; the page statement orders by the same key.
    t.countSql = "select CodNCMInt from u_cadmercosul\nORDER BY CodNCMInt";
    t.pageSql = [](long long last, bool inclusive, int limit, bool alongPrimary) {
        return std::string(alongPrimary ? "select * from u_cadmercosul force index (primary)"
                                        : "select * from u_cadmercosul")
            + "\nwhere CodNCMInt" + std::string(inclusive ? ">=" : ">") + std::to_string(last)
            + "\nORDER BY CodNCMInt\nlimit " + std::to_string(limit);
    };
    // Pages along the derived numeric column named by kNcmKey rather than CodNCM itself;
    // prepareCentral fills that column at the central.
    t.keyField = "CodNCMInt";
    // Real NCM codes run past 2,147,483,647 once read as numbers.
    t.keyIs64Bit = true;
    CopyDescription d{namesOf(Table::NCM).name, {t}, {}};
    // Runs against the central connection: it may alter u_cadmercosul there, and it always
    // rewrites every row's CodNCMInt.
    d.prepareCentral = [](mysql::Connection &central) {
        // The numeric key column: added the first time, after which adding it fails, as expected.
        // An account without ALTER fails the same way once the column is there (the nightly
        // account needs only UPDATE on it); before that, its refusal is the update's error.
        try {
            central.exec(" ALTER TABLE u_cadmercosul\n add CodNCMInt  BIGINT(12) ");
        } catch (const mysql::Error &) {
            // A count of "0" means the column is still missing, so the ALTER really failed and its
            // error is rethrown; otherwise the failure is ignored.
            if (central.scalar("select count(*) from information_schema.columns where table_schema = database()"
                               " and table_name = 'u_cadmercosul' and column_name = 'CodNCMInt'")
                == "0")
                throw;
        }
        // The server's own conversion of the code, the key every central already holds;
        // kNcmKey's expression gives the same value for every code a strict server accepts.
        central.exec(" update u_cadmercosul\n set CodNCMInt = CodNCM");
    };
    return d;
}

CopyDescription makeFuncionario()
{
    TableCopy t;
    t.table = "cadfunc";
    t.columns = {text("codfunc"),       text("email"), text("nome"), text("funcao"), text("Senhavendedor"),
                 text("codtabelaprecotablet"), text("ativo")};
    t.labelPrefix = "FUNCIONARIO: ";
    t.labelField = "nome";
    // No countSql or pageSql: the table is read whole by this one statement, with no paging key.
    t.sourceSql = "select * from cadfunc";
    return {namesOf(Table::Funcionario).name, {t}, {}};
}

CopyDescription makeUsuario()
{
    TableCopy users;
    users.table = "cadusuario";
    users.columns = {int32("codusur"), text("login"),    text("perfil"),  text("senha"),      text("depto"),
                     text("status"),   text("codcaixa"), text("codfunc"), text("liberapreco")};
    users.labelPrefix = "USUARIO: ";
    users.labelField = "login";
    users.sourceSql = "select * from cadusuario";
    TableCopy profiles;
    profiles.table = "cadperfil";
    profiles.columns = {text("perfil"), int32("codperfil")};
    profiles.labelPrefix = "USUARIO: ";
    profiles.labelField = "perfil";
    profiles.sourceSql = "select * from cadperfil";
    // Usuario writes two register tables, users first and then profiles, and both label their rows
    // with the same USUARIO prefix.
    return {namesOf(Table::Usuario).name, {users, profiles}, {}};
}

CopyDescription makeFormaPGTO()
{
    TableCopy t;
    t.table = "cadmoeda";
    // saldoatual has saldoinicial as its second name, where every other column here repeats its
    // own name.
    t.columns = {int32("codmoeda"),  text("moeda"),      text("txadministrativa"), text("prazo"),
                 text("parcela"),    text("saldoinicial"), {"saldoatual", "saldoinicial", Kind::Text, {}},
                 text("tipo"),       text("codfornec"),  text("txfixa"),           text("codbanco"),
                 text("CartDebito"), text("enviatablet"), text("VlMin"),           text("Bandeira"),
                 text("perccomiss"), text("percdesconto")};
    t.labelPrefix = "FORMA DE PAGAMENTO: ";
    t.labelField = "moeda";
    t.sourceSql = "select * from cadmoeda";
    return {namesOf(Table::FormaPGTO).name, {t}, {}};
}

} // namespace

// Each description is built on its first call and kept in a function-local static, whose first
// initialisation C++ guarantees is thread-safe.
const CopyDescription &Produtos() { static const CopyDescription d = makeProdutos(); return d; }
const CopyDescription &NCM() { static const CopyDescription d = makeNCM(); return d; }
const CopyDescription &Funcionario() { static const CopyDescription d = makeFuncionario(); return d; }
const CopyDescription &Usuario() { static const CopyDescription d = makeUsuario(); return d; }
const CopyDescription &FormaPGTO() { static const CopyDescription d = makeFormaPGTO(); return d; }

const CopyDescription &description(Table table)
{
    switch (table) {
    case Table::Produtos: return Produtos();
    case Table::NCM: return NCM();
    case Table::Funcionario: return Funcionario();
    case Table::Usuario: return Usuario();
    case Table::FormaPGTO: return FormaPGTO();
    }
    // Reached only for a value outside the five enumerators.
    return Produtos();
}

const CopyNames &namesOf(Table table)
{
    for (const CopyNames &copy : kCopies)
        if (copy.table == table)
            return copy;
    // Falls back to the first entry, Produtos, for a table that is not in kCopies.
    return kCopies.front();
}

QString copyName(Table table) { return QString::fromLatin1(namesOf(table).name); }
QString commandWord(Table table) { return QString::fromLatin1(namesOf(table).word); }
QString caption(Table table) { return QString::fromLatin1(namesOf(table).caption); }

QStringList registerTables(Table table)
{
    QStringList tables;
    for (const TableCopy &copy : description(table).tables)
        tables << QString::fromStdString(copy.table);
    return tables;
}

QString registerTablesText(Table table)
{
    return QString::fromStdString(description(table).tablesText());
}

std::optional<Table> tableFromWord(const QString &word)
{
    // Case-insensitive: "USUARIOS" and "usuarios" both give Table::Usuario.
    for (const CopyNames &copy : kCopies)
        if (word.compare(QLatin1String(copy.word), Qt::CaseInsensitive) == 0)
            return copy.table;
    return std::nullopt;
}

std::optional<Table> tableFromName(const QString &name)
{
    // Exact, case-sensitive match against the history names.
    for (const CopyNames &copy : kCopies)
        if (name == QLatin1String(copy.name))
            return copy.table;
    return std::nullopt;
}

QString commandWords()
{
    QStringList words;
    for (const CopyNames &copy : kCopies)
        words << QString::fromLatin1(copy.word);
    return words.join(QStringLiteral(", "));
}

QString captionChoices()
{
    QStringList captions;
    for (const CopyNames &copy : kCopies)
        captions << QString::fromLatin1(copy.caption);
    // takeLast needs at least one caption, which the fixed five entries of kCopies provide; the
    // last caption is then joined with " ou " instead of a comma.
    const QString last = captions.takeLast();
    return captions.join(QStringLiteral(", ")) + QStringLiteral(" ou ") + last;
}

} // namespace update
