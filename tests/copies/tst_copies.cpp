// The NCM, employee, user-and-profile and payment-method copies against real servers: what
// each leaves on the register, the NCM pages and key upkeep, how values travel into numeric
// and textual columns, and what a failure leaves behind.
#include "support/Recording.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "TestConfig.h"

#include "update/UpdateRunner.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>

using namespace startup;

using namespace update;
using namespace UpdateFixture;

// Lets the update::Table enum travel through QVariant, which QTest::addColumn<Table> and
// QFETCH(Table, ...) need in order to carry it in the data rows.
Q_DECLARE_METATYPE(update::Table)

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;

namespace {

// The register tables that the full update must fill. fullUpdateEveryBoxTicked checks that each
// holds more than one row and matches the central afterwards. The users copy brings two of them,
// cadusuario and cadperfil.
const QStringList kRegisterTables = {"cadprod", "u_cadmercosul", "cadfunc", "cadusuario", "cadperfil", "cadmoeda"};

using TestDb::fingerprints;

// The CREATE TABLE text the host reports for the table. It shows that a register's table
// definition is untouched across copies, and it finds CodNCMInt on the central.
QString definition(const QString &host, const QString &table)
{
    // SHOW CREATE TABLE gives one row of name and statement, and field 1 is the statement; value()
    // yields an empty text instead of failing when no row comes back.
    return TestDb::rows(host, QStringLiteral("SHOW CREATE TABLE %1").arg(table)).value(0).value(1);
}

// 1 when the central's u_cadmercosul in schema beleza has a bigint CodNCMInt column, and 0
// otherwise; a column of that name with another type also counts as 0.
int centralKeyColumns()
{
    return TestDb::scalar(central(), QStringLiteral(
        "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = 'beleza'"
        " AND table_name = 'u_cadmercosul' AND column_name = 'CodNCMInt' AND data_type = 'bigint'")).toInt();
}

// The central's general log, on only while `body` runs; returns the keys after which the page
// statements of a paged copy (products or NCM) started, in the order they were sent (-999 for
// a page that starts at its key, ">=").
QList<long long> pageKeys(Table copy, const std::function<void()> &body)
{
    // The log is switched off before it is truncated, so it starts empty, and its output goes to
    // mysql.general_log so it can be queried. The settings are global, so statements from any
    // connection during body are caught and must be filtered below.
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0; TRUNCATE mysql.general_log; "
                                          "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;"));
    body();
    // Turned off before the log is read, so the SELECT on it below, and later tests, add nothing
    // to it.
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0;"));
    // Products page by codprod; NCM pages by CodNCMInt, the numeric key the copy keeps on the
    // central.
    const bool ncm = copy == Table::NCM;
    const QString table = ncm ? QStringLiteral("u_cadmercosul") : QStringLiteral("cadprod");
    const QString key = ncm ? QStringLiteral("CodNCMInt") : QStringLiteral("codprod");
    // LIKE BINARY keeps only statements starting with lowercase 'select * from <table>', so
    // upper-case helper queries such as SELECT COUNT(*) stay out; the second LIKE requires the key
    // column's name. Newlines become spaces so the pattern below sees one line.
    const auto rows = TestDb::rows(central(), QStringLiteral(
        "SELECT REPLACE(argument, '\\n', ' ') FROM mysql.general_log WHERE command_type = 'Query'"
        " AND argument LIKE BINARY 'select * from %1%' AND argument LIKE '%%2%'").arg(table, key));
    // Key, an optional space, '>', an optional space, a signed number and a space. 'where codprod
    // > 1100 order by' gives 1100, while 'codprod >= 101' fails on the '=' and that page is
    // recorded as -999.
    const QRegularExpression after(key + QStringLiteral(" ?> ?(-?\\d+) "));
    QList<long long> keys;
    for (const QStringList &row : rows) {
        const QRegularExpressionMatch m = after.match(row.value(0));
        keys << (m.hasMatch() ? m.captured(1).toLongLong() : -999);
    }
    return keys;
}

// NCM codes firstCode .. firstCode + n - 1 on the central, "NCM <code>" each.
void plantNcm(int n, long long firstCode = 10000001)
{
    // CodNCM and NomeNCM come from seq, while CEST counts up from zero, seven digits wide: with
    // the default firstCode, code 10000001 gets CEST 0000000 and code 10000003 gets 0000002.
    TestDb::plant(QStringLiteral("u_cadmercosul (CodNCM, NomeNCM, CEST)"),
                  QStringLiteral("seq, CONCAT('NCM ', seq), LPAD(seq - %1, 7, '0')").arg(firstCode), n, firstCode);
}

void plantEmployees(int n)
{
    // The values follow cadfunc's column order and cycle NULLs through the rows. The e-mail is
    // NULL on multiples of 5, the seller password on multiples of 7, and the price table on
    // multiples of 4 (else seq % 5). ELT gives seq 1 'GERENTE' and seq 3 'OPERADORA DE CAIXA', and
    // odd rows are active 'S'.
    TestDb::plant(QStringLiteral("cadfunc"), QStringLiteral(
        "seq, IF(seq % 5 = 0, NULL, CONCAT('func', seq, '@loja.com.br')), CONCAT('FUNCIONÁRIO Nº ', seq),"
        " ELT(1 + seq % 3, 'OPERADORA DE CAIXA', 'GERENTE', 'REPOSITOR'), IF(seq % 7 = 0, NULL, seq * 13),"
        " IF(seq % 4 = 0, NULL, seq % 5), IF(seq % 2, 'S', 'N'), '2020-01-02'"), n);
}

void plantPaymentMethods(int n)
{
    // Seventeen values per row in cadmoeda's column order. saldoinicial (seq * 1.25) and
    // saldoatual (seq * 2 + 0.5) differ on every row, e.g. seq 4 gives 5.00 and 8.50. tipo is D
    // when seq % 3 = 0, and several columns are NULL on every second, third, fourth, sixth or
    // eighth row.
    TestDb::plant(QStringLiteral("cadmoeda"), QStringLiteral(
        "seq, CONCAT('MOEDA Nº ', seq), (seq % 1000) / 100, seq % 60, 1 + seq % 12, seq * 1.25, seq * 2 + 0.5,"
        " ELT(1 + seq % 3, 'D', 'C', 'P'), IF(seq % 3 = 0, NULL, seq % 50), (seq % 10) / 4, IF(seq % 2, NULL, 341),"
        " IF(seq % 2, 'S', 'N'), 'S', IF(seq % 6 = 0, NULL, seq % 20 + 0.5), IF(seq % 4 = 0, NULL, 'VISA'),"
        " (seq % 9) / 2, IF(seq % 8 = 0, NULL, (seq % 5) / 2)"), n);
}

void plantUsers(int users, int profiles)
{
    // Each user's perfil names one of 'PERFIL Nº 1' to 'PERFIL Nº 4' (seq 3 gives 4), and the
    // password is the MD5 of the key. Odd users get status 'A' and liberapreco 'S'; even ones get
    // 'I' and NULL.
    TestDb::plant(QStringLiteral("cadusuario"), QStringLiteral(
        "seq, CONCAT('usuario', seq), CONCAT('PERFIL Nº ', 1 + seq % 4), MD5(seq), IF(seq % 3 = 0, NULL, 'FRENTE DE LOJA'),"
        " IF(seq % 2, 'A', 'I'), IF(seq % 5 = 0, NULL, seq % 9), IF(seq % 6 = 0, NULL, seq), IF(seq % 2, 'S', NULL)"),
                  users);
    // Profile names are NULL on every seventh key, so the empty-text form of a NULL is exercised
    // whenever seven or more profiles are planted.
    TestDb::plant(QStringLiteral("cadperfil"), QStringLiteral("seq, IF(seq % 7 = 0, NULL, CONCAT('PERFIL Nº ', seq))"),
                  profiles);
}

// The labels a copy wrote after the test's own first one.
QStringList copyLabels(const Outcome &out)
{
    // copyPages sets the label to 'antes' before the run, so entry 0 is that label and mid(1)
    // keeps only what the copy wrote; when the copy wrote nothing, the list is empty.
    return out.progress.labels.mid(1);
}

} // namespace

// Each test plants rows on the central, runs one or more copies into reg1 through runUpdate, and
// then reads back reg1, the central's log and the recorded dialogs, bar and labels. reg2 is only
// read, to show it was left untouched.
class CopiesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: it rebuilds the schema on the central and on both registers.
    void initTestCase();
    // Runs before every test row, so each row starts from the same central and registers.
    void init();

    // Every copy, page by page.
    void copyPages_data();
    void copyPages();

    // The tax classification copy.
    void ncmKeysNotAboveZero();
    void ncmCodesBeyond32Bits();
    void repeatedKeys_data();
    void repeatedKeys();
    void ncmSecondRun();

    // The whole-table copies.
    void largeTableAllOrNothing_data();
    void largeTableAllOrNothing();
    void paymentBalance_data();
    void paymentBalance();

    // Values by kind of register column, and the 32-bit integer columns.
    void valueForms_data();
    void valueForms();
    void integerColumns_data();
    void integerColumns();

    // Failures.
    void profilesFailureKeepsBothTables_data();
    void profilesFailureKeepsBothTables();
    void missingColumn_data();
    void missingColumn();

    // The full update.
    void fullUpdateEveryBoxTicked();
    void ncmFailureInFullUpdate_data();
    void ncmFailureInFullUpdate();
};

void CopiesTest::initTestCase()
{
    // If the reset fails on any host, initTestCase fails, and QtTest then runs none of the tests.
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
}

// The rows numbered 90 are what later tests read back, such as codusur 90 'antigo' and codmoeda 90
// 'MOEDA ANTIGA', to tell a register table left alone from one the copy replaced.
void CopiesTest::init()
{
    // Each register starts with rows of its own in every table, that the central lacks. The
    // central table comes back without CodNCMInt, as before any NCM copy.
    QVERIFY(TestDb::resetWithOldCatalogue(QStringLiteral(
        "INSERT INTO u_cadmercosul VALUES ('88888888', 'NOMENCLATURA ANTIGA', NULL);"
        "INSERT INTO cadfunc (codfunc, nome) VALUES (90, 'FUNCIONÁRIO ANTIGO');"
        "INSERT INTO cadusuario (codusur, login) VALUES (90, 'antigo');"
        "INSERT INTO cadperfil VALUES (90, 'PERFIL ANTIGO');"
        "INSERT INTO cadmoeda (codmoeda, moeda) VALUES (90, 'MOEDA ANTIGA');")));
}

// ---------------------------------------------------------------------------------------------
// Every copy, page by page

void CopiesTest::copyPages_data()
{
    QTest::addColumn<Table>("copy");
    QTest::addColumn<QList<int>>("rows");            // planted in each of the copy's tables
    // Handed to the copy as EngineOptions{multiRow}. The expected insert executions are the same
    // either way: 3 for 2500 products and 1 for 2500 employees.
    QTest::addColumn<bool>("multiRow");
    QTest::addColumn<int>("executions");             // insert executions on the register
    QTest::addColumn<QList<long long>>("pages");     // paged copies: the key each page starts after
    QTest::addColumn<QStringList>("lastLabels");     // each table's last label, for tables with rows

    // Products from key 101: pages of 1000 in ascending keys, each after the last key of the
    // one before, then an empty one; a single product needs no further query.
    const auto product = [](int key) { return QStringLiteral("PRODUTO: PRODUTO Nº %1").arg(key); };
    // With no central products, no page statement is logged and nothing is inserted; the bar's
    // last maximum is 0 and no label is written.
    QTest::newRow("products: none") << Table::Produtos << QList<int>{0} << false << 0 << QList<long long>{}
                                    << QStringList();
    QTest::newRow("products: one") << Table::Produtos << QList<int>{1} << false << 1 << QList<long long>{0}
                                   << QStringList{product(101)};
    // Keys 101..1100 fill the page after 0, and the page after 1100 comes back empty. That makes
    // two page statements but only one insert execution.
    QTest::newRow("products: exactly one page") << Table::Produtos << QList<int>{1000} << false << 1
                                                << QList<long long>{0, 1100} << QStringList{product(1100)};
    // Keys 101..2600: the pages after 0, 1100 and 2100 bring 1000, 1000 and 500 rows, one insert
    // execution each, and the page after 2600 is empty.
    QTest::newRow("products: two pages and a half") << Table::Produtos << QList<int>{2500} << false << 3
                                                    << QList<long long>{0, 1100, 2100, 2600} << QStringList{product(2600)};
    QTest::newRow("products: two pages and a half, multi-row statements")
        << Table::Produtos << QList<int>{2500} << true << 3 << QList<long long>{0, 1100, 2100, 2600}
        << QStringList{product(2600)};

    // plantNcm starts at 10000001, so code n is 10000000 + n, and the last label for 1000 codes is
    // 'NOMENCLATURA: NCM 10001000'.
    const auto ncm = [](int n) { return QStringLiteral("NOMENCLATURA: NCM %1").arg(10000000 + n); };
    QTest::newRow("NCM: empty central table") << Table::NCM << QList<int>{0} << false << 0 << QList<long long>{}
                                              << QStringList();
    QTest::newRow("NCM: one code") << Table::NCM << QList<int>{1} << false << 1 << QList<long long>{0}
                                   << QStringList{ncm(1)};
    QTest::newRow("NCM: exactly one page") << Table::NCM << QList<int>{1000} << false << 1
                                           << QList<long long>{0, 10001000} << QStringList{ncm(1000)};
    // With 1001 codes, the page after 0 ends on 10001000, the page after it holds only 10001001,
    // and an empty page follows. That takes two insert executions.
    QTest::newRow("NCM: a page and one code") << Table::NCM << QList<int>{1001} << false << 2
                                              << QList<long long>{0, 10001000, 10001001} << QStringList{ncm(1001)};

    // Whole tables: every row in one execution.
    const struct
    {
        // addRow's %s uses this to prefix each row name.
        const char *name;
        Table table;
        // The UTF-8 pattern of the last label, with %1 for the row count. It holds non-ASCII
        // characters, so it is read with fromUtf8 below.
        const char *label;
    } wholeTables[] = {{"employees", Table::Funcionario, "FUNCIONARIO: FUNCIONÁRIO Nº %1"},
                       {"payment methods", Table::FormaPGTO, "FORMA DE PAGAMENTO: MOEDA Nº %1"}};
    for (const auto &copy : wholeTables) {
        const QString label = QString::fromUtf8(copy.label);
        // A whole-table copy sends no page statements, so these rows have an empty pages list, and
        // copyPages skips that comparison for them.
        QTest::addRow("%s: empty central table", copy.name) << copy.table << QList<int>{0} << false << 0
                                                            << QList<long long>{} << QStringList();
        QTest::addRow("%s: one row", copy.name) << copy.table << QList<int>{1} << false << 1 << QList<long long>{}
                                                << QStringList{label.arg(1)};
        // 2500 rows still take a single insert execution, with or without multi-row statements.
        QTest::addRow("%s: 2500 rows", copy.name) << copy.table << QList<int>{2500} << false << 1
                                                  << QList<long long>{} << QStringList{label.arg(2500)};
        QTest::addRow("%s: 2500 rows, multi-row statements", copy.name) << copy.table << QList<int>{2500} << true << 1
                                                                        << QList<long long>{}
                                                                        << QStringList{label.arg(2500)};
    }

    // Users first, then profiles, each table in one execution.
    const auto user = [](int n) { return QStringLiteral("USUARIO: usuario%1").arg(n); };
    const auto profile = [](int n) { return QStringLiteral("USUARIO: PERFIL Nº %1").arg(n); };
    // rows holds users, then profiles, in the order description(Table::Usuario).tables lists them;
    // copyPages checks that the sizes agree.
    QTest::newRow("users: both central tables empty") << Table::Usuario << QList<int>{0, 0} << false << 0
                                                      << QList<long long>{} << QStringList();
    // Only a non-empty table costs an insert execution and writes labels, so the last label here
    // is a profile's.
    QTest::newRow("users: none, three profiles") << Table::Usuario << QList<int>{0, 3} << false << 1
                                                 << QList<long long>{} << QStringList{profile(3)};
    QTest::newRow("users: three, no profiles") << Table::Usuario << QList<int>{3, 0} << false << 1
                                               << QList<long long>{} << QStringList{user(3)};
    // One execution per non-empty table, and the user's last label must come before the profile's.
    QTest::newRow("users: one of each") << Table::Usuario << QList<int>{1, 1} << false << 2 << QList<long long>{}
                                        << QStringList{user(1), profile(1)};
    QTest::newRow("users: 2500 of each") << Table::Usuario << QList<int>{2500, 2500} << false << 2
                                         << QList<long long>{} << QStringList{user(2500), profile(2500)};
}

// What each copy leaves on the register, how many insert executions and page statements it
// took, and what the label and the bar showed on the way.
void CopiesTest::copyPages()
{
    QFETCH(Table, copy);
    QFETCH(QList<int>, rows);
    QFETCH(bool, multiRow);
    QFETCH(int, executions);
    QFETCH(QList<long long>, pages);
    QFETCH(QStringList, lastLabels);
    // Products start at key 101, which is why the product page keys above run 1100, 2100 and 2600.
    switch (copy) {
    case Table::Produtos: TestDb::plantProducts(rows[0], 101); break;
    case Table::NCM: plantNcm(rows[0]); break;
    case Table::Funcionario: plantEmployees(rows[0]); break;
    case Table::Usuario: plantUsers(rows[0], rows[1]); break;
    case Table::FormaPGTO: plantPaymentMethods(rows[0]); break;
    }
    // Taken before the copy so it can be compared afterwards: the register's NCM table must keep
    // its definition.
    const QString ncmDefinition = definition(reg1(), QStringLiteral("u_cadmercosul"));
    // A baseline; only the difference after the run is compared, so earlier inserts on the
    // register don't count.
    const long long before = insertExecutions(reg1());

    Outcome out;
    // A label of the test's own, set before the copy, so copyLabels can drop it and check only the
    // copy's labels.
    out.progress.setLabel(QStringLiteral("antes"));
    // The log covers only the run, so the page keys are this copy's. For whole-table copies the
    // list is taken but not compared.
    const QList<long long> sent = pageKeys(copy, [&] { runUpdate(out, reg1(), {copy}, false, EngineOptions{multiRow}); });

    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    // Exactly one dialog, an information one, even when there was nothing to copy.
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("information")});
    const std::vector<TableCopy> &tables = description(copy).tables;
    // The data row must give one count per table of the copy: one count, or two for users and
    // profiles.
    QCOMPARE(qsizetype(tables.size()), rows.size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const QString table = QString::fromStdString(tables[t].table);
        // Each register table holds exactly the planted rows, so its own rows from init, such as
        // key 90, are gone. With zero planted rows the table ends empty.
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), rows[qsizetype(t)]);
        QCOMPARE(copyDifference(reg1(), {table}), QString());
    }
    QCOMPARE(insertExecutions(reg1()) - before, executions);
    if (description(copy).tables.front().paged())
        QCOMPARE(sent, pages);

    // The bar takes each table's count in turn and ends on the last table's rows.
    QCOMPARE(out.progress.maxima.mid(out.progress.maxima.size() - rows.size()), rows);
    // For example, 'users: none, three profiles' ends at 3, the profiles' count, and an empty copy
    // ends at 0.
    QCOMPARE(out.progress.gauge().value, rows.last());
    // Every label the copy wrote carries its prefix, each table's last one comes in order, and
    // the label is cleared once the copy is in; a copy without rows leaves the label alone.
    const QStringList labels = copyLabels(out);
    const QString prefix = QString::fromStdString(tables.front().labelPrefix);
    for (const QString &label : labels)
        QVERIFY2(label.startsWith(prefix), qPrintable(label));
    // at starts at -1, so the first search begins at 0, and each later label is searched for from
    // just past the previous one. found > at also fails when indexOf returns -1.
    qsizetype at = -1;
    for (const QString &last : lastLabels) {
        const qsizetype found = labels.indexOf(last, at + 1);
        QVERIFY2(found > at, qPrintable(last + QStringLiteral(" not among ") + labels.join(QLatin1Char(';'))));
        at = found;
    }
    // The copy's very last label must be the data row's last one; both sides are null texts when
    // the copy has no rows.
    QCOMPARE(labels.isEmpty() ? QString() : labels.last(), lastLabels.isEmpty() ? QString() : lastLabels.last());
    QCOMPARE(out.progress.label(), QString());

    if (copy == Table::NCM) {
        // The numeric key lives on the central only, even when there is nothing to copy.
        QCOMPARE(centralKeyColumns(), 1);
        QCOMPARE(definition(reg1(), QStringLiteral("u_cadmercosul")), ncmDefinition);
        // The register's definition never held the column, so the equality above can't come from
        // both sides having gained it.
        QVERIFY(!ncmDefinition.contains(QStringLiteral("CodNCMInt")));
    }
}

// ---------------------------------------------------------------------------------------------
// The tax classification copy

void CopiesTest::ncmKeysNotAboveZero()
{
    // Ten sample codes, plus three whose key is 0, negative or NULL, plus a last code whose
    // description and CEST are NULL.
    TestDb::run(central(), QStringLiteral(
        "INSERT INTO u_cadmercosul VALUES ('0', 'CHAVE ZERO', '1'), ('-5', 'CHAVE NEGATIVA', '2'),"
        " (NULL, 'CHAVE NULA', '3'), ('99999999', NULL, NULL);"));
    Outcome out;
    // The central holds fourteen rows: ten sample codes and the four above. The keys '0', '-5' and
    // NULL are left out, so eleven rows reach the register.
    runUpdate(out, reg1(), {Table::NCM});
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);

    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")), QStringLiteral("11"));
    // None of the three left-out rows arrives, not even a NULL code turned into an empty text.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral(
                 "SELECT COUNT(*) FROM u_cadmercosul WHERE NomeNCM LIKE 'CHAVE%' OR CodNCM IN ('0', '-5', '')")),
             QStringLiteral("0"));
    QCOMPARE(copyDifference(reg1(), {QStringLiteral("u_cadmercosul")}), QString());
    // joined puts '|' between fields, so the lone '|' is two empty texts: the NULL description and
    // the NULL CEST arrive empty, not NULL.
    QCOMPARE(joined(TestDb::rows(reg1(), QStringLiteral("SELECT NomeNCM, CEST FROM u_cadmercosul"
                                                        " WHERE CodNCM = '99999999'"))),
             QStringList{QStringLiteral("|")});
    // The bar counts every row and stops at the rows copied.
    QCOMPARE(out.progress.maxima.last(), 14);
    QCOMPARE(out.progress.gauge().value, 11);
    // The last row copied is 99999999 with its NULL description, so the label is the bare prefix.
    QCOMPARE(out.progress.labels.last(), QStringLiteral("NOMENCLATURA: "));
}

void CopiesTest::ncmCodesBeyond32Bits()
{
    // The first page ends on a key above 2,147,483,647 and the next two run past it.
    plantNcm(998);
    // plantNcm(998) gives 10000001..10000998, so with the two limit codes the first page holds
    // 1000 rows ending on 2147483648. 3000000001..3000001000 fill the second page, and 9999999999
    // alone fills the third.
    TestDb::run(central(), QStringLiteral(
        "INSERT INTO u_cadmercosul VALUES ('2147483647', 'LIMITE', NULL), ('2147483648', 'LIMITE + 1', NULL);"
        "INSERT INTO u_cadmercosul (CodNCM, NomeNCM) SELECT 3000000000 + seq, CONCAT('GRANDE ', seq) FROM seq_1_to_1000;"
        "INSERT INTO u_cadmercosul VALUES ('9999999999', 'O MAIOR', '9');"));
    const long long before = insertExecutions(reg1());
    Outcome out;
    const QList<long long> pages = pageKeys(Table::NCM, [&] { runUpdate(out, reg1(), {Table::NCM}); });
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);

    // Each page starts after 0, then after the last key of each full page, then after 9999999999
    // for a last page that comes back empty; only the first three pages insert.
    QCOMPARE(pages, (QList<long long>{0, 2147483648LL, 3000001000LL, 9999999999LL}));
    QCOMPARE(insertExecutions(reg1()) - before, 3);
    // 2001 = 998 + 2 + 1000 + 1. The distinct count below shows that no code was read twice across
    // page ends.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")), QStringLiteral("2001"));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(DISTINCT CodNCM) FROM u_cadmercosul")),
             QStringLiteral("2001"));
    QCOMPARE(copyDifference(reg1(), {QStringLiteral("u_cadmercosul")}), QString());
    QCOMPARE(out.progress.maxima.last(), 2001);
    QCOMPARE(out.progress.gauge().value, 2001);
    QCOMPARE(out.progress.labels.last(), QStringLiteral("NOMENCLATURA: O MAIOR"));
}

void CopiesTest::repeatedKeys_data()
{
    // A paging key may repeat at the central: real NCM tables list a code once for each of its
    // CEST codes, and a catalogue without a primary key may hold a product twice. No row of a
    // repeated key is ever skipped at a page's end.
    QTest::addColumn<Table>("copy");
    QTest::addColumn<QString>("centralSql");     // after the planted rows
    QTest::addColumn<int>("planted");
    QTest::addColumn<QString>("registerChange");
    QTest::addColumn<QString>("refusal");        // the report's words when the register refuses; "" when copied
    QTest::addColumn<QStringList>("checks");     // on the register afterwards, and what each returns
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("lastLabel");      // null: not checked

    // Builds an NCM row: `before` planted codes, then `shared` rows of code 20000000 with CEST
    // 1..shared, then `after` codes from 30000001. Every row must arrive, and the shared code must
    // keep all its CEST values.
    const auto shared = [](const char *name, int before, int shared, int after) {
        QTest::newRow(name) << Table::NCM
                            << QStringLiteral("INSERT INTO u_cadmercosul SELECT '20000000', 'COMPARTILHADO', seq FROM"
                                              " seq_1_to_%1; INSERT INTO u_cadmercosul SELECT 30000000 + seq,"
                                              " CONCAT('DEPOIS ', seq), NULL FROM seq_1_to_%2;").arg(shared).arg(after)
                            << before << QString() << QString()
                            << QStringList{QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul"),
                                           QStringLiteral("SELECT COUNT(DISTINCT CEST) FROM u_cadmercosul"
                                                          " WHERE CodNCM = '20000000'")}
                            << QStringList{QString::number(before + shared + after), QString::number(shared)}
                            << QStringLiteral("NOMENCLATURA: DEPOIS %1").arg(after);
    };
    // 998 planted codes plus three rows of 20000000 put two of those rows at the end of the first
    // 1000-row page and the third on the next page, so 1003 rows are expected.
    shared("NCM: three rows of one code across the first page's end", 998, 3, 2);
    // 2500 rows of one code span three pages of 1000, so at least two page ends fall inside that
    // single key; 2520 rows are expected.
    shared("NCM: one code filling more than two pages", 10, 2500, 10);

    // Product 1000 twice, across the first page's end.
    const QString repeatedProduct = QStringLiteral(
        "ALTER TABLE cadprod DROP PRIMARY KEY; INSERT INTO cadprod (codprod, descricao, revenda)"
        " VALUES (1000, 'REPETIDO', 'S'), (1001, 'DEPOIS', 'S');");
    // The register's key refuses the repeated product: the operator is told, nothing changes.
    QTest::newRow("products: a key repeated, the register's key refuses it")
        << Table::Produtos << repeatedProduct << 1000 << QString() << QStringLiteral("Entrada '1000' duplicada")
        << QStringList{QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIGO%'")}
        << QStringList{QStringLiteral("30")} << QString();
    // A register without that key takes every row, the repeated one included.
    QTest::newRow("products: a key repeated, a register without the key")
        << Table::Produtos << repeatedProduct << 1000 << QStringLiteral("ALTER TABLE cadprod DROP PRIMARY KEY;")
        << QString()
        << QStringList{QStringLiteral("SELECT COUNT(*) FROM cadprod"),
                       QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE codprod = 1000")}
        << QStringList{QStringLiteral("1002"), QStringLiteral("2")} << QStringLiteral("PRODUTO: DEPOIS");
}

void CopiesTest::repeatedKeys()
{
    QFETCH(Table, copy);
    QFETCH(QString, centralSql);
    QFETCH(int, planted);
    QFETCH(QString, registerChange);
    QFETCH(QString, refusal);
    QFETCH(QStringList, checks);
    QFETCH(QStringList, expected);
    QFETCH(QString, lastLabel);
    if (copy == Table::NCM)
        plantNcm(planted);
    else
        TestDb::plantProducts(planted);
    // The test treats a null result from TestDb::run as the statements failing, and QVERIFY then
    // stops the row.
    QVERIFY(!TestDb::run(central(), centralSql).isNull());
    if (!registerChange.isEmpty())
        QVERIFY(!TestDb::run(reg1(), registerChange).isNull());
    const QString table = QString::fromStdString(description(copy).tables.front().table);
    // Fingerprinted after the register change, so a refused copy must leave the table exactly as
    // it stood just before the run.
    const QString before = fingerprint(reg1(), table);

    Outcome out;
    runUpdate(out, reg1(), {copy});
    // The checks run before the outcome is examined, so they apply both to refused rows and to
    // copied ones.
    for (qsizetype i = 0; i < checks.size(); ++i)
        QCOMPARE(TestDb::scalar(reg1(), checks[i]), expected[i]);
    if (!refusal.isEmpty()) {
        QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
        QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
        QVERIFY2(out.dialogs.shown().first().text.contains(refusal), qPrintable(out.dialogs.shown().first().text));
        QCOMPARE(fingerprint(reg1(), table), before);
        return;
    }
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    // Only the NCM rows are compared whole against the central.
    if (copy == Table::NCM)
        QCOMPARE(copyDifference(reg1(), {table}), QString());
    // The bar counts every row, repeated keys included.
    const int total = TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    QCOMPARE(out.progress.maxima.last(), total);
    QCOMPARE(out.progress.gauge().value, total);
    QCOMPARE(out.progress.labels.last(), lastLabel);
}

void CopiesTest::ncmSecondRun()
{
    plantNcm(1500);
    // The register's definition before any NCM copy; after three runs it must be unchanged.
    const QString registerDefinition = definition(reg1(), QStringLiteral("u_cadmercosul"));
    Outcome first;
    runUpdate(first, reg1(), {Table::NCM});
    QCOMPARE(first.report.outcome, UpdateOutcome::Succeeded);
    const QString copied = fingerprint(reg1(), QStringLiteral("u_cadmercosul"));
    const QString centralDefinition = definition(central(), QStringLiteral("u_cadmercosul"));
    // The first run added the bigint key column to the central's table.
    QVERIFY(centralDefinition.contains(QStringLiteral("`CodNCMInt` bigint")));

    // The column is there now: adding it fails unseen and the copy comes out the same.
    Outcome second;
    runUpdate(second, reg1(), {Table::NCM});
    QCOMPARE(second.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(second.dialogs.kinds(), QStringList{QStringLiteral("information")});
    // The register holds the same rows as after the first run.
    QCOMPARE(fingerprint(reg1(), QStringLiteral("u_cadmercosul")), copied);
    QCOMPARE(definition(central(), QStringLiteral("u_cadmercosul")), centralDefinition);

    // The keys are set again from the codes on every run, whatever they held.
    TestDb::run(central(), QStringLiteral("UPDATE u_cadmercosul SET CodNCMInt = IF(CodNCM % 2, NULL, -1);"));
    Outcome third;
    runUpdate(third, reg1(), {Table::NCM});
    QCOMPARE(third.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(fingerprint(reg1(), QStringLiteral("u_cadmercosul")), copied);
    QCOMPARE(TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul WHERE CodNCMInt = CodNCM")),
             QStringLiteral("1500"));
    QCOMPARE(definition(reg1(), QStringLiteral("u_cadmercosul")), registerDefinition);
}

// ---------------------------------------------------------------------------------------------
// The whole-table copies

void CopiesTest::largeTableAllOrNothing_data()
{
    // More values than one statement may carry: the one insert is split under the hood, and the
    // table is still replaced all or nothing.
    QTest::addColumn<bool>("multiRow");
    QTest::addColumn<bool>("lastRefused");
    QTest::newRow("bulk, every row taken") << false << false;
    QTest::newRow("multi-row statements, every row taken") << true << false;
    QTest::newRow("bulk, last row refused") << false << true;
    QTest::newRow("multi-row statements, last row refused") << true << true;
}

void CopiesTest::largeTableAllOrNothing()
{
    QFETCH(bool, multiRow);
    QFETCH(bool, lastRefused);
    const int rows = 12000; // 84,000 values, beyond the 65,535 placeholders of one statement
    plantEmployees(rows);
    // Only the central's nome is widened. The last employee, 12000, gets a 61-character name that
    // the register must refuse, so the failure comes at the very end of the one insert.
    if (lastRefused)
        TestDb::run(central(), QStringLiteral("ALTER TABLE cadfunc MODIFY nome VARCHAR(200);"
                                              "UPDATE cadfunc SET nome = REPEAT('N', 61) WHERE codfunc = %1;")
                                   .arg(rows));
    // Fingerprinted before the run: once the last row is refused, none of the first 11999 rows may
    // remain.
    const QString before = fingerprint(reg1(), QStringLiteral("cadfunc"));
    Outcome out;
    // Payment methods follow the employees in the same run, so the failure case can show whether a
    // copy after the failed one ran.
    runUpdate(out, reg1(), {Table::Funcionario, Table::FormaPGTO}, false, EngineOptions{multiRow});

    if (lastRefused) {
        QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
        QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
        const QString text = out.dialogs.shown().first().text;
        // The report names the table and the refused column.
        QVERIFY2(text.contains(QStringLiteral("cadfunc")) && text.contains(QStringLiteral("nome")), qPrintable(text));
        QCOMPARE(fingerprint(reg1(), QStringLiteral("cadfunc")), before);
        // codmoeda 90 is the register's own row from init; because it is still there, the
        // payment-method copy never replaced its table.
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadmoeda WHERE codmoeda = 90")),
                 QStringLiteral("1"));
        return;
    }
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadfunc")).toInt(), rows);
    QCOMPARE(copyDifference(reg1(), {QStringLiteral("cadfunc")}), QString());
    // The last maximum belongs to the payment methods copied afterwards, so the employees' 12000
    // is the entry before it.
    QCOMPARE(out.progress.maxima.value(out.progress.maxima.size() - 2), rows);
}

void CopiesTest::paymentBalance_data()
{
    QTest::addColumn<QString>("centralChange");
    QTest::newRow("central saldoatual differs") << QString();
    QTest::newRow("central table without saldoatual") << QStringLiteral("ALTER TABLE cadmoeda DROP COLUMN saldoatual;");
}

void CopiesTest::paymentBalance()
{
    // The sample's DINHEIRO starts at 150.00 and stands at 987.65; the last one has a NULL moeda.
    QFETCH(QString, centralChange);
    // Code 2's saldoatual is changed and a sixth code gets a NULL saldoinicial; centralChange may
    // then drop saldoatual altogether.
    TestDb::run(central(), QStringLiteral("UPDATE cadmoeda SET saldoatual = 42.5 WHERE codmoeda = 2;"
                                          "INSERT INTO cadmoeda (codmoeda, saldoinicial) VALUES (6, NULL);")
                               + centralChange);
    Outcome out;
    runUpdate(out, reg1(), {Table::FormaPGTO});
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    // The two columns agree on every row: the register's saldoatual takes saldoinicial, 150.00 for
    // code 1 rather than 987.65, whatever the central's saldoatual holds or whether it exists. The
    // NULL of code 6 becomes 0.00 in both.
    QCOMPARE(joined(TestDb::rows(reg1(), QStringLiteral("SELECT codmoeda, saldoinicial, saldoatual FROM cadmoeda"
                                                        " ORDER BY codmoeda"))),
             (QStringList{"1|150.00|150.00", "2|0.00|0.00", "3|0.00|0.00", "4|0.00|0.00", "5|0.00|0.00",
                          "6|0.00|0.00"}));
    // The NULL text columns of code 6 arrive as empty texts, hence '||'.
    QCOMPARE(joined(TestDb::rows(reg1(), QStringLiteral("SELECT moeda, tipo, Bandeira FROM cadmoeda"
                                                        " WHERE codmoeda = 6"))),
             QStringList{QStringLiteral("||")});
    // Code 6 is the last copied and its moeda is NULL, so the label is the bare prefix.
    QCOMPARE(out.progress.labels.last(), QStringLiteral("FORMA DE PAGAMENTO: "));
}

// ---------------------------------------------------------------------------------------------
// Values by kind of register column

void CopiesTest::valueForms_data()
{
    // A copy run on planted rows: the central rows (and a change to the register's columns, if
    // any), then statements on the register and what each must return, rows by line and
    // fields by '|'; then, where it matters, the bar's maximum and value and the last label.
    QTest::addColumn<Table>("copy");
    QTest::addColumn<QString>("registerChange");
    // Run on the central after registerChange has run on the register.
    QTest::addColumn<QString>("centralSql");
    QTest::addColumn<QStringList>("registerSql");
    QTest::addColumn<QStringList>("expected");
    // For 'every product column' the values are {4, 2}: keys 10 to 13 are selected and 10 and 11
    // copied, while keys 0 and -4 are never read.
    QTest::addColumn<QList<int>>("bar");      // maximum and value; empty: not checked
    // For 'every product column' this is 'PRODUTO: ', since product 11, the last one copied, has
    // no description.
    QTest::addColumn<QString>("lastLabel");   // null: not checked

    // Every product column: the one product with every field, one with only its key, and keys
    // the copy leaves out (not for resale, no mark, 0 and negative). The bar counts every
    // selected key, copied or not.
    QTest::newRow("every product column") << Table::Produtos << QString()
        << QStringLiteral(
               "DELETE FROM cadprod;"
               "INSERT INTO cadprod VALUES (10, 'AÇÚCAR CRISTAL 1KG – ÚNICO', 12, 'N', 99, 4.99, 3.1234, 3.5, 120.5, 2,"
               " 'KG', 4.5, '2023-05-06 18:30:00', 'S', 'N', 'S', '7891234567890', '060', '1700100', 5102, 5405, 3.3,"
               " '04', '04', 2.50, '53', 'N', 'U', '17019900', 12, 'obs');"
               "INSERT INTO cadprod (codprod, revenda) VALUES (11, 'S');"
               "INSERT INTO cadprod (codprod, descricao, revenda) VALUES (12, 'NÃO REVENDA', 'N'), (13, 'SEM MARCA', NULL),"
               " (0, 'CHAVE ZERO', 'S'), (-4, 'CHAVE NEGATIVA', 'S');")
        << QStringList{QStringLiteral("SELECT GROUP_CONCAT(codprod ORDER BY codprod) FROM cadprod"),
                       QStringLiteral(
                           "SELECT CFOPVendaPDV, descricao, codsecao, foradelinha, coddepto, punit, pcompra, pcusto,"
                           " qtestoque, quota, und, vlmenorpreco, dtcadastro, revenda, Excluido, EnviaTablet, ean13, cst,"
                           " CEST, CFOPVenda, custocont, CSTPisSai, CSTCofinsSai, percdebipi, cstIpisai, EnviaBalanca,"
                           " TipoFracionamento, NomenclaturaMercosul, codfornec, observacao FROM cadprod WHERE codprod = 10"),
                       QStringLiteral("SELECT descricao, CFOPVendaPDV, punit, dtcadastro, und, coddepto FROM cadprod"
                                      " WHERE codprod = 11")}
        << QStringList{QStringLiteral("10,11"),
                       QStringLiteral("5405|AÇÚCAR CRISTAL 1KG – ÚNICO|12|N|0|4.99|3.1234|3.5000|120.500|2.000|KG|4.50|"
                                      "2023-05-06 00:00:00|S|N|S|7891234567890|060|1700100|5102|3.3000|04|04|2.50|53|N|U|"
                                      "17019900|NULL|NULL"),
                       // NULLs: text empty (or 0 in a numeric column), numbers 0, the date day zero.
                       QStringLiteral("|0|0.00|1899-12-30 00:00:00||0")}
        << QList<int>{4, 2} << QStringLiteral("PRODUTO: ");

    // A register whose columns are text where the central's are numbers gets the program's own
    // text form; numeric columns get the same number the central holds.
    QTest::newRow("products into text and numeric columns") << Table::Produtos
        << QStringLiteral("ALTER TABLE cadprod MODIFY percdebipi VARCHAR(12), MODIFY codsecao VARCHAR(6),"
                          " MODIFY punit VARCHAR(20), MODIFY dtcadastro VARCHAR(20);")
        << QStringLiteral(
               "DELETE FROM cadprod; INSERT INTO cadprod (codprod, descricao, revenda, percdebipi, codsecao, punit,"
               " dtcadastro, custocont) VALUES (1, 'A', 'S', 2.50, 7, 1234.5, '2022-02-03 04:05:06', 0.125),"
               " (2, 'B', 'S', NULL, NULL, NULL, NULL, NULL), (3, 'C', 'S', 1000.00, 0, 0.1, '2022-02-03', 7);")
        << QStringList{QStringLiteral("SELECT percdebipi, codsecao, punit, dtcadastro, custocont FROM cadprod"
                                      " ORDER BY codprod")}
        << QStringList{QStringLiteral("2,5|7|1234.5|2022-02-03|0.1250\n||0|1899-12-30|0.0000\n"
                                      "1000|0|0.1|2022-02-03|7.0000")}
        << QList<int>() << QString();

    // One row with every column that may be NULL left NULL, one with accents in every text
    // column. NULL reaches the register as the empty text in a text column, 0 in a number and
    // 30/12/1899 in a date; accented text arrives as it is.
    QTest::newRow("NULLs and accents, products") << Table::Produtos << QString()
        << QStringLiteral(
               "DELETE FROM cadprod; INSERT INTO cadprod (codprod, revenda) VALUES (1, 'S');"
               "INSERT INTO cadprod (codprod, revenda, descricao, und, foradelinha, cst, CEST, ean13, CSTPisSai,"
               " NomenclaturaMercosul) VALUES (2, 'S', 'AÇÚCAR MASCAVO ÀÉÎÕÜ ção ñ – “ÚNICO” ½', 'ÇÃO', 'Ç', 'ÁÉÍ',"
               " 'ÓÚÂÊÔÃÕ', 'ñandú', 'çã', 'pão-açaí');")
        << QStringList{QStringLiteral(
               "SELECT codprod, descricao, codsecao, foradelinha, coddepto, punit, pcompra, pcusto, qtestoque, quota, und,"
               " vlmenorpreco, dtcadastro, revenda, Excluido, EnviaTablet, ean13, cst, CEST, CFOPVenda, CFOPVendaPDV,"
               " custocont, CSTPisSai, CSTCofinsSai, percdebipi, cstIpisai, EnviaBalanca, TipoFracionamento,"
               " NomenclaturaMercosul, codfornec, observacao FROM cadprod ORDER BY codprod")}
        << QStringList{QStringLiteral(
               "1||0||0|0.00|0.0000|0.0000|0.000|0.000||0.00|1899-12-30 00:00:00|S||||||0|0|0.0000|||0.00|||||NULL|NULL\n"
               "2|AÇÚCAR MASCAVO ÀÉÎÕÜ ção ñ – “ÚNICO” ½|0|Ç|0|0.00|0.0000|0.0000|0.000|0.000|ÇÃO|0.00|"
               "1899-12-30 00:00:00|S|||ñandú|ÁÉÍ|ÓÚÂÊÔÃÕ|0|0|0.0000|çã||0.00||||pão-açaí|NULL|NULL")} << QList<int>() << QString();
    // The NULL-code row is the one without a key. '01012100' arrives with both texts empty, and
    // the accented row arrives as written.
    QTest::newRow("NULLs and accents, NCM") << Table::NCM << QString()
        << QStringLiteral("DELETE FROM u_cadmercosul; INSERT INTO u_cadmercosul VALUES (NULL, NULL, NULL),"
                          " ('01012100', NULL, NULL), ('09012100', 'Café torrado, não descafeinado – AÇÚCAR ÀÉÎÕÜ', 'ÇÃÕ');")
        // The row without a code has no key to page by: not copied, like a code of 0.
        << QStringList{QStringLiteral("SELECT CodNCM, NomeNCM, CEST FROM u_cadmercosul ORDER BY CodNCM")}
        << QStringList{QStringLiteral("01012100||\n09012100|Café torrado, não descafeinado – AÇÚCAR ÀÉÎÕÜ|ÇÃÕ")} << QList<int>() << QString();
    // Employee 1 has only its key, so its text columns arrive empty and codtabelaprecotablet
    // arrives as 0. dtadmissao reads NULL on the register for both rows, even the one the central
    // dates 2020-01-02.
    QTest::newRow("NULLs and accents, employees") << Table::Funcionario << QString()
        << QStringLiteral("DELETE FROM cadfunc; INSERT INTO cadfunc (codfunc) VALUES (1);"
                          "INSERT INTO cadfunc VALUES (2, 'joão.açaí@loja.com.br', 'JOÃO DA CONCEIÇÃO ÀÉÎÕÜ',"
                          " 'CAIXA ÚNICA', 'sênhaç', 3, 'Ç', '2020-01-02');")
        << QStringList{QStringLiteral("SELECT codfunc, email, nome, funcao, Senhavendedor, codtabelaprecotablet, ativo,"
                                      " dtadmissao FROM cadfunc ORDER BY codfunc")}
        << QStringList{QStringLiteral("1|||||0||NULL\n"
                                      "2|joão.açaí@loja.com.br|JOÃO DA CONCEIÇÃO ÀÉÎÕÜ|CAIXA ÚNICA|sênhaç|3|Ç|NULL")} << QList<int>() << QString();
    // Users with only keys get empty texts and 0 in codcaixa and codfunc, and the NULL profile
    // name arrives empty.
    QTest::newRow("NULLs and accents, users and profiles") << Table::Usuario << QString()
        << QStringLiteral("DELETE FROM cadusuario; DELETE FROM cadperfil;"
                          "INSERT INTO cadusuario (codusur) VALUES (1); INSERT INTO cadperfil (codperfil) VALUES (1);"
                          "INSERT INTO cadusuario VALUES (2, 'josé', 'GERÊNCIA ÀÉ', 'señha', 'AÇOUGUE', 'Ã', 1, 2, 'Ç');"
                          "INSERT INTO cadperfil VALUES (2, 'GERÊNCIA ÀÉÎÕÜ');")
        << QStringList{QStringLiteral("SELECT codusur, login, perfil, senha, depto, status, codcaixa, codfunc, liberapreco"
                                      " FROM cadusuario ORDER BY codusur"),
                       QStringLiteral("SELECT codperfil, perfil FROM cadperfil ORDER BY codperfil")}
        << QStringList{QStringLiteral("1||||||0|0|\n2|josé|GERÊNCIA ÀÉ|señha|AÇOUGUE|Ã|1|2|Ç"),
                       QStringLiteral("1|\n2|GERÊNCIA ÀÉÎÕÜ")} << QList<int>() << QString();
    // Code 2's saldoatual reads 10.50 on the register, its saldoinicial, though the central row
    // holds 0. Code 1's NULLs give 0.00, 0 or an empty text, by column kind.
    QTest::newRow("NULLs and accents, payment methods") << Table::FormaPGTO << QString()
        << QStringLiteral("DELETE FROM cadmoeda; INSERT INTO cadmoeda (codmoeda) VALUES (1);"
                          "INSERT INTO cadmoeda VALUES (2, 'CARTÃO DE DÉBITO ÀÉÎÕÜ ç', 1.5, 30, 1, 10.5, 0, 'Ç', 1, 0.5,"
                          " 341, 'Ã', 'É', 1.00, 'ELO ÇÃO', 1.25, 0.5);")
        << QStringList{QStringLiteral("SELECT codmoeda, moeda, txadministrativa, prazo, parcela, saldoinicial, saldoatual,"
                                      " tipo, codfornec, txfixa, codbanco, CartDebito, enviatablet, VlMin, Bandeira,"
                                      " perccomiss, percdesconto FROM cadmoeda ORDER BY codmoeda")}
        << QStringList{QStringLiteral("1||0.00|0|0|0.00|0.00||0|0.00|0|||0.00||0.00|0.00\n"
                                      "2|CARTÃO DE DÉBITO ÀÉÎÕÜ ç|1.50|30|1|10.50|10.50|Ç|1|0.50|341|Ã|É|1.00|ELO ÇÃO|"
                                      "1.25|0.50")} << QList<int>() << QString();

    // One column of one copy: its type at the central and at the register (empty: as the store
    // has it), a value, and what the register holds for that value and for a NULL.
    const auto column = [](const char *name, Table copy, const QString &table, const char *key, const char *field,
                           const char *centralType, const char *registerType, const char *value,
                           const char *expected, const char *expectedNull) {
        // The central's table is emptied and, when centralType is given, the column is retyped and
        // made nullable. The two rows are key '1' with the value and key '2' with NULL.
        QString centralSql = QStringLiteral("DELETE FROM %1;").arg(table);
        if (*centralType)
            centralSql += QStringLiteral("ALTER TABLE %1 MODIFY %2 %3 NULL;").arg(table, QLatin1String(field),
                                                                                   QLatin1String(centralType));
        // The key goes in quoted, which works for numeric and text key columns alike; value is raw
        // SQL, so text values carry their own quotes.
        centralSql += QStringLiteral("INSERT INTO %1 (%2, %3) VALUES ('1', %4), ('2', NULL);")
                          .arg(table, QLatin1String(key), QLatin1String(field), QString::fromUtf8(value));
        // Only when registerType is given is the register's table emptied and its column retyped;
        // otherwise the register keeps the store's column and rows.
        const QString registerChange = *registerType ? QStringLiteral("DELETE FROM %1; ALTER TABLE %1 MODIFY %2 %3 NULL;")
                                                           .arg(table, QLatin1String(field), QLatin1String(registerType))
                                                     : QString();
        QTest::newRow(name) << copy << registerChange << centralSql
                            << QStringList{QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                                               .arg(QLatin1String(key), QLatin1String(field), table)}
                            << QStringList{QStringLiteral("1|%1\n2|%2").arg(QString::fromUtf8(expected),
                                                                            QString::fromUtf8(expectedNull))}
                            << QList<int>() << QString();
    };
    const QString ncm = QStringLiteral("u_cadmercosul");
    // CEST is text on both sides: '1700100' arrives as it is, and NULL arrives empty.
    column("NCM: text into text", Table::NCM, ncm, "CodNCM", "CEST", "", "", "'1700100'", "1700100", "");
    // DECIMAL 2.50 going into the register's text CEST becomes '2,5': a comma replaces the point
    // and the trailing zero is dropped.
    column("NCM: fraction into text", Table::NCM, ncm, "CodNCM", "CEST", "DECIMAL(9,2)", "", "2.5", "2,5", "");
    // Both sides are DECIMAL(9,2): the number arrives unchanged, and NULL becomes 0.00.
    column("NCM: fraction into number", Table::NCM, ncm, "CodNCM", "CEST",
           "DECIMAL(9,2)", "DECIMAL(9,2)", "2.5", "2.50", "0.00");

    const QString func = QStringLiteral("cadfunc");
    column("employees: text into text", Table::Funcionario, func, "codfunc", "email",
           "", "", "'ana@loja.com.br'", "ana@loja.com.br", "");
    // codtabelaprecotablet keeps the store's numeric type on both sides: 7 travels unchanged, and
    // NULL gives 0.
    column("employees: number into number", Table::Funcionario, func, "codfunc", "codtabelaprecotablet",
           "", "", "7", "7", "0");
    column("employees: fraction into text", Table::Funcionario, func, "codfunc", "codtabelaprecotablet",
           "DECIMAL(8,2)", "VARCHAR(20)", "2.5", "2,5", "");
    column("employees: fraction into number", Table::Funcionario, func, "codfunc", "codtabelaprecotablet",
           "DECIMAL(8,2)", "DECIMAL(8,2)", "2.5", "2.50", "0.00");

    const QString users = QStringLiteral("cadusuario");
    column("users: text into text", Table::Usuario, users, "codusur", "senha", "", "", "'e10adc39'", "e10adc39", "");
    column("users: number into number", Table::Usuario, users, "codusur", "codcaixa", "", "", "12", "12", "0");
    column("users: fraction into text", Table::Usuario, users, "codusur", "codcaixa",
           "DECIMAL(8,2)", "VARCHAR(20)", "2.5", "2,5", "");
    column("users: fraction into number", Table::Usuario, users, "codusur", "codcaixa",
           "DECIMAL(8,2)", "DECIMAL(8,2)", "2.5", "2.50", "0.00");

    const QString pay = QStringLiteral("cadmoeda");
    column("payment: text into text", Table::FormaPGTO, pay, "codmoeda", "Bandeira", "", "", "'ELO'", "ELO", "");
    column("payment: whole number into number", Table::FormaPGTO, pay, "codmoeda", "prazo", "", "", "30", "30", "0");
    column("payment: fraction into number", Table::FormaPGTO, pay, "codmoeda", "txadministrativa",
           "", "", "2.5", "2.50", "0.00");
    column("payment: fraction into text", Table::FormaPGTO, pay, "codmoeda", "txadministrativa",
           "", "VARCHAR(12)", "2.5", "2,5", "");
    // 1000.00 going into text becomes '1000', with the zero fraction dropped altogether.
    column("payment: whole decimal into text", Table::FormaPGTO, pay, "codmoeda", "saldoinicial",
           "", "VARCHAR(20)", "1000.00", "1000", "");
    // A DOUBLE 0.1 going into text gives '0,1'; going into a DOUBLE column it stays 0.1, and NULL
    // becomes a plain 0.
    column("payment: floating point into text", Table::FormaPGTO, pay, "codmoeda", "perccomiss",
           "DOUBLE", "VARCHAR(20)", "0.1", "0,1", "");
    column("payment: floating point into number", Table::FormaPGTO, pay, "codmoeda", "perccomiss",
           "DOUBLE", "DOUBLE", "0.1", "0.1", "0");
    // Bandeira is retyped DATE on both sides: the date travels unchanged, and NULL becomes
    // 1899-12-30, as in other date columns.
    column("payment: date into date", Table::FormaPGTO, pay, "codmoeda", "Bandeira",
           "DATE", "DATE", "'2024-02-29'", "2024-02-29", "1899-12-30");
    // A date going into a text column is written day/month/year with slashes, so 2024-02-29
    // becomes 29/02/2024, and NULL arrives empty.
    column("payment: date into text", Table::FormaPGTO, pay, "codmoeda", "Bandeira",
           "DATE", "VARCHAR(20)", "'2024-02-29'", "29/02/2024", "");
}

void CopiesTest::valueForms()
{
    QFETCH(Table, copy);
    QFETCH(QString, registerChange);
    QFETCH(QString, centralSql);
    QFETCH(QStringList, registerSql);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, bar);
    QFETCH(QString, lastLabel);
    // The register is changed first, then the central; a failing statement on either one stops the
    // row.
    if (!registerChange.isEmpty())
        QVERIFY(!TestDb::run(reg1(), registerChange).isNull());
    QVERIFY(!TestDb::run(central(), centralSql).isNull());

    Outcome out;
    runUpdate(out, reg1(), {copy});
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("information")});
    // Each statement's rows are joined by newlines into one text, so an expected text covers every
    // row, in the ORDER BY order.
    for (qsizetype i = 0; i < registerSql.size(); ++i)
        QCOMPARE(joined(TestDb::rows(reg1(), registerSql[i])).join(QLatin1Char('\n')), expected[i]);
    if (!bar.isEmpty()) {
        QCOMPARE(out.progress.maxima.last(), bar[0]);
        QCOMPARE(out.progress.gauge().value, bar[1]);
    }
    // A null lastLabel skips the check, while an empty but non-null one would demand an empty
    // label.
    if (!lastLabel.isNull())
        QCOMPARE(out.progress.labels.last(), lastLabel);
}

void CopiesTest::integerColumns_data()
{
    // The columns read as 32-bit integers: a NULL gives 0, values up to the type's edges travel,
    // a value beyond them stops the copy.
    QTest::addColumn<Table>("copy");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("labelColumn");
    QTest::addColumn<QString>("centralType");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // empty: the copy fails

    // The key is made a nullable INT at the central and left NULL; the register holds 0 for it.
    QTest::newRow("users: NULL codusur") << Table::Usuario << "cadusuario" << "codusur" << "login" << "INT"
                                         << "NULL" << "0";
    QTest::newRow("profiles: NULL codperfil") << Table::Usuario << "cadperfil" << "codperfil" << "perfil" << "INT"
                                              << "NULL" << "0";
    QTest::newRow("payment: NULL codmoeda") << Table::FormaPGTO << "cadmoeda" << "codmoeda" << "moeda" << "INT"
                                            << "NULL" << "0";
    // -2147483648, the lowest 32-bit value, travels unchanged from a BIGINT column.
    QTest::newRow("payment: lowest 32-bit codmoeda") << Table::FormaPGTO << "cadmoeda" << "codmoeda" << "moeda"
                                                     << "BIGINT" << "-2147483648" << "-2147483648";
    // A text column holding '17' is read as the number 17.
    QTest::newRow("payment: codmoeda in a text column") << Table::FormaPGTO << "cadmoeda" << "codmoeda" << "moeda"
                                                        << "VARCHAR(12)" << "'17'" << "17";
    // 3000000000 is above 2147483647, so the copy stops and the register table stays as it was.
    QTest::newRow("payment: codmoeda beyond 32 bits") << Table::FormaPGTO << "cadmoeda" << "codmoeda" << "moeda"
                                                      << "BIGINT" << "3000000000" << "";
    // 'A1' is no number, so this copy stops as well.
    QTest::newRow("payment: codmoeda that is no number") << Table::FormaPGTO << "cadmoeda" << "codmoeda"
                                                         << "moeda" << "VARCHAR(12)" << "'A1'" << "";
}

void CopiesTest::integerColumns()
{
    QFETCH(Table, copy);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, labelColumn);
    QFETCH(QString, centralType);
    QFETCH(QString, value);
    QFETCH(QString, expected);

    // The primary key is dropped first, because a primary-key column can't hold NULL. The column
    // then takes the row's type, and a single row with 'ÚNICO' in labelColumn is planted.
    TestDb::run(central(), QStringLiteral("DELETE FROM %1; ALTER TABLE %1 DROP PRIMARY KEY, MODIFY %2 %3 NULL;"
                                          "INSERT INTO %1 (%2, %4) VALUES (%5, 'ÚNICO');")
                               .arg(table, column, centralType, labelColumn, value));
    // The users copy replaces both of its tables together, so both are fingerprinted even when
    // only one holds the bad value.
    const QStringList tables = copy == Table::Usuario ? QStringList{"cadusuario", "cadperfil"} : QStringList{table};
    const QStringList before = fingerprints(reg1(), tables);
    Outcome out;
    runUpdate(out, reg1(), {copy});
    if (expected.isEmpty()) {
        QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
        QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
        // The report must name the table that holds the bad value.
        QVERIFY2(out.dialogs.shown().first().text.contains(table), qPrintable(out.dialogs.shown().first().text));
        QCOMPARE(fingerprints(reg1(), tables), before);
        return;
    }
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    // The register table holds only that row, e.g. '0|ÚNICO' for a NULL key.
    QCOMPARE(joined(TestDb::rows(reg1(), QStringLiteral("SELECT %1, %2 FROM %3").arg(column, labelColumn, table))),
             QStringList{expected + QStringLiteral("|ÚNICO")});
}

// ---------------------------------------------------------------------------------------------
// Failures

void CopiesTest::profilesFailureKeepsBothTables_data()
{
    QTest::addColumn<QString>("centralChange");
    QTest::addColumn<QString>("mentioned");
    // Renaming the column leaves the central's profiles without codperfil, so reading them fails.
    QTest::newRow("central profiles without codperfil")
        << QStringLiteral("ALTER TABLE cadperfil CHANGE codperfil idperfil INT;") << QStringLiteral("codperfil");
    // The users are written before the profile that the register's key refuses.
    QTest::newRow("a profile the register refuses")
        << QStringLiteral("ALTER TABLE cadperfil DROP PRIMARY KEY; INSERT INTO cadperfil VALUES (3, 'DE NOVO');")
        << QStringLiteral("Entrada '3' duplicada");
}

void CopiesTest::profilesFailureKeepsBothTables()
{
    QFETCH(QString, centralChange);
    QFETCH(QString, mentioned);
    plantUsers(40, 3);
    TestDb::run(central(), centralChange);
    const QStringList before = fingerprints(reg1(), {"cadusuario", "cadperfil"});
    Outcome out;
    // Payment methods are ticked after the users, to show the run stops at the failed copy.
    runUpdate(out, reg1(), {Table::Usuario, Table::FormaPGTO});

    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const RecordingDialogs::Shown report = out.dialogs.shown().first();
    // The report carries the program's caption; below, it must name cadperfil and the cause, and
    // end with a full stop.
    QCOMPARE(report.caption, QStringLiteral("Varelo"));
    QVERIFY2(report.text.contains(QStringLiteral("cadperfil")) && report.text.contains(mentioned)
                 && report.text.endsWith(QLatin1Char('.')),
             qPrintable(report.text));
    // The 40 users were written before the profile failed, yet both tables match their
    // fingerprints: the pair is replaced together or not at all.
    QCOMPARE(fingerprints(reg1(), {"cadusuario", "cadperfil"}), before);
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT login FROM cadusuario WHERE codusur = 90")),
             QStringLiteral("antigo"));
    // The payment methods after it never ran.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT moeda FROM cadmoeda WHERE codmoeda = 90")),
             QStringLiteral("MOEDA ANTIGA"));
}

void CopiesTest::missingColumn_data()
{
    QTest::addColumn<Table>("copy");
    QTest::addColumn<QString>("host"); // where the column is missing
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("failing"); // the table the report names (or, when copied, the empty one)
    QTest::addColumn<QString>("column");
    QTest::addColumn<QStringList>("tables"); // the register tables that must stay as they were
    QTest::addColumn<bool>("fails");

    // The register tables each copy replaces; users and profiles go as a pair.
    const QStringList ncm{"u_cadmercosul"}, func{"cadfunc"}, pair{"cadusuario", "cadperfil"}, pay{"cadmoeda"};
    QTest::newRow("NCM: central without NomeNCM") << Table::NCM << central()
        << "ALTER TABLE u_cadmercosul DROP COLUMN NomeNCM" << "u_cadmercosul" << "NomeNCM" << ncm << true;
    QTest::newRow("NCM: central without CEST") << Table::NCM << central()
        << "ALTER TABLE u_cadmercosul DROP COLUMN CEST" << "u_cadmercosul" << "CEST" << ncm << true;
    // Renaming CodNCM removes the paging key, and the report must still name CodNCM.
    QTest::newRow("NCM: central without CodNCM") << Table::NCM << central()
        << "ALTER TABLE u_cadmercosul CHANGE CodNCM Codigo VARCHAR(10)" << "u_cadmercosul" << "CodNCM" << ncm << true;
    QTest::newRow("employees: central without Senhavendedor") << Table::Funcionario << central()
        << "ALTER TABLE cadfunc DROP COLUMN Senhavendedor" << "cadfunc" << "Senhavendedor" << func << true;
    // Here it is the register that lacks the column. The report must still name the register's
    // host, as it must for every failing row.
    QTest::newRow("employees: register without ativo") << Table::Funcionario << reg1()
        << "ALTER TABLE cadfunc DROP COLUMN ativo" << "cadfunc" << "ativo" << func << true;
    QTest::newRow("users: central without liberapreco") << Table::Usuario << central()
        << "ALTER TABLE cadusuario DROP COLUMN liberapreco" << "cadusuario" << "liberapreco" << pair << true;
    QTest::newRow("profiles: central without perfil") << Table::Usuario << central()
        << "ALTER TABLE cadperfil DROP COLUMN perfil" << "cadperfil" << "perfil" << pair << true;
    QTest::newRow("payment: central without saldoinicial") << Table::FormaPGTO << central()
        << "ALTER TABLE cadmoeda DROP COLUMN saldoinicial" << "cadmoeda" << "saldoinicial" << pay << true;
    QTest::newRow("payment: central without percdesconto") << Table::FormaPGTO << central()
        << "ALTER TABLE cadmoeda DROP COLUMN percdesconto" << "cadmoeda" << "percdesconto" << pay << true;
    QTest::newRow("payment: register without saldoatual") << Table::FormaPGTO << reg1()
        << "ALTER TABLE cadmoeda DROP COLUMN saldoatual" << "cadmoeda" << "saldoatual" << pay << true;
    // Nothing is read from a field of an empty table, so nothing can be missing.
    QTest::newRow("employees: empty central table without funcao") << Table::Funcionario << central()
        << "DELETE FROM cadfunc; ALTER TABLE cadfunc DROP COLUMN funcao" << "cadfunc" << "funcao" << func << false;
    QTest::newRow("payment: empty central table without VlMin") << Table::FormaPGTO << central()
        << "DELETE FROM cadmoeda; ALTER TABLE cadmoeda DROP COLUMN VlMin" << "cadmoeda" << "VlMin" << pay << false;
}

void CopiesTest::missingColumn()
{
    QFETCH(Table, copy);
    QFETCH(QString, host);
    QFETCH(QString, change);
    QFETCH(QString, failing);
    QFETCH(QString, column);
    QFETCH(QStringList, tables);
    QFETCH(bool, fails);
    // The change runs on the row's host, central or reg1, before the fingerprint is taken, so a
    // register that lost a column is fingerprinted in its changed form.
    TestDb::run(host, change);
    const QStringList before = fingerprints(reg1(), tables);
    Outcome out;
    runUpdate(out, reg1(), {copy});

    if (!fails) {
        QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
        QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("information")});
        // The register table is emptied to match the empty central table, its own row 90 included.
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(failing)), QStringLiteral("0"));
        return;
    }
    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const RecordingDialogs::Shown report = out.dialogs.shown().first();
    QCOMPARE(report.caption, QStringLiteral("Varelo"));
    // The report names the table, the column and reg1, even when the column is missing on the
    // central.
    QVERIFY2(report.text.contains(failing) && report.text.contains(column) && report.text.contains(reg1()),
             qPrintable(report.text));
    QCOMPARE(fingerprints(reg1(), tables), before);
}

// ---------------------------------------------------------------------------------------------
// The full update

void CopiesTest::fullUpdateEveryBoxTicked()
{
    // The sample store, a real-sized catalogue, NCM codes over two pages and rows with NULLs.
    QVERIFY(TestDb::generateCatalogue(central(), 2500));
    // Added to the 2500 generated products: a product with only its key, and one keyed 0. Also
    // 1200 NCM codes from 85000001 with every third CEST NULL, a code '0', a second row of
    // 85000600 with another CEST, and one key-only row in each other table.
    TestDb::run(central(), QStringLiteral(
        "INSERT INTO cadprod (codprod, revenda) VALUES (900001, 'S');"
        "INSERT INTO cadprod (codprod, descricao, revenda) VALUES (0, 'CHAVE ZERO', 'S');"
        "INSERT INTO u_cadmercosul (CodNCM, NomeNCM, CEST) SELECT 85000000 + seq, CONCAT('NCM ', seq),"
        " IF(seq % 3 = 0, NULL, LPAD(seq, 7, '0')) FROM seq_1_to_1200;"
        "INSERT INTO u_cadmercosul VALUES ('0', 'CHAVE ZERO', NULL), ('85000600', 'MESMO CÓDIGO', '0000001');"
        "INSERT INTO cadfunc (codfunc) VALUES (5);"
        "INSERT INTO cadusuario (codusur) VALUES (5);"
        "INSERT INTO cadperfil (codperfil) VALUES (4);"
        "INSERT INTO cadmoeda (codmoeda) VALUES (6);"));
    // Kept to show that the full update leaves the register's NCM definition alone.
    const QString registerNcm = definition(reg1(), QStringLiteral("u_cadmercosul"));
    Outcome out;
    // Every copy at once, in the order of kAllTables.
    runUpdate(out, reg1(), {kAllTables.begin(), kAllTables.end()});

    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    // Every table is reported done, in that same order.
    QCOMPARE(out.report.tables, QList<Table>(kAllTables.begin(), kAllTables.end()));
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("information")});
    // The success message names the register host.
    QCOMPARE(out.dialogs.shown().first().text, QStringLiteral("CAIXA %1 atualizado com sucesso").arg(reg1()));
    // Each of the six register tables must hold more than one row and match the central.
    for (const QString &table : kRegisterTables) {
        QVERIFY2(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt() > 1,
                 qPrintable(table));
        QCOMPARE(copyDifference(reg1(), {table}), QString());
    }
    // 1211 = 1200 planted codes + the second 85000600 row + 10 further codes at the central; the
    // '0' code stays out.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")), QStringLiteral("1211"));
    QCOMPARE(definition(reg1(), QStringLiteral("u_cadmercosul")), registerNcm);
    QCOMPARE(centralKeyColumns(), 1);
    // The other register was not touched.
    QCOMPARE(TestDb::scalar(reg2(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("30"));
    QCOMPARE(out.progress.label(), QString());
}

void CopiesTest::ncmFailureInFullUpdate_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("mentioned");
    // Strict mode refuses to turn the code into the numeric key.
    QTest::newRow("a code that is no number")
        << QStringLiteral("INSERT INTO u_cadmercosul VALUES ('ABC', 'LETRAS', NULL);")
        << QStringLiteral("u_cadmercosul");
    QTest::newRow("central without NomeNCM")
        << QStringLiteral("ALTER TABLE u_cadmercosul DROP COLUMN NomeNCM;") << QStringLiteral("NomeNCM");
}

void CopiesTest::ncmFailureInFullUpdate()
{
    QFETCH(QString, change);
    QFETCH(QString, mentioned);
    // 1200 generated products, so the products copy that runs ahead of NCM has real work to finish
    // first.
    QVERIFY(TestDb::generateCatalogue(central(), 1200));
    TestDb::run(central(), change);
    // The tables whose copies come after products.
    const QStringList later{"u_cadmercosul", "cadfunc", "cadusuario", "cadperfil", "cadmoeda"};
    const QStringList before = fingerprints(reg1(), later);
    Outcome out;
    runUpdate(out, reg1(), {kAllTables.begin(), kAllTables.end()});

    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    // Only products are reported done; the run stopped at NCM.
    QCOMPARE(out.report.tables, QList<Table>{Table::Produtos});
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const QString text = out.dialogs.shown().first().text;
    QVERIFY2(text.contains(QStringLiteral("u_cadmercosul")) && text.contains(mentioned), qPrintable(text));
    // The products copied before the failure stay copied.
    QCOMPARE(copyDifference(reg1(), {QStringLiteral("cadprod")}), QString());
    // NCM and every table after it are unchanged on the register.
    QCOMPARE(fingerprints(reg1(), later), before);
}

// Runs the tests under a QCoreApplication, with no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(CopiesTest)
#include "tst_copies.moc"
