// The read-only check against real servers: right after a full update it must find every table
// equal, whatever kinds the register's columns have, and it must find and name each kind of
// difference; it writes nothing anywhere, the central's NCM key included.
#include "support/CheckFixture.h"
#include "support/ProgramRun.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"

#include "update/Check.h"
#include "update/UpdateRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

using CheckFixture::checkRegister;
using CheckFixture::describe;

QString central() { return TestDb::centralHost(); }
QString reg1() { return TestDb::register1Host(); }
QString reg2() { return TestDb::register2Host(); }

// The five table choices given to every runUpdate in these tests, so that each table the check
// compares has first been copied by the update.
const QSet<update::Table> kEveryTable = {update::Table::Produtos, update::Table::NCM, update::Table::Funcionario,
                                         update::Table::Usuario, update::Table::FormaPGTO};

// Walks the checks in order and returns the first whose table name matches, or null when none
// does; the pointer points into the caller's vector and is valid only while that vector lives
// unchanged.
const update::TableCheck *find(const std::vector<update::TableCheck> &checks, const QString &table)
{
    for (const update::TableCheck &c : checks)
        if (QString::fromStdString(c.table) == table)
            return &c;
    return nullptr;
}

// Turns the check's keys into a QStringList in the same order, so a test can join them with commas
// and compare against a data row; an empty list joins to an empty QString, which equals the
// QString() the data rows use for "no keys".
QStringList keys(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &k : list)
        out << QString::fromStdString(k);
    return out;
}

// The central's rows that show each conversion: NULL in every column, accents, 4-byte
// characters, fractions of more places than a register may keep, dates with a time of day,
// a zero date, large and negative numbers.
void plantCentralRows(bool fourByte)
{
    // The empty sql_mode turns off MySQL's strict checks, so the zero date and values with more
    // decimal places than a column keeps are stored rather than refused. All the INSERTs go in one
    // TestDb::run call. Row 900001 and payment method 90 give only the key (and resale flag), so
    // every other column takes its default or NULL.
    TestDb::run(central(), QStringLiteral(
        "SET sql_mode = '';"
        "INSERT INTO cadprod (codprod, revenda) VALUES (900001, 'S');"
        "INSERT INTO cadprod (codprod, descricao, revenda, punit, pcompra, pcusto, qtestoque, dtcadastro, codsecao, "
        "  CFOPVenda, foradelinha, custocont, percdebipi) VALUES "
        "  (900002, 'AÇÚCAR ORGÂNICO «ESPECIAL»', 'S', 1234.56, 0.1255, -3.5, 1.0005, '2024-03-05 17:45:09', -12, "
        "   5102, 'S', 99999999.9999, 12.5),"
        "  (900003, 'PÃO', 'S', 0.05, 2.0000, 0, 0.0015, '2024-02-29 00:00:00', 0, 0, ' ', 0.00005, 0),"
        "  (900004, 'ZERO', 'S', 1, 1, 1, 1, '0000-00-00 00:00:00', 1, 1, NULL, 1, 1);"
        "INSERT INTO u_cadmercosul (CodNCM, NomeNCM, CEST) VALUES ('99999999', NULL, NULL), "
        "  ('85171231', 'Telefones «celulares» ÂÊÎ', '2106400');"
        "INSERT INTO cadfunc (codfunc) VALUES (90);"
        "INSERT INTO cadusuario (codusur) VALUES (90);"
        "INSERT INTO cadperfil (codperfil) VALUES (90);"
        "INSERT INTO cadmoeda (codmoeda) VALUES (90);"
        "INSERT INTO cadmoeda (codmoeda, moeda, txadministrativa, saldoinicial, VlMin, perccomiss) VALUES "
        "  (91, 'CARTÃO DÉBITO', 2.75, 1500.5, 0.01, 3.333);"));
    // The product with 4-byte characters is planted only when the data row's fourByte is true;
    // rows that pass false get every other conversion row without it.
    if (fourByte)
        TestDb::run(central(), QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda) VALUES "
                                              "(900005, 'CAFÉ ☕ 😀 ESPECIAL', 'S');"));
}

} // namespace

// Each slot runs against three live servers, the central and two registers. init() resets all
// three before every test function and every data row, so no test depends on what an earlier one
// left behind.
class CheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void equalRightAfterFullUpdate_data();
    void equalRightAfterFullUpdate();
    void findsAndNamesEachDifference_data();
    void findsAndNamesEachDifference();
    void commandLine();
    void registerQueryKilledMidCheck();
    void columnThatCannotBeCompared();
    void writesNothing();
};

// The command-line tests start the built program as a separate process, so the run stops here with
// a hint when it has not been built.
void CheckTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(VARELO_BINARY_DIR "/varelo")).isExecutable(), "build the varelo target first");
}

// Every schema is reset and the central's catalogue regenerated before each test; the keys that
// findsAndNamesEachDifference touches (17, 1233, 1234, 1235, 2999) are expected to be among the
// generated rows.
void CheckTest::init()
{
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
    QVERIFY(TestDb::generateCatalogue(central(), 3000));
}

void CheckTest::equalRightAfterFullUpdate_data()
{
    // registerSchema and centralSchema hold SQL, run only when not empty; fourByte says whether
    // plantCentralRows adds its 4-byte product.
    QTest::addColumn<QString>("registerSchema"); // run on the register before the update
    QTest::addColumn<bool>("fourByte");
    QTest::addColumn<QString>("centralSchema");  // run on the central before the update

    // One row for each column kind CheckFixture describes, named after the kind.
    for (const CheckFixture::Kind &kind : CheckFixture::columnKinds())
        QTest::newRow(kind.name) << kind.registerSchema << kind.fourByte << kind.centralSchema;
    // Keys kept as text, beside values kept as text.
    QTest::newRow("product keys kept as text")
        << QStringLiteral("ALTER TABLE cadprod MODIFY codprod VARCHAR(12) NOT NULL, MODIFY punit VARCHAR(30), "
                          "MODIFY dtcadastro VARCHAR(30);")
        << true << QString();
    // The register's columns become FLOAT, DOUBLE(12,2), ENUM, SET, ZEROFILL, unsigned and binary
    // types, while the central gets lower-case ENUM and SET values and prices such as 12345.67 and
    // 2.675. The register may store these rounded or in another case, and the test still expects
    // every table equal.
    QTest::newRow("floats, ENUM and SET, ZEROFILL, unsigned and binary strings")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit FLOAT, MODIFY pcusto DOUBLE(12,2), MODIFY und ENUM('', 'UN', 'KG', 'L', 'CX'), "
                          "MODIFY EnviaTablet SET('S', 'N'), MODIFY CFOPVenda INT(6) ZEROFILL, MODIFY ean13 BINARY(14), "
                          "MODIFY codprod BIGINT UNSIGNED NOT NULL, MODIFY descricao VARBINARY(200);"
                          "ALTER TABLE cadmoeda MODIFY codmoeda INT(4) ZEROFILL NOT NULL, MODIFY txadministrativa FLOAT, "
                          "MODIFY tipo ENUM('', 'C', 'D', 'P', 'V'), MODIFY moeda VARBINARY(60), MODIFY prazo INT UNSIGNED ZEROFILL;"
                          "ALTER TABLE cadusuario MODIFY codusur BIGINT UNSIGNED NOT NULL, "
                          "MODIFY login VARCHAR(30) COLLATE utf8mb4_general_ci;"
                          "ALTER TABLE cadfunc MODIFY ativo ENUM('', 'S', 'N'), MODIFY nome BINARY(60);")
        << true
        << QStringLiteral("UPDATE cadprod SET und = LOWER(und), EnviaTablet = LOWER(EnviaTablet);"
                          "UPDATE cadprod SET punit = 12345.67, pcusto = 2.675 WHERE codprod = 1234;"
                          "UPDATE cadmoeda SET tipo = LOWER(tipo), txadministrativa = 12345.67 WHERE codmoeda = 2;"
                          "UPDATE cadfunc SET ativo = LOWER(ativo);");
}

// The central is planted and changed, and the register's schema altered, all before the update, so
// the copy goes into the altered columns and the check then compares what the copy left.
void CheckTest::equalRightAfterFullUpdate()
{
    QFETCH(QString, registerSchema);
    QFETCH(bool, fourByte);
    QFETCH(QString, centralSchema);
    plantCentralRows(fourByte);
    if (!centralSchema.isEmpty())
        TestDb::run(central(), centralSchema);
    if (!registerSchema.isEmpty())
        TestDb::run(reg1(), registerSchema);

    UpdateFixture::Outcome outcome;
    // runUpdate fills outcome; report.error is shown when the update did not succeed.
    UpdateFixture::runUpdate(outcome, reg1(), kEveryTable);
    QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));

    const std::vector<update::TableCheck> checks = checkRegister(reg1());
    // Six checks are expected here, one per table. Each must be equal and must have found rows:
    // requiring expectedRows > 0 keeps a check that saw two empty tables from passing as equal.
    QCOMPARE(checks.size(), std::size_t(6));
    for (const update::TableCheck &c : checks) {
        QVERIFY2(c.equal(), qPrintable(describe(checks)));
        QVERIFY2(c.expectedRows > 0 && c.expectedRows == c.registerRows, qPrintable(describe(checks)));
    }
}

void CheckTest::findsAndNamesEachDifference_data()
{
    // Each row's fault breaks exactly one key of one table on the register after a full update;
    // differing, missing and extra name that key in the list it must show up in, the other two
    // being empty.
    QTest::addColumn<QString>("registerSchema");
    QTest::addColumn<QString>("centralBefore"); // run on the central before the update
    QTest::addColumn<QString>("fault");      // run on the register after the update
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("differing");  // keys named, comma-separated
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("extra");

    // With punit as VARCHAR on the register, the fault below appends one space, a change only a
    // comparison of the exact text can see.
    const QString textColumns = QStringLiteral("ALTER TABLE cadprod MODIFY punit VARCHAR(30);");
    // Adding 0.01 to key 1234's price must put that key under differing in cadprod.
    QTest::newRow("one changed value") << QString() << QString() << QStringLiteral("UPDATE cadprod SET punit = punit + 0.01 WHERE codprod = 1234")
                                       << QStringLiteral("cadprod") << QStringLiteral("1234") << QString() << QString();
    QTest::newRow("one changed value in a text column")
        << textColumns << QString() << QStringLiteral("UPDATE cadprod SET punit = CONCAT(punit, ' ') WHERE codprod = 17")
        << QStringLiteral("cadprod") << QStringLiteral("17") << QString() << QString();
    // Deleting key 2999 on the register must report it as missing.
    QTest::newRow("one deleted row") << QString() << QString() << QStringLiteral("DELETE FROM cadprod WHERE codprod = 2999")
                                     << QStringLiteral("cadprod") << QString() << QStringLiteral("2999") << QString();
    // A row the central does not have must be reported as extra.
    QTest::newRow("one stray row") << QString() << QString()
                                   << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (5000000, 'X')")
                                   << QStringLiteral("cadprod") << QString() << QString() << QStringLiteral("5000000");
    // The register gains key 10 with no resale flag set; the check must report it as extra, a row
    // the copy would not have put there.
    QTest::newRow("a product not for resale")
        << QString() << QString() << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (10, 'FORA DA REVENDA')")
        << QStringLiteral("cadprod") << QString() << QString() << QStringLiteral("10");
    // A changed login on user 2 must show as a differing key in cadusuario.
    QTest::newRow("a changed user") << QString() << QString() << QStringLiteral("UPDATE cadusuario SET login = 'outro' WHERE codusur = 2")
                                    << QStringLiteral("cadusuario") << QStringLiteral("2") << QString() << QString();
    // The NCM code is deleted as '09012100' but expected as "9012100": the check names this key
    // without its leading zero.
    QTest::newRow("a deleted NCM code") << QString() << QString() << QStringLiteral("DELETE FROM u_cadmercosul WHERE CodNCM = '09012100'")
                                        << QStringLiteral("u_cadmercosul") << QString() << QStringLiteral("9012100")
                                        << QString();
    // A payment method added only on the register must be reported as extra in cadmoeda.
    QTest::newRow("a stray payment method") << QString() << QString()
                                            << QStringLiteral("INSERT INTO cadmoeda (codmoeda, moeda) VALUES (77, 'X')")
                                            << QStringLiteral("cadmoeda") << QString() << QString()
                                            << QStringLiteral("77");
    // A cent on a price of 10,000 or more, past a FLOAT's six digits of text.
    QTest::newRow("a cent on a FLOAT price")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit FLOAT;")
        << QStringLiteral("UPDATE cadprod SET punit = 12345.67 WHERE codprod = 1234;")
        << QStringLiteral("UPDATE cadprod SET punit = 12345.68 WHERE codprod = 1234")
        << QStringLiteral("cadprod") << QStringLiteral("1234") << QString() << QString();
    // Columns the copy does not fill: a copy leaves their defaults, byte for byte.
    QTest::newRow("an unfilled column with a look-alike of its default")
        << QStringLiteral("ALTER TABLE cadprod ADD obs VARCHAR(10) NOT NULL DEFAULT 'N' COLLATE utf8mb4_general_ci;")
        << QString() << QStringLiteral("UPDATE cadprod SET obs = 'n' WHERE codprod = 17")
        << QStringLiteral("cadprod") << QStringLiteral("17") << QString() << QString();
    // Both added columns are nullable, so after the copy they hold NULL on the register; giving
    // key 3 values of its own there must make that row differ.
    QTest::newRow("a price of the register's own in an unfilled column")
        << QStringLiteral("ALTER TABLE cadmoeda ADD pvenda2 FLOAT NULL, ADD obs VARCHAR(10) NULL;") << QString()
        << QStringLiteral("UPDATE cadmoeda SET pvenda2 = 1.23, obs = 'x' WHERE codmoeda = 3")
        << QStringLiteral("cadmoeda") << QStringLiteral("3") << QString() << QString();
    // What a careless join of the values would read as the same row.
    QTest::newRow("a value holding the separator beside a NULL")
        << QString() << QString()
        << QStringLiteral("UPDATE cadprod SET descricao = CONCAT(descricao, CHAR(31), codsecao), codsecao = NULL WHERE codprod = 1234")
        << QStringLiteral("cadprod") << QStringLiteral("1234") << QString() << QString();
    // Before the update key 1233 has ean13 '78901' and cst 'A' CHAR(31) 'B'; the fault makes it
    // '78901' CHAR(31) 'A' and 'B'. Joined with CHAR(31) both rows read 78901, A, B in a row, so
    // the check must keep column boundaries to see the change.
    QTest::newRow("a value's tail moved into the next column")
        << QString() << QStringLiteral("UPDATE cadprod SET ean13 = '78901', cst = CONCAT('A', CHAR(31), 'B') WHERE codprod = 1233;")
        << QStringLiteral("UPDATE cadprod SET ean13 = CONCAT('78901', CHAR(31), 'A'), cst = 'B' WHERE codprod = 1233")
        << QStringLiteral("cadprod") << QStringLiteral("1233") << QString() << QString();
    // With an unsigned BIGINT key, the stray key 18446744073709551615 (2^64 − 1) does not fit a
    // signed 64-bit integer, and the check must still name it in full.
    QTest::newRow("a stray key past 2^63")
        << QStringLiteral("ALTER TABLE cadprod MODIFY codprod BIGINT UNSIGNED NOT NULL;") << QString()
        << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (18446744073709551615, 'FIM')")
        << QStringLiteral("cadprod") << QString() << QString() << QStringLiteral("18446744073709551615");
    // Under utf8mb4_bin 'un' and 'UN' are separate ENUM members; setting 'un' on key 1235 must be
    // a difference, though the two read alike when case is ignored.
    QTest::newRow("an ENUM member of another case")
        << QStringLiteral("ALTER TABLE cadprod MODIFY und ENUM('', 'UN', 'KG', 'L', 'CX', 'un') COLLATE utf8mb4_bin;")
        << QString() << QStringLiteral("UPDATE cadprod SET und = 'un' WHERE codprod = 1235")
        << QStringLiteral("cadprod") << QStringLiteral("1235") << QString() << QString();
}

void CheckTest::findsAndNamesEachDifference()
{
    QFETCH(QString, registerSchema);
    QFETCH(QString, centralBefore);
    QFETCH(QString, fault);
    QFETCH(QString, table);
    QFETCH(QString, differing);
    QFETCH(QString, missing);
    QFETCH(QString, extra);
    if (!registerSchema.isEmpty())
        TestDb::run(reg1(), registerSchema);
    if (!centralBefore.isEmpty())
        TestDb::run(central(), centralBefore);
    UpdateFixture::Outcome outcome;
    UpdateFixture::runUpdate(outcome, reg1(), kEveryTable);
    QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    // The fault is applied only after the update, so the copy cannot overwrite it.
    TestDb::run(reg1(), fault);

    const std::vector<update::TableCheck> checks = checkRegister(reg1());
    // Every table other than the faulty one must still be equal; the faulty one must have been
    // checked, not equal, and name exactly the expected keys.
    for (const update::TableCheck &c : checks) {
        if (QString::fromStdString(c.table) != table) {
            QVERIFY2(c.equal(), qPrintable(describe(checks)));
            continue;
        }
        QVERIFY2(c.checked && !c.equal(), qPrintable(describe(checks)));
        QCOMPARE(keys(c.differingKeys).join(QLatin1Char(',')), differing);
        QCOMPARE(keys(c.missingKeys).join(QLatin1Char(',')), missing);
        QCOMPARE(keys(c.extraKeys).join(QLatin1Char(',')), extra);
        // One fault means one key in all: differing, missing and extra together must count 1.
        QCOMPARE(c.differing + c.missing + c.extra, 1LL);
    }
    // Without this, a check list that left the named table out would pass the loop above without
    // testing it.
    QVERIFY(find(checks, table));

    // An update leaves the table equal again.
    UpdateFixture::runUpdate(outcome, reg1(), kEveryTable);
    QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    // A second full update must repair the fault, so every table is equal again, showing the
    // difference came from the fault and not from the check itself.
    const std::vector<update::TableCheck> after = checkRegister(reg1());
    for (const update::TableCheck &c : after)
        QVERIFY2(c.equal(), qPrintable(describe(after)));
}

void CheckTest::commandLine()
{
    // The program reads its settings from this folder; it is removed when the test ends.
    QTemporaryDir config;
    ProgramRun::writeConfig(config.path());
    // Two active registers and one switched-off address that no server answers on.
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero) VALUES "
                                          "('%1', 'A', 1), ('%2', 'A', 2), ('127.0.0.99', 'I', 3);")
                               .arg(reg1(), reg2()));
    // Both registers get a full update first, so any difference the check finds later comes from
    // this test.
    for (const QString &host : {reg1(), reg2()}) {
        UpdateFixture::Outcome outcome;
        UpdateFixture::runUpdate(outcome, host, kEveryTable);
        QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    }
    // Earlier check records are cleared so the history count below sees only this test's runs.
    TestDb::run(central(), QStringLiteral("DELETE FROM varelo_historico WHERE operacao = 'verificacao'"));
    const QStringList base = {QStringLiteral("--config"), config.path()};

    // Registers switched off (Status I) are left out; the others are equal.
    ProgramRun::Run run = ProgramRun::varelo(base + QStringList{"check", "--all", "--status", "A"});
    // Exit 0 means every checked register was equal.
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    QVERIFY2(!run.out.contains(QStringLiteral("127.0.0.99")), qPrintable(run.both()));
    // Twelve equal lines, which matches six tables on each of the two active registers.
    QCOMPARE(run.out.count(QStringLiteral("  igual\n")), 12);

    // One value changed on one register: exit 1, the key named, in JSON too.
    TestDb::run(reg2(), QStringLiteral("UPDATE cadprod SET descricao = 'MUDOU' WHERE codprod = 42"));
    // The status is given in lower case and still selects the 'A' registers; only the products are
    // checked, and the result is written as JSON.
    run = ProgramRun::varelo(base + QStringList{"check", "--all", "--status", "a", "--json", "--tables", "produtos"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    const QJsonObject document = QJsonDocument::fromJson(run.out.toUtf8()).object();
    // toBool(true) makes an absent "ok" read as true, so the comparison fails unless the program
    // wrote false itself.
    QCOMPARE(document.value(QStringLiteral("ok")).toBool(true), false);
    const QJsonArray registers = document.value(QStringLiteral("caixas")).toArray();
    QCOMPARE(registers.size(), 2);
    for (const QJsonValue &value : registers) {
        const QJsonObject r = value.toObject();
        // Only produtos was asked for, so the first entry of tabelas is the products table.
        const QJsonObject products = r.value(QStringLiteral("tabelas")).toArray().first().toObject();
        if (r.value(QStringLiteral("caixa")).toString() == reg2()) {
            QCOMPARE(r.value(QStringLiteral("resultado")).toString(), QStringLiteral("diferente"));
            QCOMPARE(products.value(QStringLiteral("chaves_diferentes")).toArray(), QJsonArray{QStringLiteral("42")});
        } else {
            QCOMPARE(r.value(QStringLiteral("resultado")).toString(), QStringLiteral("igual"));
        }
    }

    // A register that cannot be reached fails the check.
    run = ProgramRun::varelo(base + QStringList{"check", "127.0.0.99"});
    // An address the check cannot reach makes the run fail, with exit 1.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QVERIFY2(run.out.contains(QStringLiteral("Não foi possível verificar esse caixa")), qPrintable(run.both()));

    // Each register's check is in the history.
    const auto rows = TestDb::rows(central(), QStringLiteral(
        "SELECT caixa, resultado FROM varelo_historico WHERE operacao = 'verificacao' ORDER BY id"));
    // Five records: two from the first run, two from the JSON run, one from the run on the
    // unreachable address; ordered by id, the fourth is reg2's difference and the fifth the
    // failure.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.value(3), (QStringList{reg2(), QStringLiteral("diferente")}));
    QCOMPARE(rows.value(4), (QStringList{QStringLiteral("127.0.0.99"), QStringLiteral("falha")}));
}

void CheckTest::registerQueryKilledMidCheck()
{
    QTemporaryDir config;
    ProgramRun::writeConfig(config.path());
    // Two active registers, both checked in this test.
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1), ('%2', 'A', 2);")
                               .arg(reg1(), reg2()));
    for (const QString &host : {reg1(), reg2()}) {
        UpdateFixture::Outcome outcome;
        UpdateFixture::runUpdate(outcome, host, kEveryTable);
        QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    }
    // Enough products on the first register that its checksums take a while to compute.
    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda) "
                                       "SELECT 1000000 + seq, REPEAT('X', 100), 'S' FROM seq_1_to_300000"));

    // Someone kills the check's query on the first register as soon as it runs.
    std::atomic_bool finished{false};
    // killed tells the test that the killer thread found and killed a query; finished stops the
    // thread if the program ends before that happens.
    std::atomic_bool killed{false};
    // The thread watches the first register over a connection of its own, polling the process list
    // every 2 ms for a query containing crc32( and killing the first it sees.
    std::thread killer([&] {
        mysql::Connection watcher;
        watcher.open(update::registerParams(reg1(), UpdateFixture::testSettings()));
        while (!finished && !killed) {
            // The watcher's own query contains the text crc32( in its LIKE pattern, so excluding
            // connection_id() keeps it from finding and killing itself.
            mysql::Result r = watcher.query("select id from information_schema.processlist where info like '%crc32(%'"
                                            " and id <> connection_id()");
            if (r.next()) {
                // KILL QUERY ends only the running statement; the program's connection stays open,
                // so it can go on to its other tables.
                watcher.exec("kill query " + std::string(r.value(0)));
                killed = true;
            } else {
                QThread::msleep(2);
            }
        }
    });
    // The program runs to its end here; only then is the thread told to stop and joined.
    const ProgramRun::Run run = ProgramRun::varelo({"--config", config.path(), "check", "--json", reg1(), reg2()});
    finished = true;
    killer.join();
    // If no crc32( query was ever seen, the test learns nothing about a killed query, so it fails
    // here.
    QVERIFY(killed);
    // The run goes on: the first register failed on its products, the second is checked.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    const QJsonArray registers =
        QJsonDocument::fromJson(run.out.toUtf8()).object().value(QStringLiteral("caixas")).toArray();
    QCOMPARE(registers.size(), 2);
    const QJsonObject first = registers.at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("caixa")).toString(), reg1());
    QCOMPARE(first.value(QStringLiteral("resultado")).toString(), QStringLiteral("falha"));
    const QJsonArray tables = first.value(QStringLiteral("tabelas")).toArray();
    // The first register still reports all six tables: cadprod first, failed with a message, and
    // the other five equal, so one failed query does not end the register's other checks.
    QCOMPARE(tables.size(), 6);
    QCOMPARE(tables.at(0).toObject().value(QStringLiteral("tabela")).toString(), QStringLiteral("cadprod"));
    QCOMPARE(tables.at(0).toObject().value(QStringLiteral("resultado")).toString(), QStringLiteral("falha"));
    QVERIFY2(!tables.at(0).toObject().value(QStringLiteral("mensagem")).toString().isEmpty(), qPrintable(run.both()));
    for (qsizetype i = 1; i < tables.size(); ++i)
        QCOMPARE(tables.at(i).toObject().value(QStringLiteral("resultado")).toString(), QStringLiteral("igual"));
    // The second register is checked in full after the first one's failure.
    QCOMPARE(registers.at(1).toObject().value(QStringLiteral("resultado")).toString(), QStringLiteral("igual"));
    // The two newest records, newest first: reg2's check was recorded after reg1's.
    const auto rows = TestDb::rows(central(), QStringLiteral(
        "SELECT caixa, resultado FROM varelo_historico WHERE operacao = 'verificacao' ORDER BY id DESC LIMIT 2"));
    QCOMPARE(rows.value(1), (QStringList{reg1(), QStringLiteral("falha")}));
    QCOMPARE(rows.value(0), (QStringList{reg2(), QStringLiteral("igual")}));
}

void CheckTest::columnThatCannotBeCompared()
{
    // A BIT column takes the copy's text, but what it stores cannot be told from the central.
    TestDb::run(reg1(), QStringLiteral("ALTER TABLE cadprod MODIFY foradelinha BIT(8);"));
    UpdateFixture::Outcome outcome;
    UpdateFixture::runUpdate(outcome, reg1(), kEveryTable);
    QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    const std::vector<update::TableCheck> checks = checkRegister(reg1());
    const update::TableCheck *products = find(checks, QStringLiteral("cadprod"));
    QVERIFY(products);
    // An unchecked table never counts as equal, so a column that cannot be compared fails the
    // check.
    QVERIFY(!products->checked && !products->equal());
    // The summary names the column, the table and the column's type.
    QCOMPARE(products->summary(), QStringLiteral("não foi possível verificar: a coluna foradelinha da tabela cadprod do "
                                                 "caixa é do tipo bit, que não se compara com exatidão"));
}

void CheckTest::writesNothing()
{
    // A central whose NCM table never had its numeric key, registers that differ from it.
    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (1, 'VELHO')"));
    // No update runs in this test, so the registers still differ from the central when the check
    // starts.
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status) VALUES ('%1', 'A'), ('%2', 'A');")
                               .arg(reg1(), reg2()));
    QTemporaryDir config;
    ProgramRun::writeConfig(config.path());
    // A fingerprint of each of the three servers is taken before and after the check; they must
    // match exactly.
    QStringList before;
    for (const QString &host : {central(), reg1(), reg2()})
        before << ProgramRun::fingerprint(host);
    const ProgramRun::Run run = ProgramRun::varelo({"--config", config.path(), "check", "--all"});
    // Exit 1: the registers differ from the central.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QVERIFY2(run.out.contains(QStringLiteral("linhas faltando")), qPrintable(run.both()));
    QStringList after;
    for (const QString &host : {central(), reg1(), reg2()})
        after << ProgramRun::fingerprint(host);
    QCOMPARE(after, before);
    // The central's fingerprint had no CodNCMInt at the start, so the equal fingerprints also show
    // the check did not add it.
    QVERIFY(!before.first().contains(QStringLiteral("CodNCMInt")));
}

// The test runs with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(CheckTest)
#include "tst_check.moc"
