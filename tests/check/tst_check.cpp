// The read-only check against real servers: right after a full update it must find every table
// equal, whatever kinds the register's columns have, and it must find and name each kind of
// difference; it writes nothing anywhere, the central's NCM key included.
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

namespace {

QString central() { return TestDb::centralHost(); }
QString reg1() { return TestDb::register1Host(); }
QString reg2() { return TestDb::register2Host(); }

const QSet<update::Table> kEveryTable = {update::Table::Produtos, update::Table::NCM, update::Table::Funcionario,
                                         update::Table::Usuario, update::Table::FormaPGTO};

mysql::ConnectionParams params(const QString &host)
{
    return update::registerParams(host, UpdateFixture::testSettings());
}

// The check of one register, every table, through the core.
std::vector<update::TableCheck> checkRegister(const QString &host)
{
    mysql::Connection centralConnection;
    centralConnection.open(update::centralParams({central(), TestDb::rootPassword()}, UpdateFixture::testSettings()));
    mysql::Connection target;
    target.open(params(host));
    update::Checker checker(centralConnection);
    return checker.check(target, {update::kAllTables.begin(), update::kAllTables.end()});
}

QString describe(const std::vector<update::TableCheck> &checks)
{
    QString text;
    for (const update::TableCheck &c : checks)
        text += QString::fromStdString(c.table) + QStringLiteral(": ") + c.summary() + QLatin1Char('\n');
    return text;
}

const update::TableCheck *find(const std::vector<update::TableCheck> &checks, const QString &table)
{
    for (const update::TableCheck &c : checks)
        if (QString::fromStdString(c.table) == table)
            return &c;
    return nullptr;
}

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
    if (fourByte)
        TestDb::run(central(), QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda) VALUES "
                                              "(900005, 'CAFÉ ☕ 😀 ESPECIAL', 'S');"));
}

} // namespace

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
    void writesNothing();
};

void CheckTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(VARELO_BINARY_DIR "/varelo")).isExecutable(), "build the varelo target first");
}

void CheckTest::init()
{
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
    QVERIFY(TestDb::generateCatalogue(central(), 3000));
}

void CheckTest::equalRightAfterFullUpdate_data()
{
    QTest::addColumn<QString>("registerSchema"); // run on the register before the update
    QTest::addColumn<bool>("fourByte");
    QTest::addColumn<QString>("centralSchema");  // run on the central before the update

    QTest::newRow("same kinds as the central") << QString() << true << QString();
    QTest::newRow("numbers and dates into text columns")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit VARCHAR(30), MODIFY pcompra VARCHAR(30), "
                          "MODIFY qtestoque TEXT, MODIFY codsecao VARCHAR(12), MODIFY CFOPVenda VARCHAR(12), "
                          "MODIFY dtcadastro VARCHAR(30), MODIFY codprod VARCHAR(12) NOT NULL, "
                          "MODIFY custocont VARCHAR(30), MODIFY percdebipi CHAR(12);"
                          "ALTER TABLE cadmoeda MODIFY txadministrativa VARCHAR(20), MODIFY saldoatual VARCHAR(20), "
                          "MODIFY perccomiss CHAR(10), MODIFY codmoeda VARCHAR(10) NOT NULL;"
                          "ALTER TABLE cadfunc MODIFY codfunc VARCHAR(10) NOT NULL, MODIFY codtabelaprecotablet TEXT;"
                          "ALTER TABLE cadusuario MODIFY codcaixa VARCHAR(5);")
        << true << QString();
    QTest::newRow("fractions into DECIMAL columns of fewer places")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit DECIMAL(14,1), MODIFY pcompra DECIMAL(12,2), "
                          "MODIFY pcusto DECIMAL(12,0), MODIFY qtestoque DECIMAL(14,1), MODIFY custocont DECIMAL(16,3);"
                          "ALTER TABLE cadmoeda MODIFY txadministrativa DECIMAL(7,1), MODIFY perccomiss DECIMAL(5,1);")
        << true << QString();
    QTest::newRow("dates with a time of day, text into numbers")
        << QStringLiteral("ALTER TABLE cadprod MODIFY dtcadastro DATE, MODIFY CEST BIGINT, MODIFY ean13 DECIMAL(16,0), "
                          "MODIFY codsecao DOUBLE;"
                          "ALTER TABLE cadfunc MODIFY codfunc BIGINT NOT NULL;")
        << true << QString();
    QTest::newRow("latin1 register tables")
        << QStringLiteral("ALTER TABLE cadprod CONVERT TO CHARACTER SET latin1;"
                          "ALTER TABLE u_cadmercosul CONVERT TO CHARACTER SET latin1;"
                          "ALTER TABLE cadfunc CONVERT TO CHARACTER SET latin1;"
                          "ALTER TABLE cadusuario CONVERT TO CHARACTER SET latin1;"
                          "ALTER TABLE cadmoeda CONVERT TO CHARACTER SET latin1;")
        << false << QString();
    QTest::newRow("central prices as floating point")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit VARCHAR(30), MODIFY pcusto DECIMAL(12,1);"
                          "ALTER TABLE cadmoeda MODIFY txadministrativa VARCHAR(20);")
        << true
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit DOUBLE, MODIFY pcompra DOUBLE, MODIFY pcusto DOUBLE;"
                          "ALTER TABLE cadmoeda MODIFY txadministrativa DOUBLE, MODIFY VlMin FLOAT;");
}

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
    UpdateFixture::runUpdate(outcome, reg1(), kEveryTable);
    QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));

    const std::vector<update::TableCheck> checks = checkRegister(reg1());
    QCOMPARE(checks.size(), std::size_t(6));
    for (const update::TableCheck &c : checks) {
        QVERIFY2(c.equal(), qPrintable(describe(checks)));
        QVERIFY2(c.expectedRows > 0 && c.expectedRows == c.registerRows, qPrintable(describe(checks)));
    }
}

void CheckTest::findsAndNamesEachDifference_data()
{
    QTest::addColumn<QString>("registerSchema");
    QTest::addColumn<QString>("fault");      // run on the register after the update
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("differing");  // keys named, comma-separated
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("extra");

    const QString textColumns = QStringLiteral("ALTER TABLE cadprod MODIFY punit VARCHAR(30);");
    QTest::newRow("one changed value") << QString() << QStringLiteral("UPDATE cadprod SET punit = punit + 0.01 WHERE codprod = 1234")
                                       << QStringLiteral("cadprod") << QStringLiteral("1234") << QString() << QString();
    QTest::newRow("one changed value in a text column")
        << textColumns << QStringLiteral("UPDATE cadprod SET punit = CONCAT(punit, ' ') WHERE codprod = 17")
        << QStringLiteral("cadprod") << QStringLiteral("17") << QString() << QString();
    QTest::newRow("one deleted row") << QString() << QStringLiteral("DELETE FROM cadprod WHERE codprod = 2999")
                                     << QStringLiteral("cadprod") << QString() << QStringLiteral("2999") << QString();
    QTest::newRow("one stray row") << QString()
                                   << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (5000000, 'X')")
                                   << QStringLiteral("cadprod") << QString() << QString() << QStringLiteral("5000000");
    QTest::newRow("a product not for resale")
        << QString() << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (10, 'FORA DA REVENDA')")
        << QStringLiteral("cadprod") << QString() << QString() << QStringLiteral("10");
    QTest::newRow("a changed user") << QString() << QStringLiteral("UPDATE cadusuario SET login = 'outro' WHERE codusur = 2")
                                    << QStringLiteral("cadusuario") << QStringLiteral("2") << QString() << QString();
    QTest::newRow("a deleted NCM code") << QString() << QStringLiteral("DELETE FROM u_cadmercosul WHERE CodNCM = '09012100'")
                                        << QStringLiteral("u_cadmercosul") << QString() << QStringLiteral("9012100")
                                        << QString();
    QTest::newRow("a stray payment method") << QString()
                                            << QStringLiteral("INSERT INTO cadmoeda (codmoeda, moeda) VALUES (77, 'X')")
                                            << QStringLiteral("cadmoeda") << QString() << QString()
                                            << QStringLiteral("77");
}

void CheckTest::findsAndNamesEachDifference()
{
    QFETCH(QString, registerSchema);
    QFETCH(QString, fault);
    QFETCH(QString, table);
    QFETCH(QString, differing);
    QFETCH(QString, missing);
    QFETCH(QString, extra);
    if (!registerSchema.isEmpty())
        TestDb::run(reg1(), registerSchema);
    UpdateFixture::Outcome outcome;
    UpdateFixture::runUpdate(outcome, reg1(), kEveryTable);
    QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    TestDb::run(reg1(), fault);

    const std::vector<update::TableCheck> checks = checkRegister(reg1());
    for (const update::TableCheck &c : checks) {
        if (QString::fromStdString(c.table) != table) {
            QVERIFY2(c.equal(), qPrintable(describe(checks)));
            continue;
        }
        QVERIFY2(c.checked && !c.equal(), qPrintable(describe(checks)));
        QCOMPARE(keys(c.differingKeys).join(QLatin1Char(',')), differing);
        QCOMPARE(keys(c.missingKeys).join(QLatin1Char(',')), missing);
        QCOMPARE(keys(c.extraKeys).join(QLatin1Char(',')), extra);
        QCOMPARE(c.differing + c.missing + c.extra, 1LL);
    }
    QVERIFY(find(checks, table));
}

void CheckTest::commandLine()
{
    QTemporaryDir config;
    ProgramRun::writeConfig(config.path());
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero) VALUES "
                                          "('%1', 'A', 1), ('%2', 'A', 2), ('127.0.0.99', 'I', 3);")
                               .arg(reg1(), reg2()));
    for (const QString &host : {reg1(), reg2()}) {
        UpdateFixture::Outcome outcome;
        UpdateFixture::runUpdate(outcome, host, kEveryTable);
        QVERIFY2(outcome.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(outcome.report.error));
    }
    TestDb::run(central(), QStringLiteral("DELETE FROM varelo_historico WHERE operacao = 'verificacao'"));
    const QStringList base = {QStringLiteral("--config"), config.path()};

    // Registers switched off (Status I) are left out; the others are equal.
    ProgramRun::Run run = ProgramRun::varelo(base + QStringList{"check", "--all", "--status", "A"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    QVERIFY2(!run.out.contains(QStringLiteral("127.0.0.99")), qPrintable(run.both()));
    QCOMPARE(run.out.count(QStringLiteral("  igual\n")), 12);

    // One value changed on one register: exit 1, the key named, in JSON too.
    TestDb::run(reg2(), QStringLiteral("UPDATE cadprod SET descricao = 'MUDOU' WHERE codprod = 42"));
    run = ProgramRun::varelo(base + QStringList{"check", "--all", "--status", "a", "--json", "--tables", "produtos"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    const QJsonObject document = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(document.value(QStringLiteral("ok")).toBool(true), false);
    const QJsonArray registers = document.value(QStringLiteral("caixas")).toArray();
    QCOMPARE(registers.size(), 2);
    for (const QJsonValue &value : registers) {
        const QJsonObject r = value.toObject();
        const QJsonObject products = r.value(QStringLiteral("tabelas")).toArray().first().toObject();
        if (r.value(QStringLiteral("caixa")).toString() == reg2()) {
            QCOMPARE(r.value(QStringLiteral("resultado")).toString(), QStringLiteral("diferente"));
            QCOMPARE(products.value(QStringLiteral("chaves_diferentes")).toArray(), QJsonArray{QStringLiteral("42")});
        } else {
            QCOMPARE(r.value(QStringLiteral("resultado")).toString(), QStringLiteral("igual"));
        }
    }

    // A register that cannot be reached fails the check; a usage mistake is exit 2.
    run = ProgramRun::varelo(base + QStringList{"check", "127.0.0.99"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QVERIFY2(run.out.contains(QStringLiteral("Não foi possível verificar esse caixa")), qPrintable(run.both()));
    for (const QStringList &wrong : {QStringList{"check"}, QStringList{"check", "--all", reg1()},
                                     QStringList{"check", reg1(), "--status", "A"},
                                     QStringList{"check", "--all", "--quick"}}) {
        run = ProgramRun::varelo(base + wrong);
        QVERIFY2(run.exitCode == 2, qPrintable(wrong.join(' ') + QLatin1Char('\n') + run.both()));
    }

    // Each register's check is in the history.
    const auto rows = TestDb::rows(central(), QStringLiteral(
        "SELECT caixa, resultado FROM varelo_historico WHERE operacao = 'verificacao' ORDER BY id"));
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.value(3), (QStringList{reg2(), QStringLiteral("diferente")}));
    QCOMPARE(rows.value(4), (QStringList{QStringLiteral("127.0.0.99"), QStringLiteral("falha")}));
}

void CheckTest::writesNothing()
{
    // A central whose NCM table never had its numeric key, registers that differ from it.
    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (1, 'VELHO')"));
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status) VALUES ('%1', 'A'), ('%2', 'A');")
                               .arg(reg1(), reg2()));
    QTemporaryDir config;
    ProgramRun::writeConfig(config.path());
    QStringList before;
    for (const QString &host : {central(), reg1(), reg2()})
        before << ProgramRun::fingerprint(host);
    const ProgramRun::Run run = ProgramRun::varelo({"--config", config.path(), "check", "--all"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QVERIFY2(run.out.contains(QStringLiteral("linhas faltando")), qPrintable(run.both()));
    QStringList after;
    for (const QString &host : {central(), reg1(), reg2()})
        after << ProgramRun::fingerprint(host);
    QCOMPARE(after, before);
    QVERIFY(!before.first().contains(QStringLiteral("CodNCMInt")));
}

QTEST_GUILESS_MAIN(CheckTest)
#include "tst_check.moc"
