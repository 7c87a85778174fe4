/*
 * Compares what an update copied to a register with what the central says that register should
 * hold. promiseFor pairs, for each copied table, a SELECT over the register with a SELECT over the
 * central that applies the copy's conversions to the same columns in the same order. rowsWithout
 * runs one of them, drops excluded columns by their place in the register's list, and joins each
 * row into one line. copiedRows and promisedRows run the two sides, copyDifference compares them
 * table by table, and copyDigest rewrites either statement into a count and checksum computed on
 * the server.
 */
#include "support/UpdateFixture.h"

#include <algorithm>

namespace UpdateFixture {

// A NULL field arrives as the text "NULL", so the row 1, NULL becomes "1|NULL".
QStringList joined(const QList<QStringList> &rows)
{
    QStringList lines;
    for (const QStringList &row : rows)
        lines << row.join(QLatin1Char('|'));
    return lines;
}

namespace {

// What each copy promises for one register table, as two statements: the register's copied
// columns (and, where it matters, one it leaves to its default) and the same columns computed
// from the central rows by the copy's rules: text NULL as "", a number NULL as 0, the day
// alone of a date, day zero for a NULL date.
struct Promise
{
    // Read on the register. Its SELECT list is also the column map rowsWithout uses for both
    // sides.
    QString registerSql;
    // Read on the central, aligned column for column with registerSql, so the two results can be
    // compared line by line.
    QString centralSql;
};

Promise promiseFor(const QString &table)
{
    // Only resale products with a positive key are promised. coddepto is expected to be 0 whatever
    // the central holds, and codfornec and observacao are expected to be NULL. A dtcadastro of
    // 2024-03-05 10:11:12 is promised as 2024-03-05 00:00:00.
    if (table == QLatin1String("cadprod"))
        return {QStringLiteral(
                    "SELECT CFOPVendaPDV, codprod, descricao, codsecao, foradelinha, coddepto, punit, pcompra, pcusto,"
                    " qtestoque, quota, und, vlmenorpreco, dtcadastro, revenda, Excluido, EnviaTablet, ean13, cst, CEST,"
                    " CFOPVenda, custocont, CSTPisSai, CSTCofinsSai, percdebipi, cstIpisai, EnviaBalanca,"
                    " TipoFracionamento, NomenclaturaMercosul, codfornec, observacao FROM cadprod ORDER BY codprod"),
                QStringLiteral(
                    "SELECT IFNULL(CFOPVendaPDV, 0), codprod, IFNULL(descricao, ''), IFNULL(codsecao, 0),"
                    " IFNULL(foradelinha, ''), 0, IFNULL(punit, 0.00), IFNULL(pcompra, 0.0000), IFNULL(pcusto, 0.0000),"
                    " IFNULL(qtestoque, 0.000), IFNULL(quota, 0.000), IFNULL(und, ''), IFNULL(vlmenorpreco, 0.00),"
                    " IFNULL(CAST(DATE(dtcadastro) AS DATETIME), '1899-12-30 00:00:00'), revenda, IFNULL(Excluido, ''),"
                    " IFNULL(EnviaTablet, ''), IFNULL(ean13, ''), IFNULL(cst, ''), IFNULL(CEST, ''),"
                    " IFNULL(CFOPVenda, 0), IFNULL(custocont, 0.0000), IFNULL(CSTPisSai, ''), IFNULL(CSTCofinsSai, ''),"
                    " IFNULL(percdebipi, 0.00), IFNULL(cstIpisai, ''), IFNULL(EnviaBalanca, ''),"
                    " IFNULL(TipoFracionamento, ''), IFNULL(NomenclaturaMercosul, ''), NULL, NULL"
                    " FROM cadprod WHERE revenda = 'S' AND codprod > 0 ORDER BY codprod")};
    // Only rows with a positive CodNCMInt are promised. Both sides sort on all three columns
    // because the results are compared as ordered lists.
    if (table == QLatin1String("u_cadmercosul"))
        return {QStringLiteral("SELECT CodNCM, NomeNCM, CEST FROM u_cadmercosul ORDER BY 1, 2, 3"),
                QStringLiteral("SELECT CodNCM, IFNULL(NomeNCM, ''), IFNULL(CEST, '') FROM u_cadmercosul"
                               " WHERE CodNCMInt > 0 ORDER BY 1, 2, 3")};
    // dtadmissao is promised as NULL on the register, whatever the central holds.
    if (table == QLatin1String("cadfunc"))
        return {QStringLiteral("SELECT codfunc, email, nome, funcao, Senhavendedor, codtabelaprecotablet, ativo,"
                               " dtadmissao FROM cadfunc ORDER BY codfunc"),
                QStringLiteral("SELECT codfunc, IFNULL(email, ''), IFNULL(nome, ''), IFNULL(funcao, ''),"
                               " IFNULL(Senhavendedor, ''), IFNULL(codtabelaprecotablet, 0), IFNULL(ativo, ''), NULL"
                               " FROM cadfunc ORDER BY codfunc")};
    if (table == QLatin1String("cadusuario"))
        return {QStringLiteral("SELECT codusur, login, perfil, senha, depto, status, codcaixa, codfunc, liberapreco"
                               " FROM cadusuario ORDER BY codusur"),
                QStringLiteral("SELECT codusur, IFNULL(login, ''), IFNULL(perfil, ''), IFNULL(senha, ''),"
                               " IFNULL(depto, ''), IFNULL(status, ''), IFNULL(codcaixa, 0), IFNULL(codfunc, 0),"
                               " IFNULL(liberapreco, '') FROM cadusuario ORDER BY codusur")};
    if (table == QLatin1String("cadperfil"))
        return {QStringLiteral("SELECT codperfil, perfil FROM cadperfil ORDER BY codperfil"),
                QStringLiteral("SELECT codperfil, IFNULL(perfil, '') FROM cadperfil ORDER BY codperfil")};
    if (table == QLatin1String("cadmoeda"))
        return {QStringLiteral("SELECT codmoeda, moeda, txadministrativa, prazo, parcela, saldoinicial, saldoatual,"
                               " tipo, codfornec, txfixa, codbanco, CartDebito, enviatablet, VlMin, Bandeira,"
                               " perccomiss, percdesconto FROM cadmoeda ORDER BY codmoeda"),
                // The register's saldoatual is the central saldoinicial.
                QStringLiteral("SELECT codmoeda, IFNULL(moeda, ''), IFNULL(txadministrativa, 0.00), IFNULL(prazo, 0),"
                               " IFNULL(parcela, 0), IFNULL(saldoinicial, 0.00), IFNULL(saldoinicial, 0.00),"
                               " IFNULL(tipo, ''), IFNULL(codfornec, 0), IFNULL(txfixa, 0.00), IFNULL(codbanco, 0),"
                               " IFNULL(CartDebito, ''), IFNULL(enviatablet, ''), IFNULL(VlMin, 0.00),"
                               " IFNULL(Bandeira, ''), IFNULL(perccomiss, 0.00), IFNULL(percdesconto, 0.00)"
                               " FROM cadmoeda ORDER BY codmoeda")};
    // Any other table gets empty statements, which rowsWithout and copyDigest turn into a test
    // failure.
    return {};
}

// The rows a statement of the promise reads, with the named columns left out: the register's
// statement names plain columns, so a column's place is its place in that list.
QStringList rowsWithout(const QString &host, const QString &sql, const QString &table, const QStringList &except)
{
    if (sql.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("no copy fills ") + table), __FILE__, __LINE__);
        return {};
    }
    QList<QStringList> rows = TestDb::rows(host, sql);
    if (!except.isEmpty()) {
        const QString registerSql = promiseFor(table).registerSql;
        // The column list runs from after the first space to " FROM ". For cadfunc, except
        // {"email"} finds email at place 1.
        const qsizetype from = registerSql.indexOf(QLatin1Char(' ')) + 1;
        QStringList columns = registerSql.mid(from, registerSql.indexOf(QStringLiteral(" FROM ")) - from)
                                  .split(QLatin1Char(','));
        for (QString &column : columns)
            column = column.trimmed();
        QList<qsizetype> places;
        for (const QString &column : except) {
            // A name absent from the list fails the test instead of leaving the rows whole.
            if (!columns.contains(column)) {
                QTest::qFail(qPrintable(table + QStringLiteral(" has no copied column ") + column), __FILE__, __LINE__);
                return {};
            }
            places << columns.indexOf(column);
        }
        // Removing the highest place first keeps the lower places pointing at the same fields.
        std::sort(places.rbegin(), places.rend());
        for (QStringList &row : rows)
            for (qsizetype place : places)
                row.removeAt(place);
    }
    return joined(rows);
}

} // namespace

QStringList copiedRows(const QString &host, const QString &table, const QStringList &except)
{
    return rowsWithout(host, promiseFor(table).registerSql, table, except);
}

QStringList promisedRows(const QString &table, const QStringList &except)
{
    return rowsWithout(TestDb::centralHost(), promiseFor(table).centralSql, table, except);
}

// The same columns as one count and checksum computed by the server, for tables too large to
// bring across row by row.
QString copyDigest(const QString &host, const QString &table)
{
    const Promise p = promiseFor(table);
    // The host text must equal centralHost() for the central statement to be chosen; any other
    // host reads the register statement.
    QString sql = host == TestDb::centralHost() ? p.centralSql : p.registerSql;
    if (sql.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("no copy fills ") + table), __FILE__, __LINE__);
        return {};
    }
    // The leading "SELECT " becomes the aggregate opening, so "SELECT CodNCM, NomeNCM, CEST FROM
    // u_cadmercosul ORDER BY 1, 2, 3" ends as "SELECT COUNT(*), SUM(CRC32(CONCAT_WS(CHAR(31),
    // CodNCM, NomeNCM, CEST))) FROM u_cadmercosul".
    sql.replace(0, 7, QStringLiteral("SELECT COUNT(*), SUM(CRC32(CONCAT_WS(CHAR(31), "));
    // The sum does not depend on row order, so the ORDER BY clause is cut off.
    sql = sql.left(sql.indexOf(QStringLiteral(" ORDER BY ")));
    sql.replace(sql.indexOf(QStringLiteral(" FROM ")), 6, QStringLiteral("))) FROM "));
    // Gives "count/sum". An empty table gives "0/NULL" because SUM over no rows is NULL.
    return TestDb::rows(host, sql).value(0).join(QLatin1Char('/'));
}

QString copyDifference(const QString &host, const QStringList &tables, const QStringList &except)
{
    for (const QString &table : tables) {
        const QStringList actual = copiedRows(host, table, except);
        const QStringList expected = promisedRows(table, except);
        if (actual == expected)
            continue;
        // This text is kept when every shared position matches, meaning only the lengths differ.
        QString difference = QStringLiteral("(one list is a prefix of the other)");
        for (qsizetype i = 0; i < qMin(actual.size(), expected.size()); ++i) {
            if (actual[i] != expected[i]) {
                difference = QStringLiteral("register %1, central %2").arg(actual[i], expected[i]);
                break;
            }
        }
        // The first table that differs ends the call, so the tables after it are not compared.
        return QStringLiteral("%1 on %2: the register has %3 rows, the central promises %4; first difference: %5")
            .arg(table, host).arg(actual.size()).arg(expected.size()).arg(difference);
    }
    // An empty string means every listed table matched.
    return {};
}

} // namespace UpdateFixture
