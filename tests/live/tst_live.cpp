// A register is a live database: its point-of-sale program sells while we copy, its own tables
// may point at ours, other registers share the run, and the central keeps changing. Each test
// makes one of these situations for real and checks that nothing is lost on any table of any
// server, and that what is refused is said plainly.
#include "support/Recording.h"
#include "support/ServerProcess.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "support/Waiting.h"
#include "TestConfig.h"

#include "mysql/Connection.h"
#include "update/UpdateRunner.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include <signal.h>

using namespace startup;

using namespace update;
using UpdateFixture::copyDifference;
using UpdateFixture::runSeveral;
using UpdateFixture::fingerprint;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;

namespace {

void plantCatalogue(int n)
{
    TestDb::plantProducts(n);
}

mysql::ConnectionParams paramsOf(const QString &host)
{
    mysql::ConnectionParams p;
    p.host = host.toStdString();
    p.port = unsigned(TestDb::port());
    p.user = "root";
    p.password = TestDb::rootPassword().toStdString();
    p.database = "beleza";
    p.readTimeoutSeconds = 60;
    return p;
}

// The register's point-of-sale program: a sale is a transaction that takes stock off products.
class Sale
{
public:
    explicit Sale(const QString &host, int lockWaitSeconds = 50)
    {
        m_connection.open(paramsOf(host));
        m_connection.exec("set session innodb_lock_wait_timeout = " + std::to_string(lockWaitSeconds));
    }
    void begin() { m_connection.exec("start transaction"); }
    void sell(int product)
    {
        m_connection.exec("update cadprod set qtestoque = qtestoque - 1 where codprod = " + std::to_string(product));
    }
    void commit() { m_connection.exec("commit"); }

private:
    mysql::Connection m_connection;
};

// Sales one after another on a register, each in its own transaction, until stopped: how long
// the longest one waited for a lock, and the first error if one failed.
class Seller
{
public:
    Seller(const QString &host, int lockWaitSeconds)
        : m_thread([this, host, lockWaitSeconds] {
              try {
                  Sale sale(host, lockWaitSeconds);
                  while (m_running.load()) {
                      QElapsedTimer t;
                      t.start();
                      sale.begin();
                      sale.sell(7);
                      sale.commit();
                      longestWait = std::max(longestWait.load(), t.elapsed());
                      ++sales;
                      QThread::msleep(20);
                  }
              } catch (const mysql::Error &e) {
                  error = QString::fromUtf8(e.what());
              }
          })
    {
    }
    ~Seller() { stop(); }
    void stop()
    {
        m_running.store(false);
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic_int sales{0};
    std::atomic<qint64> longestWait{0};
    QString error;

private:
    std::atomic_bool m_running{true};
    std::thread m_thread;
};

// The quick update of one register, as one member of a run, with its operator and progress
// recorded.
struct Member : UpdateFixture::FleetRun
{
    Member(const QString &address, const std::atomic_bool *cancel = nullptr, int readTimeout = 30)
        : FleetRun(request(address, readTimeout), [](Table t) { return t == Table::Produtos; }, cancel)
    {
    }
    static UpdateRequest request(const QString &address, int readTimeout)
    {
        UpdateRequest r = UpdateFixture::request(address, true);
        r.settings.readTimeoutSeconds = readTimeout;
        r.settings.writeTimeoutSeconds = readTimeout;
        return r;
    }
    QString shownText() const
    {
        QStringList texts;
        for (const RecordingDialogs::Shown &s : dialogs.shown())
            texts << s.kind + QLatin1Char(':') + s.text;
        return texts.join(QLatin1Char('\n'));
    }
};

// Every table of every database of a server but the system's, with its rows and checksum: what
// must stay as it was on a register but the tables a copy replaces.
QStringList everyTable(const QString &host, const QStringList &except = {})
{
    QStringList tables;
    for (const QStringList &row : TestDb::rows(host, QStringLiteral(
             "SELECT CONCAT(table_schema, '.', table_name) FROM information_schema.tables WHERE table_type = 'BASE TABLE'"
             " AND table_schema NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys')"
             " ORDER BY 1")))
        if (!except.contains(row.value(0)))
            tables << row.value(0);
    return TestDb::fingerprints(host, tables);
}

// An account that holds only what sql/grants-register.sql gives (and the central's file), and
// so sees no table of the register's other databases.
const QString kLimitedAccount = QStringLiteral("varelo");
const QString kLimitedPassword = QStringLiteral("Vr-Menor-4417");

void createLimitedAccount()
{
    for (const auto &[host, file] : {std::pair{central(), QStringLiteral("sql/grants-central.sql")},
                                     std::pair{reg1(), QStringLiteral("sql/grants-register.sql")}}) {
        TestDb::run(host, QStringLiteral("DROP USER IF EXISTS '%1'@'%'; CREATE USER '%1'@'%' IDENTIFIED BY '%2';")
                              .arg(kLimitedAccount, kLimitedPassword));
        QVERIFY(TestDb::runFile(host, file));
    }
}


} // namespace

class LiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registerSchemas_data();
    void registerSchemas();
    void centralChangesDuringCopy_data();
    void centralChangesDuringCopy();
    void saleOpenOnRegister_data();
    void saleOpenOnRegister();
    void stopEndsEveryWait_data();
    void stopEndsEveryWait();
    void frozenRegisterBesideSellingOne();
    void frozenRegisterHoldsNoTableOfAnother();
    void silentVareloIsRolledBack();
    void addresses_data();
    void addresses();

private:
    QString m_centralIsolation;
    QString m_registerMode;
    QString m_registerLockWait;
};

void LiveTest::initTestCase()
{
    m_centralIsolation = TestDb::scalar(central(), QStringLiteral("SELECT @@GLOBAL.tx_isolation"));
    m_registerMode = TestDb::scalar(reg1(), QStringLiteral("SELECT @@GLOBAL.sql_mode"));
    m_registerLockWait = TestDb::scalar(reg1(), QStringLiteral("SELECT @@GLOBAL.innodb_lock_wait_timeout"));
    QVERIFY(!m_centralIsolation.isEmpty() && !m_registerLockWait.isEmpty());
}

void LiveTest::init()
{
    for (const QString &host : {reg1(), reg2()})
        TestDb::run(host, QStringLiteral("DROP TABLE IF EXISTS itemvenda, log_exclusao; DROP DATABASE IF EXISTS vendas;"));
    QVERIFY(TestDb::resetWithOldCatalogue());
}

void LiveTest::cleanup()
{
    // A database of the register's own that points at its tables would keep the other tests
    // from recreating them.
    for (const QString &host : {reg1(), reg2()})
        TestDb::run(host, QStringLiteral("DROP DATABASE IF EXISTS vendas;"));
    TestDb::run(central(), QStringLiteral("SET GLOBAL tx_isolation = '%1';").arg(m_centralIsolation));
    TestDb::run(reg1(), QStringLiteral("SET GLOBAL sql_mode = '%1'; SET GLOBAL innodb_lock_wait_timeout = %2;")
                            .arg(m_registerMode, m_registerLockWait));
}

// --- what emptying a table may touch, and what a register takes

void LiveTest::registerSchemas_data()
{
    QTest::addColumn<QString>("registerSql");
    QTest::addColumn<QString>("registerMode"); // the register server's sql_mode; empty: its default
    QTest::addColumn<QString>("centralSql");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<QString>("message");      // part of the error report when refused
    QTest::addColumn<QString>("kept");         // what the report says the table holds, when refused
    QTest::addColumn<QString>("check");        // on the register afterwards
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("run");          // "limited": the least-privilege account; "changes": its
                                               // update of the changes after a full one and a new price
    const QString unchanged = QStringLiteral("ficou como estava");
    // The register's sales in a database of their own, pointing at the products.
    const QString sales = QStringLiteral(
        "CREATE DATABASE vendas; CREATE TABLE vendas.itemvenda (id INT PRIMARY KEY, codprod INT,"
        " FOREIGN KEY fk_item_produto (codprod) REFERENCES beleza.cadprod (codprod) ON DELETE %1) ENGINE=InnoDB;"
        " INSERT INTO vendas.itemvenda VALUES (1, 1), (2, 2), (3, 3);");
    // Three pages of products, the last one's last row longer than the register's column.
    const QString lateRow = QStringLiteral(
        "INSERT INTO cadprod (codprod, descricao, revenda) SELECT seq, CONCAT('PRODUTO Nº ', seq), 'S'"
        " FROM seq_6_to_2500; UPDATE cadprod SET descricao = 'PRODUTO COM UMA DESCRIÇÃO LONGA' WHERE codprod = 2500;");
    const QString deleteTrigger = QStringLiteral(
        "CREATE TABLE log_exclusao (codprod INT);"
        " CREATE TRIGGER cadprod_exclusao AFTER DELETE ON cadprod FOR EACH ROW"
        " INSERT INTO log_exclusao VALUES (OLD.codprod);");

    QTest::newRow("sale items point at the products, on delete cascade")
        << QStringLiteral("CREATE TABLE itemvenda (id INT PRIMARY KEY, codprod INT NOT NULL,"
                          " FOREIGN KEY fk_item_produto (codprod) REFERENCES cadprod (codprod) ON DELETE CASCADE)"
                          " ENGINE=InnoDB; INSERT INTO itemvenda VALUES (1, 1), (2, 2), (3, 3);")
        << QString() << QString() << false
        << QStringLiteral("a tabela itemvenda do caixa aponta para a tabela cadprod") << unchanged
        << QStringLiteral("SELECT COUNT(*) FROM itemvenda") << QStringLiteral("3") << QString();
    QTest::newRow("a delete trigger keeps a log")
        << QStringLiteral("CREATE TABLE log_exclusao (codprod INT);"
                          " CREATE TRIGGER cadprod_exclusao AFTER DELETE ON cadprod FOR EACH ROW"
                          " INSERT INTO log_exclusao VALUES (OLD.codprod);")
        << QString() << QString() << true << QString() << QString()
        << QStringLiteral("SELECT COUNT(*) FROM log_exclusao") << QStringLiteral("0") << QString();
    QTest::newRow("not strict, a NOT NULL column the copy does not name")
        << QStringLiteral("ALTER TABLE cadprod ADD obrigatoria VARCHAR(10) NOT NULL;")
        << QStringLiteral("") << QString() << true << QString() << QString()
        << QStringLiteral("SELECT CONCAT(COUNT(*), '/', SUM(obrigatoria = '')) FROM cadprod")
        << QStringLiteral("5/5") << QString();
    QTest::newRow("not strict, a value the column cannot hold is still refused")
        << QStringLiteral("ALTER TABLE cadprod ADD obrigatoria VARCHAR(10) NOT NULL, MODIFY descricao VARCHAR(5);")
        << QStringLiteral("") << QString() << false << QStringLiteral("'descricao'") << unchanged
        << QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIG%'") << QStringLiteral("30") << QString();
    QTest::newRow("strict, a NOT NULL column the copy does not name: the server refuses it")
        << QStringLiteral("ALTER TABLE cadprod ADD obrigatoria VARCHAR(10) NOT NULL;")
        << QString() << QString() << false << QStringLiteral("obrigatoria") << unchanged
        << QStringLiteral("SELECT COUNT(*) FROM cadprod") << QStringLiteral("30") << QString();
    QTest::newRow("zero dates on the central, a register refusing them")
        << QString() << QStringLiteral("STRICT_TRANS_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE")
        << QStringLiteral("SET SESSION sql_mode = ''; UPDATE cadprod SET dtcadastro = '0000-00-00' WHERE codprod = 1;"
                          " UPDATE cadprod SET dtcadastro = '2024-02-00' WHERE codprod = 2;")
        << true << QString() << QString()
        << QStringLiteral("SELECT GROUP_CONCAT(DATE(dtcadastro) ORDER BY codprod) FROM cadprod WHERE codprod <= 3")
        << QStringLiteral("1899-12-30,1899-12-30,2024-03-05") << QString();
    // A table of an engine without transactions is emptied for good before it is refilled: it
    // is copied all the same, and a failure says that what was copied until then stays.
    QTest::newRow("a catalogue without transactions")
        << QStringLiteral("ALTER TABLE cadprod ENGINE=MyISAM;") << QString() << QString() << true << QString()
        << QString()
        << QStringLiteral("SELECT engine FROM information_schema.tables WHERE table_schema = database()"
                          " AND table_name = 'cadprod'")
        << QStringLiteral("MyISAM") << QString();
    // Its rows go first into a table of the same definition: the refused row leaves it whole.
    QTest::newRow("a catalogue without transactions refuses a row")
        << QStringLiteral("ALTER TABLE cadprod ENGINE=MyISAM, ADD CONSTRAINT sem_produto_3 CHECK (descricao <> 'PRODUTO Nº 3');") << QString() << QString()
        << false << QStringLiteral("sem_produto_3") << unchanged
        << QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIG%'") << QStringLiteral("30") << QString();

    // Keys from another database of the register: refused where the account sees them; where it
    // does not, emptying the table never acts on them.
    QTest::newRow("sale items in another database, on delete cascade")
        << sales.arg(QStringLiteral("CASCADE")) << QString() << QString() << false
        << QStringLiteral("a tabela vendas.itemvenda do caixa aponta para a tabela cadprod (chave estrangeira fk_item_produto)")
        << unchanged << QStringLiteral("SELECT COUNT(*) FROM vendas.itemvenda") << QStringLiteral("3") << QString();
    QTest::newRow("sale items in another database, on delete set null")
        << sales.arg(QStringLiteral("SET NULL")) << QString() << QString() << false
        << QStringLiteral("a tabela vendas.itemvenda do caixa aponta para a tabela cadprod") << unchanged
        << QStringLiteral("SELECT COUNT(codprod) FROM vendas.itemvenda") << QStringLiteral("3") << QString();
    QTest::newRow("sale items in another database, on delete cascade, unseen by the account")
        << sales.arg(QStringLiteral("CASCADE")) << QString() << QString() << true << QString() << QString()
        << QStringLiteral("SELECT COUNT(*) FROM vendas.itemvenda") << QStringLiteral("3") << QStringLiteral("limited");
    QTest::newRow("sale items in another database, on delete set null, unseen by the account")
        << sales.arg(QStringLiteral("SET NULL")) << QString() << QString() << true << QString() << QString()
        << QStringLiteral("SELECT COUNT(codprod) FROM vendas.itemvenda") << QStringLiteral("3") << QStringLiteral("limited");
    QTest::newRow("sale items in another database, on delete cascade, unseen, an update of the changes")
        << sales.arg(QStringLiteral("CASCADE")) << QString() << QString() << true << QString() << QString()
        << QStringLiteral("SELECT COUNT(*) FROM vendas.itemvenda") << QStringLiteral("3") << QStringLiteral("changes");

    // A table emptied with TRUNCATE, which no rollback undoes: a row the register refuses on the
    // last page must leave it as it was.
    QTest::newRow("a delete trigger, a row refused on the last page")
        << deleteTrigger + QStringLiteral(" ALTER TABLE cadprod MODIFY descricao VARCHAR(20);") << QString() << lateRow
        << false << QStringLiteral("'descricao'") << unchanged
        << QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIG%'") << QStringLiteral("30") << QString();
    // The rows refused only as they move in (a check of the register's own that the table of the
    // same definition cannot have): the old rows are put back.
    QTest::newRow("a delete trigger, an insert trigger refusing a row as the rows move in")
        << deleteTrigger + QStringLiteral(" CREATE TRIGGER cadprod_recusa BEFORE INSERT ON cadprod FOR EACH ROW"
                                          " SET NEW.descricao = IF(NEW.codprod = 2400, REPEAT('X', 200), NEW.descricao);")
        << QString() << QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda) SELECT seq,"
                                       " CONCAT('PRODUTO Nº ', seq), 'S' FROM seq_6_to_2500;")
        << false << QStringLiteral("'descricao'") << unchanged
        << QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIG%'") << QStringLiteral("30") << QString();

}

void LiveTest::registerSchemas()
{
    QFETCH(QString, registerSql);
    QFETCH(QString, registerMode);
    QFETCH(QString, centralSql);
    QFETCH(bool, copied);
    QFETCH(QString, message);
    QFETCH(QString, kept);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    QFETCH(QString, run);
    const bool limited = !run.isEmpty();

    plantCatalogue(5);
    if (!centralSql.isEmpty())
        QVERIFY(!TestDb::run(central(), centralSql).isNull());
    if (!registerMode.isNull())
        TestDb::run(reg1(), QStringLiteral("SET GLOBAL sql_mode = '%1';").arg(registerMode));
    if (!registerSql.isEmpty())
        QVERIFY(!TestDb::run(reg1(), registerSql).isNull());
    if (limited)
        createLimitedAccount();
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    const QStringList othersBefore = everyTable(reg1(), {QStringLiteral("beleza.cadprod")});

    Member one(reg1());
    if (limited) {
        one.member.request.settings.user = kLimitedAccount;
        one.member.request.settings.password = kLimitedPassword;
        one.member.request.central.password = kLimitedPassword;
    }
    if (run == QLatin1String("changes")) {
        // The register holds the copy; then one product's price changes at the central, and
        // only that product is deleted and written again.
        runSeveral({&one});
        QVERIFY2(one.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(one.shownText()));
        TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 9.99 WHERE codprod = 2;"));
        one.member.request.engine.changes = true;
    }
    runSeveral({&one});

    if (copied) {
        QVERIFY2(one.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(one.shownText()));
        // Dates a strict register refuses are the row's own check, below.
        const QStringList checkedApart = check.contains(QStringLiteral("dtcadastro"))
            ? QStringList{QStringLiteral("dtcadastro")} : QStringList{};
        QCOMPARE(copyDifference(reg1(), {QStringLiteral("cadprod")}, checkedApart), QString());
    } else {
        QVERIFY2(one.member.report.outcome == UpdateOutcome::CopyFailed, qPrintable(one.shownText()));
        const QString text = one.member.report.error;
        QVERIFY2(text.contains(reg1()) && text.contains(message) && text.contains(kept), qPrintable(text));
        if (kept == QLatin1String("ficou como estava"))
            QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
    }
    // Nothing else on the register changed, in any of its databases.
    QCOMPARE(everyTable(reg1(), {QStringLiteral("beleza.cadprod")}), othersBefore);
    QCOMPARE(TestDb::scalar(reg1(), check), expected);
}

// --- the central changes while a copy reads it

void LiveTest::centralChangesDuringCopy_data()
{
    QTest::addColumn<QString>("isolation");
    QTest::newRow("repeatable read") << QStringLiteral("REPEATABLE-READ");
    QTest::newRow("read committed") << QStringLiteral("READ-COMMITTED");
}

void LiveTest::centralChangesDuringCopy()
{
    QFETCH(QString, isolation);
    // Far more pages than the reader may run ahead of the register, so the change lands on
    // pages not read yet as well as on one already written.
    const int n = 60000;
    plantCatalogue(n);
    TestDb::run(central(), QStringLiteral("SET GLOBAL tx_isolation = '%1';").arg(isolation));
    const QStringList before = UpdateFixture::promisedRows(QStringLiteral("cadprod"));

    Member one(reg1());
    std::atomic_bool changed{false};
    one.progress.onChange = [&] {
        if (changed.exchange(true))
            return;
        // One transaction of the store's back office: a price on a page already copied and one
        // on a page to come, a product removed and one added.
        TestDb::run(central(), QStringLiteral(
            "START TRANSACTION; UPDATE cadprod SET punit = 99 WHERE codprod IN (5, %1);"
            " DELETE FROM cadprod WHERE codprod = %2;"
            " INSERT INTO cadprod (codprod, descricao, revenda, punit) VALUES (%3, 'NOVO', 'S', 7); COMMIT;")
                                  .arg(n - 5).arg(n - 10).arg(n + 5));
    };
    runSeveral({&one});
    QVERIFY(changed.load());
    QVERIFY2(one.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(one.shownText()));
    QVERIFY(UpdateFixture::promisedRows(QStringLiteral("cadprod")) != before);
    // All of the change or none of it: the copy read one snapshot from before it.
    QCOMPARE(UpdateFixture::copiedRows(reg1(), QStringLiteral("cadprod")), before);
}

// --- a sale open on the register

void LiveTest::saleOpenOnRegister_data()
{
    QTest::addColumn<bool>("saleEnds");
    QTest::newRow("the sale ends while the update waits") << true;
    QTest::newRow("the sale outlasts the register's lock wait") << false;
}

void LiveTest::saleOpenOnRegister()
{
    QFETCH(bool, saleEnds);
    plantCatalogue(5000);
    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda, punit, qtestoque)"
                                       " SELECT seq, CONCAT('ANTIGO ', seq), 'S', 1.5, 100 FROM seq_31_to_3000;"));
    TestDb::run(reg1(), QStringLiteral("SET GLOBAL innodb_lock_wait_timeout = %1;").arg(saleEnds ? 50 : 2));
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));

    // A sale has taken stock off a product far down the table and not yet ended.
    Sale sale(reg1());
    sale.begin();
    sale.sell(2900);

    Member one(reg1());
    ThreadJoiner update{std::thread([&] { runSeveral({&one}); })};
    QTRY_VERIFY_WITH_TIMEOUT(!one.progress.waits().isEmpty(), 20000);
    QVERIFY2(one.progress.waits().first().contains(QStringLiteral("cadprod")), qPrintable(one.progress.waits().first()));

    // The sale goes on: it takes stock off a product the update's first try had reached,
    // and ends. It must never be the one that fails.
    try {
        sale.sell(3);
        if (saleEnds)
            sale.commit();
        else
            QThread::sleep(4);
    } catch (const mysql::Error &e) {
        QFAIL(e.what());
    }
    update.join();
    if (!saleEnds) {
        QVERIFY2(one.member.report.outcome == UpdateOutcome::CopyFailed, qPrintable(one.shownText()));
        QVERIFY2(one.member.report.error.contains(QStringLiteral("continuou em uso"))
                     && one.member.report.error.contains(QStringLiteral("ficou como estava")),
                 qPrintable(one.member.report.error));
        try {
            sale.commit();
        } catch (const mysql::Error &e) {
            QFAIL(e.what());
        }
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT qtestoque FROM cadprod WHERE codprod = 3")),
                 QStringLiteral("99.000"));
        QVERIFY(fingerprint(reg1(), QStringLiteral("cadprod")) != before); // the sale's own rows
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIGO%'")),
                 QStringLiteral("3000"));
        return;
    }
    QVERIFY2(one.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(one.shownText()));
    QCOMPARE(copyDifference(reg1()), QString());
}

// --- stopping ends any wait at once

void LiveTest::stopEndsEveryWait_data()
{
    QTest::addColumn<bool>("frozen");
    QTest::newRow("waiting for a sale") << false;
    QTest::newRow("waiting for a frozen register") << true;
}

void LiveTest::stopEndsEveryWait()
{
    QFETCH(bool, frozen);
    plantCatalogue(20000);
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    std::unique_ptr<Sale> sale;
    if (!frozen) {
        sale = std::make_unique<Sale>(reg1());
        sale->begin();
        sale->sell(20);
    }
    ServerProcess server(ServerProcess::Register1);
    std::atomic_bool cancel{false};
    std::atomic_bool waiting{false};
    // Time-outs far longer than the test waits: only the stop can end the update in time.
    Member one(reg1(), &cancel, 120);
    one.progress.onChange = [&] {
        if (frozen && !waiting.load() && one.progress.gauge().value > 0) {
            server.freeze();
            waiting.store(true);
        }
        if (!frozen && !one.progress.waits().isEmpty())
            waiting.store(true);
    };
    std::atomic_bool done{false};
    ThreadJoiner update{std::thread([&] {
        runSeveral({&one});
        done.store(true);
    })};
    QTRY_VERIFY_WITH_TIMEOUT(waiting.load(), 20000);
    QThread::msleep(300);
    cancel.store(true);
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY2(waitUntil([&] { return done.load(); }, 10000), "the stop did not end the wait");
    qInfo("stopped in %lld ms", stopping.elapsed());
    update.join();
    QVERIFY(server.thaw());
    QCOMPARE(one.member.report.outcome, UpdateOutcome::Interrupted);
    QVERIFY2(one.member.report.error.contains(QStringLiteral("interrompida"))
                 && one.member.report.error.contains(QStringLiteral("ficou como estava")),
             qPrintable(one.member.report.error));
    if (sale)
        sale->commit();
    // The register's server rolls back what was cut short: even uncommitted, no row of the
    // copy is left.
    QTRY_COMPARE_WITH_TIMEOUT(TestDb::scalar(reg1(), QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ"
                                                                    " UNCOMMITTED; SELECT COUNT(*) FROM cadprod")),
                              QStringLiteral("30"), 60000);
    if (frozen)
        QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
    else
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE descricao LIKE 'ANTIGO%'")),
                 QStringLiteral("30"));
}

// --- one frozen register must not hold up a healthy one

void LiveTest::frozenRegisterBesideSellingOne()
{
    // More pages than the reader may run ahead of a register, so that a reader held back by
    // the frozen register would leave the healthy one's table locked until the time-out.
    plantCatalogue(60000);
    const int readTimeout = 15;

    // For comparison: how long a sale waits while the healthy register is updated alone.
    qint64 soloWait = 0;
    {
        Member alone(reg2(), nullptr, readTimeout);
        Seller seller(reg2(), readTimeout / 3);
        runSeveral({&alone});
        seller.stop();
        QVERIFY2(seller.error.isEmpty(), qPrintable(seller.error));
        QVERIFY2(alone.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(alone.shownText()));
        soloWait = seller.longestWait.load();
    }

    const QString before1 = fingerprint(reg1(), QStringLiteral("cadprod"));
    ServerProcess frozen(ServerProcess::Register1);
    Member first(reg1(), nullptr, readTimeout);
    Member second(reg2(), nullptr, readTimeout);
    std::atomic_bool froze{false};
    first.progress.onChange = [&] {
        if (!froze.exchange(true))
            frozen.freeze();
    };
    // The healthy register sells all along; each sale may wait a third of the frozen
    // register's time-out for a lock.
    Seller seller(reg2(), readTimeout / 3);
    QElapsedTimer run;
    run.start();
    runSeveral({&first, &second}, 2);
    seller.stop();
    QVERIFY(froze.load());
    QVERIFY(frozen.thaw());
    qInfo("run %lld ms, %d sales on the healthy register, longest wait %lld ms (alone: %lld ms)", run.elapsed(),
          seller.sales.load(), seller.longestWait.load(), soloWait);

    QVERIFY2(seller.error.isEmpty(), qPrintable(seller.error));
    QVERIFY(seller.sales.load() > 0);
    QVERIFY2(second.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(second.shownText()));
    // Every column but the stock, which the sales have taken from since.
    QCOMPARE(copyDifference(reg2(), {QStringLiteral("cadprod")}, {QStringLiteral("qtestoque")}), QString());
    QCOMPARE(first.member.report.outcome, UpdateOutcome::CopyFailed);
    QVERIFY2(first.member.report.error.contains(reg1()), qPrintable(first.member.report.error));
    QTRY_COMPARE_WITH_TIMEOUT(fingerprint(reg1(), QStringLiteral("cadprod")), before1, 20000);
}

// Two tables on two registers, one frozen during its first table: the healthy one goes on to its
// second table at once, finishes in about the time it takes alone, and is told its own time.
void LiveTest::frozenRegisterHoldsNoTableOfAnother()
{
    plantCatalogue(20000);
    TestDb::run(central(), QStringLiteral("DROP TABLE IF EXISTS varelo_historico;"));
    const int readTimeout = 10;
    auto twoTables = [](Member &m) {
        m.member.request.quick = false;
        m.events.start(m.member.request.address, false);
        m.member.isSelected = [](Table t) { return t == Table::Produtos || t == Table::Funcionario; };
    };

    qint64 solo = 0;
    {
        Member alone(reg2(), nullptr, readTimeout);
        twoTables(alone);
        runSeveral({&alone});
        QVERIFY2(alone.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(alone.shownText()));
        solo = alone.member.started.msecsTo(alone.member.finished);
    }
    TestDb::run(reg2(), QStringLiteral("DELETE FROM cadprod; DELETE FROM cadfunc;"));

    const QStringList before1 = TestDb::fingerprints(reg1(), {QStringLiteral("cadprod"), QStringLiteral("cadfunc")});
    ServerProcess frozen(ServerProcess::Register1);
    Member first(reg1(), nullptr, readTimeout);
    Member second(reg2(), nullptr, readTimeout);
    twoTables(first);
    twoTables(second);
    std::atomic_bool froze{false};
    first.progress.onChange = [&] {
        if (first.progress.gauge().value > 0 && !froze.exchange(true))
            frozen.freeze();
    };
    QElapsedTimer run;
    run.start();
    runSeveral({&first, &second}, 2);
    const qint64 total = run.elapsed();
    QVERIFY(froze.load());
    QVERIFY(frozen.thaw());
    const qint64 healthy = second.member.started.msecsTo(second.member.finished);
    const qint64 stuck = first.member.started.msecsTo(first.member.finished);
    qInfo("alone %lld ms; in the run: healthy %lld ms, frozen %lld ms, run %lld ms", solo, healthy, stuck, total);

    QVERIFY2(second.member.report.outcome == UpdateOutcome::Succeeded, qPrintable(second.shownText()));
    QCOMPARE(second.member.report.tables, (QList<Table>{Table::Produtos, Table::Funcionario}));
    QCOMPARE(copyDifference(reg2()), QString());
    QCOMPARE(TestDb::scalar(reg2(), QStringLiteral("SELECT COUNT(*) FROM cadfunc")),
             TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM cadfunc")));
    QCOMPARE(first.member.report.outcome, UpdateOutcome::CopyFailed);
    // The frozen one ends at its read time-out; the healthy one, with both its tables, near its
    // own time alone, far from the other's, and that is the time it is told and recorded.
    QVERIFY2(stuck >= readTimeout * 1000 - 1000, qPrintable(QString::number(stuck)));
    QVERIFY2(healthy < stuck / 2, qPrintable(QStringLiteral("%1 / %2").arg(healthy).arg(stuck)));
    QVERIFY2(healthy < solo * 3 + 2000, qPrintable(QStringLiteral("%1 / %2").arg(healthy).arg(solo)));
    const QString recorded = TestDb::scalar(central(), QStringLiteral(
        "SELECT TIMESTAMPDIFF(MICROSECOND, inicio, fim) DIV 1000 FROM varelo_historico WHERE caixa = '%1'"
        " ORDER BY id DESC LIMIT 1").arg(reg2()));
    QVERIFY2(qAbs(recorded.toLongLong() - healthy) < 50, qPrintable(recorded));
    QTRY_COMPARE_WITH_TIMEOUT(TestDb::fingerprints(reg1(), {QStringLiteral("cadprod"), QStringLiteral("cadfunc")}),
                              before1, 20000);
}

// --- a Varelo that falls silent mid-copy

void LiveTest::silentVareloIsRolledBack()
{
    QVERIFY(TestDb::generateCatalogue(central(), 300000));
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1);")
                               .arg(reg1()));
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    QTemporaryDir config;
    QVERIFY(config.isValid());
    auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(config.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only its owner reads it, as the README tells an installation with a password.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(content);
    };
    write(QStringLiteral("sys.txt"), central().toUtf8() + "\n");
    write(QStringLiteral("varelo.ini"), "[database]\nport=" + QByteArray::number(TestDb::port())
                                            + "\nregister_idle_timeout=2\n");
    QProcess varelo;
    varelo.start(QStringLiteral(VARELO_BINARY_DIR "/varelo"),
                 {QStringLiteral("update"), reg1(), QStringLiteral("--quick"), QStringLiteral("--config"), config.path()});
    QVERIFY(varelo.waitForStarted());
    auto guard = qScopeGuard([&] {
        if (varelo.state() == QProcess::Running) {
            ::kill(pid_t(varelo.processId()), SIGCONT);
            varelo.kill();
            varelo.waitForFinished();
        }
    });
    // Once the copy writes into the register's table, the process stops as a paused program or
    // a sleeping laptop would.
    // What the register's table holds, the copy's rows not yet committed included.
    const QString dirtyCount = QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED;"
                                              " SELECT COUNT(*) FROM cadprod");
    QTRY_VERIFY2_WITH_TIMEOUT(TestDb::scalar(reg1(), dirtyCount).toInt() > 1000,
                              qPrintable(varelo.readAllStandardError() + varelo.readAllStandardOutput()), 30000);
    ::kill(pid_t(varelo.processId()), SIGSTOP);
    QElapsedTimer silent;
    silent.start();
    // The register's server ends the silent session by itself, and with it the copy.
    QTRY_COMPARE_WITH_TIMEOUT(TestDb::scalar(reg1(), dirtyCount), QStringLiteral("30"), 60000);
    qInfo("the register rolled back %lld ms after Varelo fell silent", silent.elapsed());
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
    varelo.kill();
    varelo.waitForFinished();
}

// --- addresses that reach the wrong server

void LiveTest::addresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QList<bool>>("updated");
    QTest::addColumn<QStringList>("messages"); // what each refused address is told

    const QString same = QStringLiteral("leva ao mesmo servidor que o caixa ");
    const QString zero = QStringLiteral("zero à esquerda");
    QTest::newRow("a leading zero") << QStringList{QStringLiteral("127.0.0.03")} << QList<bool>{false}
                                    << QStringList{zero};
    QTest::newRow("zeros in every number") << QStringList{QStringLiteral("127.000.000.003")} << QList<bool>{false}
                                           << QStringList{zero};
    QTest::newRow("hexadecimal") << QStringList{QStringLiteral("0x7f.0.0.3")} << QList<bool>{false}
                                 << QStringList{zero};
    QTest::newRow("two rows for one register") << QStringList{reg1(), reg1()} << QList<bool>{true, false}
                                               << QStringList{QString(), same + reg1()};
    QTest::newRow("another spelling of one register, beside a healthy one")
        << QStringList{reg1(), reg2(), QStringLiteral("127.0.3")} << QList<bool>{true, true, false}
        << QStringList{QString(), QString(), same + reg1()};
}

void LiveTest::addresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(QList<bool>, updated);
    QFETCH(QStringList, messages);
    plantCatalogue(3000);
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));

    std::vector<std::unique_ptr<Member>> members;
    std::vector<UpdateFixture::FleetRun *> pointers;
    for (const QString &address : addresses) {
        members.push_back(std::make_unique<Member>(address));
        pointers.push_back(members.back().get());
    }
    QElapsedTimer run;
    run.start();
    runSeveral(pointers, 4);
    qInfo("run of %lld addresses: %lld ms", qlonglong(addresses.size()), run.elapsed());
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const FleetMember &m = members[std::size_t(i)]->member;
        if (updated[i]) {
            QVERIFY2(m.report.outcome == UpdateOutcome::Succeeded, qPrintable(members[std::size_t(i)]->shownText()));
            continue;
        }
        QCOMPARE(m.report.outcome, UpdateOutcome::Refused);
        QVERIFY2(m.report.error.contains(addresses[i]) && m.report.error.contains(messages[i]),
                 qPrintable(m.report.error));
        QCOMPARE(members[std::size_t(i)]->dialogs.kinds(), QStringList{QStringLiteral("warning")});
    }
    if (updated.contains(true))
        QCOMPARE(copyDifference(reg1()), QString());
    else
        QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
}

QTEST_GUILESS_MAIN(LiveTest)
#include "tst_live.moc"
