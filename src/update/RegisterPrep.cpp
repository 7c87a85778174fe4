#include "update/RegisterPrep.h"

#include "update/EngineParts.h"
#include "update/RowForms.h"

#include <algorithm>
#include <stdexcept>

namespace update::engine {

namespace {

bool containsName(const CopyDescription &copy, std::string_view table)
{
    return std::any_of(copy.tables.begin(), copy.tables.end(),
                       [&](const TableCopy &t) { return mysql::equalsIgnoringCase(t.table, table); });
}

// Whether the register's table can take only its changes and end as a full copy would leave
// it: its rows are found by the copy's paging key, so the register must keep that key, as an
// integer, at the head of an index (and of its primary key, if it has one); and every column
// the copy does not fill must hold a fixed default, which is what a full copy leaves there.
// Returns why not, or "".
std::string changesRefusal(mysql::Connection &connection, const TableCopy &table, TablePrep &prep)
{
    const std::string &name = table.table;
    if (!table.paged())
        return "a tabela " + name + " é copiada inteira, sem chave de paginação";
    if (prep.truncated)
        return "a tabela " + name + " do caixa tem gatilhos de DELETE";
    if (!prep.transactional)
        return "a tabela " + name + " do caixa (" + prep.engine + ") não é transacional";
    const std::string &key = table.keyField;
    const bool keyCopied = std::any_of(table.columns.begin(), table.columns.end(), [&](const ColumnSpec &c) {
        return mysql::equalsIgnoringCase(c.source, key) && mysql::equalsIgnoringCase(c.target, key);
    });
    if (!keyCopied)
        return "a tabela " + name + " do caixa não tem a coluna " + key + ", a chave da cópia";

    bool keyIsInteger = false;
    {
        mysql::Result columns = connection.query(
            "select column_name, lower(data_type), is_nullable, column_default, lower(extra)"
            " from information_schema.columns where table_schema = database() and table_name = '" + name + "'");
        while (columns.next()) {
            const std::string column(columns.value(0));
            if (mysql::equalsIgnoringCase(column, key))
                keyIsInteger = isIntegerType(std::string(columns.value(1)));
            const bool filled = std::any_of(table.columns.begin(), table.columns.end(), [&](const ColumnSpec &c) {
                return mysql::equalsIgnoringCase(c.target, column);
            });
            const std::string extra(columns.value(4));
            if (filled || extra.find("generated") != std::string::npos)
                continue;
            const std::string what = "a coluna " + column + " da tabela " + name + " do caixa, que a cópia não preenche, ";
            if (extra.find("auto_increment") != std::string::npos)
                return what + "é numerada pelo servidor";
            if (columns.isNull(3) && columns.value(2) == "NO")
                return what + "não tem valor padrão";
            if (!columns.isNull(3) && columns.value(3).find('(') != std::string_view::npos)
                return what + "tem valor padrão calculado (" + std::string(columns.value(3)) + ")";
        }
    }
    if (!keyIsInteger)
        return "a coluna " + key + " da tabela " + name + " do caixa não é de números inteiros, como a chave da cópia";
    bool indexed = false;
    {
        mysql::Result indexes = connection.query(
            "select index_name, column_name from information_schema.statistics"
            " where table_schema = database() and table_name = '" + name + "' and seq_in_index = 1");
        while (indexes.next()) {
            const bool onKey = mysql::equalsIgnoringCase(indexes.value(1), key);
            if (indexes.value(0) == "PRIMARY" && !onKey)
                return "a chave primária da tabela " + name + " do caixa não começa pela coluna " + key
                    + ", a chave da cópia";
            indexed = indexed || onKey;
        }
    }
    if (!indexed)
        return "a tabela " + name + " do caixa não tem índice pela coluna " + key + ", a chave da cópia";
    return {};
}

} // namespace

std::string stagingTable(const std::string &table)
{
    return quoted("varelo_novo_" + table);
}

void prepareRegister(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                     const std::string *&current, const EngineOptions &options)
{
    // A value its column cannot hold must be an error, never a '?' or a clipped number in the
    // register's table. A server in strict mode says so itself (for every engine, once we add
    // STRICT_ALL_TABLES). One that is not keeps its own mode, so that the columns the copy
    // does not name get what that server gives them, and every warning about a value we sent
    // fails the copy instead.
    const std::string mode = connection.scalar("select @@session.sql_mode");
    const bool strict = mode.find("STRICT_") != std::string::npos;
    if (strict)
        connection.exec("set session sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), 'STRICT_ALL_TABLES')");
    else
        connection.exec("set session max_error_count = 65535");

    // The foreign keys below are looked for in information_schema, which shows an account only
    // the tables it holds some privilege on: one granted only the copied tables would find none
    // and empty a table that the register's sales point at. A privilege on the whole database
    // (REFERENCES is enough, and reads no row) or a global one shows them all.
    const std::string seesAll = connection.scalar(
        "select (select count(*) from information_schema.user_privileges where grantee = g.name"
        " and privilege_type <> 'USAGE') + (select count(*) from information_schema.schema_privileges"
        " where grantee = g.name and table_schema = database())"
        " from (select concat('''', substring_index(current_user(), '@', 1), '''@''',"
        " substring_index(current_user(), '@', -1), '''') name) g");
    if (seesAll == "0") {
        const std::string database = connection.scalar("select database()");
        throw CopyError("sem permissão para ver as chaves estrangeiras do banco de dados " + database
                        + " do caixa (falta GRANT REFERENCES ON " + database + ".* para a conta "
                        + connection.scalar("select current_user()")
                        + "): sem ela não se sabe se esvaziar as tabelas apagaria linhas de outras, por isso nada "
                          "foi copiado");
    }

    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        const TableCopy &table = copy.tables[t];
        TablePrep &prep = prepared[t];
        current = &table.table;
        // The register's columns decide how text travels.
        mysql::Result shape = connection.query("select * from " + quoted(table.table) + " limit 0");
        for (const ColumnSpec &column : table.columns) {
            const int i = shape.fieldIndex(column.target);
            if (i < 0)
                throw CopyError("a tabela " + table.table + " do caixa não tem a coluna " + column.target);
            prep.accepts.push_back(columnAccepts(shape.field(std::size_t(i)).fieldClass));
        }
        mysql::Result engine = connection.query(
            "select engine from information_schema.tables where table_schema = database() and table_name = '"
            + table.table + "'");
        if (engine.next()) {
            prep.engine = std::string(engine.value(0));
            const std::string &e = prep.engine;
            prep.transactional = false;
            for (const char *transactional : {"InnoDB", "XtraDB", "RocksDB", "TokuDB", "ndbcluster"})
                prep.transactional = prep.transactional || mysql::equalsIgnoringCase(e, transactional);
        }
        // Emptying a table that another table points at would cascade into that table's rows
        // (a sale's items, say, kept in this database or in another one of the register) or be
        // refused half-way: refuse it before anything is touched. What this account cannot see
        // is safe all the same: the emptying never enforces the register's keys (removeRows).
        mysql::Result references = connection.query(
            "select distinct table_schema, table_name, constraint_name, table_schema = database()"
            " from information_schema.key_column_usage where referenced_table_schema = database()"
            " and referenced_table_name = '" + table.table + "' order by 4 desc, 1, 2, 3");
        while (references.next()) {
            const bool here = references.value(3) == "1";
            if (here && containsName(copy, references.value(1)))
                continue;
            const std::string referencing = here ? std::string(references.value(1))
                                                 : std::string(references.value(0)) + "." + std::string(references.value(1));
            throw CopyError("a tabela " + referencing + " do caixa aponta para a tabela " + table.table
                            + " (chave estrangeira " + std::string(references.value(2)) + "): esvaziar " + table.table
                            + " apagaria ou alteraria linhas de " + referencing
                            + ", por isso ela não foi copiada");
        }
        prep.truncated = connection.scalar("select count(*) from information_schema.triggers"
                                           " where event_object_schema = database() and event_object_table = '"
                                           + table.table + "' and event_manipulation = 'DELETE'")
            != "0";
        if (prep.truncated)
            prep.transactional = false;
        prep.staged = !prep.transactional;
        std::vector<std::string> names;
        for (const ColumnSpec &column : table.columns)
            names.push_back(column.target);
        prep.insert = std::make_unique<mysql::BulkInsert>(
            connection, prep.staged ? stagingTable(table.table) : table.table, std::move(names),
            options.forceMultiRow ? mysql::BulkInsert::Mode::MultiRow : mysql::BulkInsert::Mode::Automatic);
        if (!strict)
            prep.insert->setWarningsAreErrors({1364 /* a column we do not name takes its implicit default */});
        if (options.changes) {
            prep.wholeWhy = changesRefusal(connection, table, prep);
            prep.changes = prep.wholeWhy.empty();
        }
        if (prep.staged) {
            connection.exec("drop temporary table if exists " + stagingTable(table.table));
            connection.exec("create temporary table " + stagingTable(table.table) + " like " + quoted(table.table));
        }
    }
}


void convertRows(const Page &page, const TableCopy &table, TablePrep &prep)
{
    prep.rows.reset(table.columns.size());
    std::string &arena = prep.rows.arena();
    const mysql::RowSet &rows = *page.rows;
    for (std::size_t r = 0; r < page.take; ++r) {
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const ColumnSpec &column = table.columns[c];
            const std::size_t start = arena.size();
            if (column.source.empty()) {
                arena.append(column.constant);
            } else {
                const std::size_t i = std::size_t(page.layout->sourceIndex[c]);
                try {
                    appendValue(arena, column.kind, rows.value(r, i), rows.isNull(r, i), rows.field(i).fieldClass,
                                prep.accepts[c]);
                } catch (const std::invalid_argument &e) {
                    throw CopyError("campo '" + column.source + "' da tabela " + table.table + ": " + e.what());
                }
            }
            prep.rows.addAppended(start);
        }
    }
}

} // namespace update::engine
