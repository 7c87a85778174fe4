// The update of one register against real servers: the product copy's pages and columns, the
// command's flows and refusals, and what a failure part-way leaves on the register.
#include "support/Recording.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "TestConfig.h"

#include "update/UpdateRunner.h"

#include <QProcess>
#include <QSet>
#include <QTest>

using namespace startup;

using namespace update;
using namespace UpdateFixture;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;

namespace {

// Plants n products on the central server starting at key firstKey. twoUpdatesInARow passes (7,
// 50) and then expects the register to hold exactly keys 50 to 56, with nothing left from the
// first ten.
void plantProducts(int n, int firstKey = 1)
{
    TestDb::plantProducts(n, firstKey);
}

} // namespace

// QtTest runs each private slot as a test function and calls init() before each one. A slot ending
// in _data feeds rows to the slot of the same name, which reads them with QFETCH.
class UpdateTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test: each of the three servers gets a fresh schema, and any failure
    // stops the whole run.
    void initTestCase();
    void init();


    void fullUpdateWithBoxesClear_data();
    void fullUpdateWithBoxesClear();
    void quickUpdate();
    void unreachableRegister();
    void connectionErrorsInPortuguese_data();
    void connectionErrorsInPortuguese();
    void boxTickedDuringProductCopy();
    void twoUpdatesInARow();

    void refusals_data();
    void refusals();

    void severalRegistersReadTheCentralOnce();
};

// Resets the central server and both registers once; a host that cannot be reset fails the run
// before any update is tried.
void UpdateTest::initTestCase()
{
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
}

// Puts the servers back to the same starting catalogue before every test. The counts below rely on
// it: the register's cadperfil holds three rows until a copy brings the central's added row 9 and
// makes it four.
void UpdateTest::init()
{
    QVERIFY(TestDb::resetWithOldCatalogue());
}

// Each row is a choice of boxes that leaves nothing to copy for that kind of update. The box
// column is the box the warning must name. A full update with no box ticked asks for FORMA DE
// PAGAMENTO. A quick update only ever copies products, so it asks for PRODUTOS even with the four
// other boxes ticked.
void UpdateTest::fullUpdateWithBoxesClear_data()
{
    QTest::addColumn<bool>("quick");
    QTest::addColumn<QList<Table>>("ticked");
    QTest::addColumn<QString>("box"); // the box the message asks for

    QTest::newRow("full update, every box clear") << false << QList<Table>{} << "FORMA DE PAGAMENTO";
    QTest::newRow("quick update, every box clear") << true << QList<Table>{} << "PRODUTOS";
    QTest::newRow("quick update, all but PRODUTOS ticked")
        << true << QList<Table>{Table::NCM, Table::Funcionario, Table::Usuario, Table::FormaPGTO} << "PRODUTOS";
}

void UpdateTest::fullUpdateWithBoxesClear()
{
    // Nothing would be copied: refused before any connection, never told as a success.
    QFETCH(bool, quick);
    QFETCH(QList<Table>, ticked);
    QFETCH(QString, box);
    plantProducts(5);
    TestDb::run(central(), QStringLiteral("INSERT INTO cadperfil VALUES (9, 'NOVO');"));
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod")) + fingerprint(reg1(), QStringLiteral("cadperfil"));
    // Reads the server's global Connections counter from the first row's second field (the Value
    // column). The query needs a connection of its own, so every call raises the counter by one.
    const auto connections = [] {
        return TestDb::rows(reg1(), QStringLiteral("SHOW GLOBAL STATUS LIKE 'Connections'")).value(0).value(1).toLongLong();
    };
    Outcome out;
    // A label that is already there shows that a refusal leaves the progress label untouched;
    // unreachableRegister checks that a connection failure clears it instead.
    out.progress.setLabel(QStringLiteral("resto"));
    const long long connectionsBefore = connections();
    // The ticked list becomes the set of boxes that runUpdate expects.
    runUpdate(out, reg1(), {ticked.begin(), ticked.end()}, quick);
    // Only the reading of the counter itself reached the register.
    QCOMPARE(connections(), connectionsBefore + 1);
    QCOMPARE(out.report.outcome, UpdateOutcome::Refused);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("warning")});
    QCOMPARE(out.dialogs.shown().first().caption, QStringLiteral("Atenção"));
    QVERIFY2(out.dialogs.shown().first().text.contains(box), qPrintable(out.dialogs.shown().first().text));
    QCOMPARE(out.report.tables, QList<Table>());
    QCOMPARE(out.progress.label(), QStringLiteral("resto"));
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")) + fingerprint(reg1(), QStringLiteral("cadperfil")), before);
}

// Every box is ticked, and the central gains a fourth cadperfil row. The register's cadperfil
// still having three rows proves that the quick update copies nothing but products.
void UpdateTest::quickUpdate()
{
    plantProducts(3);
    TestDb::run(central(), QStringLiteral("INSERT INTO cadperfil VALUES (9, 'NOVO');"));
    Outcome out;
    runUpdate(out, reg1(), {kAllTables.begin(), kAllTables.end()}, true);
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    QVERIFY(out.dialogs.shown().isEmpty());
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("3"));
    // Only the products, whatever else is ticked.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("3"));
}

// Nothing is expected to answer at 127.0.0.99. The operator sees a plain message naming the
// address, then an error caption Atenção that names the register. The progress label ends up empty
// and reg1's products are untouched.
void UpdateTest::unreachableRegister()
{
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    Outcome out;
    out.progress.setLabel(QStringLiteral("resto"));
    runUpdate(out, QStringLiteral("127.0.0.99"), {Table::Produtos});
    QCOMPARE(out.report.outcome, UpdateOutcome::ConnectionFailed);
    const auto shown = out.dialogs.shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].kind, QStringLiteral("plain"));
    QVERIFY2(shown[0].text.contains(QStringLiteral("127.0.0.99")), qPrintable(shown[0].text));
    QCOMPARE(shown[1].kind, QStringLiteral("error"));
    QCOMPARE(shown[1].caption, QStringLiteral("Atenção"));
    QCOMPARE(shown[1].text, QStringLiteral("Não foi possível atualizar esse caixa (127.0.0.99)"));
    QCOMPARE(out.progress.label(), QString());
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
}

// onChange runs on every progress change. Once the label begins with PRODUTO, the Usuario box gets
// ticked. The box is added during the product copy, yet the report lists Produtos then Usuario and
// cadperfil reaches four rows, so the boxes are read again after the products and not fixed when
// the update starts.
void UpdateTest::boxTickedDuringProductCopy()
{
    plantProducts(1500);
    TestDb::run(central(), QStringLiteral("INSERT INTO cadperfil VALUES (9, 'NOVO');"));
    QSet<Table> boxes{Table::Produtos};
    Outcome live;
    live.progress.onChange = [&] {
        if (live.progress.label().startsWith(QStringLiteral("PRODUTO")))
            boxes.insert(Table::Usuario);
    };
    // The predicate captures boxes by reference, so it sees the insertion made from the progress
    // hook.
    live.run(request(reg1()), [&boxes](Table t) { return boxes.contains(t); });
    QCOMPARE(live.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(live.report.tables, (QList<Table>{Table::Produtos, Table::Usuario}));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("4"));
}

// Two updates in a row on the same register. The second must replace the first's products, not add
// to them.
void UpdateTest::twoUpdatesInARow()
{
    plantProducts(10);
    Outcome first;
    runUpdate(first, reg1(), {Table::Produtos});
    plantProducts(7, 50);
    Outcome second;
    runUpdate(second, reg1(), {Table::Produtos});
    QCOMPARE(second.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT GROUP_CONCAT(codprod ORDER BY codprod) FROM cadprod")),
             QStringLiteral("50,51,52,53,54,55,56"));
}

// Empty and blank addresses are refused as having no address. The central's own address is refused
// as well, so the central is never written over from itself.
void UpdateTest::refusals_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QStringLiteral("não tem endereço");
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("não tem endereço");
    QTest::newRow("the central server") << central() << QStringLiteral("próprio servidor central");
}

// After a refusal, the central's cadprod fingerprint and its three cadperfil rows must be as
// before, which shows that nothing was copied onto it.
void UpdateTest::refusals()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    plantProducts(20);
    const QString centralBefore = fingerprint(central(), QStringLiteral("cadprod"));
    Outcome out;
    runUpdate(out, address, {kAllTables.begin(), kAllTables.end()});
    QCOMPARE(out.report.outcome, UpdateOutcome::Refused);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("warning")});
    QVERIFY2(out.dialogs.shown().first().text.contains(message), qPrintable(out.dialogs.shown().first().text));
    QCOMPARE(fingerprint(central(), QStringLiteral("cadprod")), centralBefore);
    QCOMPARE(TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("3"));
}

// Both registers share one read of the central. reg2 narrows descricao to 14 characters, and
// product 2200 gets a 22-character description, so only reg2's product copy fails.
void UpdateTest::severalRegistersReadTheCentralOnce()
{
    plantProducts(2500);
    TestDb::run(central(), QStringLiteral("INSERT INTO cadperfil VALUES (9, 'NOVO');"));
    // The second register refuses one product: it alone fails, and keeps its tables.
    TestDb::run(reg2(), QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(14);"));
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET descricao = 'DESCRIÇÃO LONGA DEMAIS' WHERE codprod = 2200;"));
    const QString before2 = fingerprint(reg2(), QStringLiteral("cadprod"));
    // The general log is switched off while its old entries are truncated, then switched back on
    // with table output. The counts below then cover this run alone.
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0; TRUNCATE mysql.general_log; "
                                          "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;"));

    // Ticks only the products and users boxes, so the run reads cadprod and cadperfil and nothing
    // else.
    const auto productsAndUsers = [](Table t) { return t == Table::Produtos || t == Table::Usuario; };
    // Each register gets its own request and its own recorded dialogs; runSeveral drives the two
    // together.
    FleetRun one(request(reg1()), productsAndUsers), two(request(reg2()), productsAndUsers);
    UpdateFixture::runSeveral({&one, &two});
    // Logging stops here so the checking queries below do not add entries of their own.
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0;"));

    // Three full pages and the empty one, read once for both registers.
    QCOMPARE(TestDb::scalar(central(), QStringLiteral(
                 "SELECT COUNT(*) FROM mysql.general_log WHERE argument LIKE 'select * from cadprod%'")),
             QStringLiteral("4"));
    QCOMPARE(TestDb::scalar(central(), QStringLiteral(
                 "SELECT COUNT(*) FROM mysql.general_log WHERE argument LIKE 'select * from cadperfil%'")),
             QStringLiteral("1"));

    QCOMPARE(one.member.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(one.member.report.tables, (QList<Table>{Table::Produtos, Table::Usuario}));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("2500"));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("4"));
    QCOMPARE(one.dialogs.kinds(), QStringList{QStringLiteral("information")});

    // reg2 fails on the copy and gets a report naming it. Its cadprod fingerprint is unchanged and
    // its cadperfil is not touched, while reg1 finishes with all 2500 products.
    QCOMPARE(two.member.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(two.dialogs.kinds(), QStringList{QStringLiteral("report")});
    QVERIFY2(two.dialogs.shown().first().text.contains(reg2()), qPrintable(two.dialogs.shown().first().text));
    QCOMPARE(fingerprint(reg2(), QStringLiteral("cadprod")), before2);
    // A register whose copy failed goes no further.
    QCOMPARE(TestDb::scalar(reg2(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("3"));
}

// Each row spoils one part of the connection: an address with no server, a host name that does not
// resolve, a wrong password, or a missing database. It also gives the Portuguese words that must
// open the message and the client's own text that must follow them.
void UpdateTest::connectionErrorsInPortuguese_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("setting"); // "password" or "database" set to a wrong value, or ""
    QTest::addColumn<QString>("words");   // the Portuguese words, first
    QTest::addColumn<QString>("original"); // the client's own text, after them

    QTest::newRow("no server at the address") << "127.0.0.99" << ""
        << "Não foi possível conectar ao servidor 127.0.0.99: nenhum servidor de banco de dados respondeu"
        << "Can't connect to server on '127.0.0.99'";
    QTest::newRow("a name that does not resolve") << "caixa-07.loja" << ""
        << "Servidor desconhecido: o nome caixa-07.loja não foi encontrado na rede"
        << "Unknown server host 'caixa-07.loja'";
    QTest::newRow("password refused") << TestDb::register1Host() << "password"
        << "Acesso negado: o servidor 127.0.0.3 recusou o usuário ou a senha" << "Access denied for user 'root'";
    QTest::newRow("no such database") << TestDb::register1Host() << "database"
        << "O servidor 127.0.0.3 não tem o banco de dados pedido" << "Unknown database 'nao_existe'";
}

void UpdateTest::connectionErrorsInPortuguese()
{
    QFETCH(QString, address);
    QFETCH(QString, setting);
    QFETCH(QString, words);
    QFETCH(QString, original);
    Outcome out;
    // Starts from the normal request for the address and changes only the setting the row names,
    // so each row hits a single kind of failure.
    update::UpdateRequest wrong = request(address);
    if (setting == QLatin1String("password"))
        wrong.settings.password = QStringLiteral("errada-4471");
    if (setting == QLatin1String("database"))
        wrong.settings.database = QStringLiteral("nao_existe");
    out.run(wrong, [](Table) { return true; });

    QCOMPARE(out.report.outcome, UpdateOutcome::ConnectionFailed);
    QCOMPARE(out.dialogs.kinds(), (QStringList{QStringLiteral("plain"), QStringLiteral("error")}));
    // The first dialog and the report's error are held to the same rule. Requiring indexOf greater
    // than words.size() means the client's original text comes after the Portuguese words and is
    // not part of them.
    for (const QString &text : {out.dialogs.shown().first().text, out.report.error}) {
        QVERIFY2(text.startsWith(words), qPrintable(text));
        QVERIFY2(text.indexOf(original) > words.size(), qPrintable(text));
    }
    // The last message names the register, whichever row is current by then.
    QCOMPARE(out.dialogs.shown().last().text, QStringLiteral("Não foi possível atualizar esse caixa (%1)").arg(address));
}

// Creates a QCoreApplication without widgets, since the update runs without a window.
QTEST_GUILESS_MAIN(UpdateTest)
#include "tst_update.moc"
