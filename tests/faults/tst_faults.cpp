// Faults that a store really meets, made for real in the middle of a copy: a register's or the
// central's server killed outright or frozen, a row that the register refuses on the last
// page, the command line interrupted, one register of several lost. After each, the register
// must hold exactly what it held before, the operator must be told which register and which
// table, nothing of ours may be left running or holding a lock there, and the next update of
// the same register must go through. Only a connection lost during the commit itself leaves
// the outcome open: then the register holds its old tables or the new ones, never a mix, and
// the operator is told to look.
//
// The window closed in the middle of a copy is covered with the other window commands, in
// tst_windowupdate (closingWhileUpdating).
#include "support/Recording.h"
#include "support/ServerProcess.h"
#include "support/StartupFolder.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "support/Waiting.h"
#include "support/WindowTestBase.h"
#include "TestConfig.h"

#include "update/UpdateRunner.h"
#include "window/Gauge.h"
#include "window/MainWindow.h"
#include "window/RegisterGrid.h"
#include "window/UpdateController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

using namespace startup;
using namespace window;

using namespace update;
using UpdateFixture::Outcome;
using UpdateFixture::copyDifference;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;

namespace {

// Short time-outs, so a frozen server ends an update in seconds rather than minutes.
constexpr int kTimeoutSeconds = 3;

const QStringList kRegisterTables = {QStringLiteral("cadprod"),    QStringLiteral("u_cadmercosul"),
                                     QStringLiteral("cadfunc"),    QStringLiteral("cadusuario"),
                                     QStringLiteral("cadperfil"),  QStringLiteral("cadmoeda")};

QStringList tablesOf(Table copy)
{
    return copy == Table::Usuario ? QStringList{QStringLiteral("cadusuario"), QStringLiteral("cadperfil")}
                                  : QStringList{QStringLiteral("cadprod")};
}

// Row count and checksum of every table an update may replace.
QStringList registerState(const QString &host)
{
    return TestDb::fingerprints(host, kRegisterTables);
}

// Connections on the server other than the asking one, leaving out those already ending (an
// earlier question's, say): after a fault, none of ours may stay.
QString otherConnections(const QString &host)
{
    return TestDb::scalar(host, QStringLiteral(
        "SELECT COALESCE(GROUP_CONCAT(CONCAT(ID, ' ', USER, ' ', COMMAND, ' ', COALESCE(STATE, ''), ' ',"
        " LEFT(COALESCE(INFO, ''), 60)) SEPARATOR ' | '), '') FROM information_schema.PROCESSLIST"
        " WHERE ID <> CONNECTION_ID() AND COMMAND NOT IN ('Daemon', 'Quit')"));
}

// Rows the server has written into tables since it started, committed or not: how far a
// copy in progress has come.
long long rowsInserted(const QString &host)
{
    return TestDb::scalar(host, QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                               "WHERE VARIABLE_NAME = 'HANDLER_WRITE'")).toLongLong();
}

// Whether a statement on the server waits for a table that another session has locked.
bool waitsForLock(const QString &host, const QString &table)
{
    return TestDb::scalar(host, QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                                               " WHERE STATE LIKE 'Waiting for table metadata lock%' AND INFO LIKE '%")
                                    + table + QStringLiteral("%'")).toInt() > 0;
}

// Every connection of ours on the server has sat idle between two statements for a while:
// a copy's reader that has run as far ahead of the register as it may, and waits.
bool idleBetweenStatements(const QString &host)
{
    return TestDb::scalar(host, QStringLiteral(
        "SELECT COUNT(*) > 0 AND SUM(COMMAND = 'Sleep' AND TIME_MS >= 300) = COUNT(*)"
        " FROM information_schema.PROCESSLIST"
        " WHERE ID <> CONNECTION_ID() AND COMMAND NOT IN ('Daemon', 'Quit')")) == QLatin1String("1");
}

// Whether the server is in the middle of sending a table's rows to a client.
bool sendingRows(const QString &host, const QString &table)
{
    return TestDb::scalar(host, QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                                               " WHERE COMMAND = 'Query' AND INFO LIKE 'select * from ")
                                    + table + QStringLiteral("%'")).toInt() > 0;
}

// The register's own programs can take the tables' locks again: a delete of every row goes
// through within a few seconds (and is rolled back).
bool tablesFree(const QString &host, const QStringList &tables)
{
    QString sql = QStringLiteral("SET SESSION innodb_lock_wait_timeout = 3; START TRANSACTION;");
    for (const QString &table : tables)
        sql += QStringLiteral(" DELETE FROM %1;").arg(table);
    sql += QStringLiteral(" ROLLBACK;");
    return !TestDb::run(host, sql).isNull();
}

void plantCatalogue(int n)
{
    TestDb::plantProducts(n);
}

// n users and four profiles on the central, every column filled, so a register that copied
// them holds exactly the same rows.
void plantUsers(int n)
{
    TestDb::plant(QStringLiteral("cadusuario"),
                  QStringLiteral("seq, CONCAT('u', seq), 'CAIXA', MD5(seq), 'FRENTE DE LOJA', 'A', seq % 20, seq, 'N'"), n);
    TestDb::plant(QStringLiteral("cadperfil"), QStringLiteral("seq, ELT(seq, 'ADMINISTRADOR', 'GERÊNCIA', 'CAIXA', 'FISCAL')"), 4);
}

// n employees on the central.
void plantEmployees(int n)
{
    TestDb::plant(QStringLiteral("cadfunc"), QStringLiteral("seq, CONCAT('func', seq, '@loja.com.br'), CONCAT('FUNCIONÁRIO ', seq),"
                                                            " 'OPERADOR DE CAIXA', '1234', 1, 'S', '2020-01-01'"), n);
}


// The register holds the central's copy of the tables, every column.
void expectCopied(const QString &host, Table copy)
{
    QCOMPARE(UpdateFixture::copyDifference(host, tablesOf(copy)), QString());
}

// A full update of one register with one copy chosen, and short time-outs.
void runUpdate(Outcome &out, const QString &address, Table copy)
{
    UpdateRequest request = UpdateFixture::request(address);
    request.settings.readTimeoutSeconds = kTimeoutSeconds;
    request.settings.writeTimeoutSeconds = kTimeoutSeconds;
    out.run(request, [copy](Table t) { return t == copy; });
}

// Well inside the copy: a few pages of products written, or the users written and the
// profiles still to come.
bool midCopy(Table copy, const RecordingProgress &progress)
{
    if (copy == Table::Usuario)
        return progress.label().startsWith(QStringLiteral("USUARIO: "));
    return progress.label().startsWith(QStringLiteral("PRODUTO: ")) && progress.gauge().value >= 3000;
}

// The update failed with one error report that names the register and one of the copy's tables.
void expectReportedFailure(const Outcome &out, const QString &address, Table copy)
{
    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const QString text = out.dialogs.shown().first().text;
    bool namesTable = false;
    for (const QString &table : tablesOf(copy))
        namesTable = namesTable || text.contains(QStringLiteral("tabela ") + table);
    QVERIFY2(text.contains(address) && namesTable, qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("ficou como estava"))
                 || text.contains(QStringLiteral("ficaram como estavam")),
             qPrintable(text));
    // The standard error report ends in a full stop.
    QVERIFY2(text.endsWith(QLatin1Char('.')), qPrintable(text));
}

// Waits for the server to notice that our connections are gone; fails naming what is left.
void expectNoConnectionLeft(const QString &host)
{
    QString left;
    QDeadlineTimer deadline(60000);
    for (;;) {
        QElapsedTimer asking;
        asking.start();
        left = otherConnections(host);
        if (asking.elapsed() > 5000)
            qWarning("asking %s for its connections took %lld ms", qPrintable(host), asking.elapsed());
        if (left.isEmpty() || deadline.hasExpired())
            break;
        QTest::qWait(100);
    }
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still connected to %1: %2").arg(host, left)));
}

// Nothing of the failed update is left on the register: its tables as before, no connection
// of ours, no lock.
void expectRegisterAsBefore(const QString &host, const QStringList &before)
{
    expectNoConnectionLeft(host);
    QCOMPARE(registerState(host), before);
    QVERIFY(tablesFree(host, kRegisterTables));
}

void expectNextUpdateSucceeds(const QString &host, Table copy)
{
    Outcome next;
    runUpdate(next, host, copy);
    QCOMPARE(next.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(next.dialogs.kinds(), QStringList{QStringLiteral("information")});
    expectCopied(host, copy);
}

// Another session holding a table locked on a server, so that a copy which reaches the table
// waits there: a known point in the middle of a copy at which to strike.
class TableLock
{
public:
    TableLock(const QString &host, const QString &table)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_PWD"), TestDb::rootPassword());
        m_client.setProcessEnvironment(env);
        m_client.start(QStringLiteral("mariadb"),
                       {QStringLiteral("--no-defaults"), QStringLiteral("-h"), host, QStringLiteral("-P"),
                        QString::number(TestDb::port()), QStringLiteral("-uroot"), QStringLiteral("--batch"),
                        QStringLiteral("--skip-column-names"), QStringLiteral("--unbuffered"),
                        QStringLiteral("beleza")});
        if (!m_client.waitForStarted(10000))
            return;
        m_client.write(QStringLiteral("LOCK TABLES %1 WRITE; SELECT 'bloqueada';\n").arg(table).toUtf8());
        QDeadlineTimer deadline(30000);
        while (!isHeld() && !deadline.hasExpired() && m_client.state() == QProcess::Running) {
            m_client.waitForReadyRead(200);
            m_output += m_client.readAllStandardOutput();
        }
    }
    ~TableLock() { release(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    bool isHeld() const { return m_output.contains("bloqueada"); }
    // Ends the session, which releases the lock (or finds its server gone).
    void release()
    {
        if (m_client.state() == QProcess::NotRunning)
            return;
        m_client.closeWriteChannel();
        if (!m_client.waitForFinished(15000)) {
            m_client.kill();
            m_client.waitForFinished(5000);
        }
    }

private:
    QProcess m_client;
    QByteArray m_output;
};

// --- the command line

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
    QString both() const { return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(exitCode).arg(out, err); }
};

// The summary's result column by register.
QMap<QString, QString> summaryResults(const QString &out)
{
    // CAIXA TABELAS LINHAS SEGUNDOS CRIPTOGRAFIA RESULTADO; the last is free text.
    static const QRegularExpression row(
        QStringLiteral("^(\\S+)\\s+(\\S+)\\s+(\\d+)\\s+(\\d+,\\d)\\s+\\S+\\s+(.*)$"));
    QMap<QString, QString> results;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || !lines.first().startsWith(QStringLiteral("CAIXA")))
        return results;
    for (const QString &line : lines.mid(1)) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            results.insert(m.captured(1), m.captured(5));
    }
    return results;
}

Run finish(QProcess &process)
{
    Run run;
    if (!process.waitForFinished(300000))
        run.err = QStringLiteral("varelo did not finish: ") + process.errorString() + QLatin1Char('\n');
    run.status = process.exitStatus();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class FaultsTest : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registerKilled_data();
    void registerKilled();
    void registerFrozenDuringUserCopy();
    void registerFrozenWhileWindowWaits();
    void registerLostAtCommit_data();
    void registerLostAtCommit();
    void centralFault_data();
    void centralFault();
    void centralFailsWhileSendingRows_data();
    void centralFailsWhileSendingRows();
    void refusedRowOnLastPage_data();
    void refusedRowOnLastPage();

    void commandLineInterrupted_data();
    void commandLineInterrupted();
    void severalRegistersOneKilled();

private:
    void startVarelo(QProcess &process, const QStringList &arguments);
    Run varelo(const QStringList &arguments);

    QTemporaryDir m_config;
};

void FaultsTest::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(VARELO_BINARY_DIR "/varelo")).isExecutable(), "build the varelo target first");
    // The command line's installation: sys.txt naming the central, the test port, short time-outs.
    auto write = [this](const QString &name, const QByteArray &content) {
        QFile file(m_config.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Only its owner reads it, as the README tells an installation with a password.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(content);
    };
    write(QStringLiteral("sys.txt"), central().toUtf8() + "\r\n");
    write(QStringLiteral("varelo.ini"), "[database]\nport=" + QByteArray::number(TestDb::port())
                                            + "\nconnect_timeout=3\nread_timeout=5\nwrite_timeout=5\n");
}

void FaultsTest::init()
{
    // Each register starts with users of its own too, so "as before" means something.
    QVERIFY(TestDb::resetWithOldCatalogue(QStringLiteral(
        "INSERT INTO cadusuario (codusur, login, perfil, status) SELECT seq, CONCAT('antigo', seq), 'CAIXA', 'A'"
        " FROM seq_100_to_149;")));
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1),"
                                          " ('%2', 'A', 2);").arg(reg1(), reg2()));
    m_dialogs.clear();
}

void FaultsTest::cleanup()
{
    closeWindow();
}

void FaultsTest::registerKilled_data()
{
    QTest::addColumn<int>("copy");
    QTest::newRow("product copy, a few pages in") << int(Table::Produtos);
    QTest::newRow("user and profile copy, users written, profiles not yet") << int(Table::Usuario);
}

void FaultsTest::registerKilled()
{
    QFETCH(int, copy);
    const Table table = Table(copy);
    plantCatalogue(20000);
    plantUsers(20000);
    ServerProcess server(ServerProcess::Register2);
    const QStringList before = registerState(reg2());

    Outcome out;
    bool killed = false;
    out.progress.onChange = [&] {
        if (!killed && midCopy(table, out.progress))
            killed = server.kill();
    };
    runUpdate(out, reg2(), table);
    QVERIFY(killed);
    expectReportedFailure(out, reg2(), table);

    QVERIFY(server.start());
    expectRegisterAsBefore(reg2(), before);
    expectNextUpdateSucceeds(reg2(), table);
}

void FaultsTest::registerFrozenDuringUserCopy()
{
    // The register stops answering between the users and the profiles: the read time-out,
    // not the operator, ends the update.
    plantUsers(20000);
    ServerProcess server(ServerProcess::Register2);
    const QStringList before = registerState(reg2());

    Outcome out;
    bool frozen = false;
    out.progress.onChange = [&] {
        if (!frozen && midCopy(Table::Usuario, out.progress))
            frozen = server.freeze();
    };
    runUpdate(out, reg2(), Table::Usuario);
    QVERIFY(frozen);
    QVERIFY(server.thaw());
    expectReportedFailure(out, reg2(), Table::Usuario);
    expectRegisterAsBefore(reg2(), before);
    expectNextUpdateSucceeds(reg2(), Table::Usuario);
}

void FaultsTest::registerFrozenWhileWindowWaits()
{
    plantCatalogue(50000);
    m_folder = std::make_unique<StartupFolder>();
    m_folder->installCentral();
    m_folder->writeSettings(StartupFolder::Beside, QStringLiteral("root"),
                            QByteArrayLiteral("read_timeout=3\nwrite_timeout=3\n"));
    openIn(m_dialogs);
    QVERIFY(m_window->isListOpen());
    auto *grid = m_window->registerGrid();
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        if (grid->model()->index(row, 0).data().toString() == reg1())
            grid->setCurrentIndex(grid->model()->index(row, 0));
    grid->setFocus();
    QCOMPARE(m_window->currentAddress(), reg1());

    ServerProcess server(ServerProcess::Register1);
    const QStringList before = registerState(reg1());
    int ticks = 0;
    int ticksAtFreeze = -1;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        ++ticks;
        if (ticksAtFreeze < 0 && m_window->progressBar()->value() >= 3000 && server.freeze())
            ticksAtFreeze = ticks;
    });
    timer.start();
    QTest::keyClick(grid, Qt::Key_F5);
    QVERIFY(m_window->updates()->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(ticksAtFreeze >= 0, 120000);
    QVERIFY2(m_window->updates()->isRunning(), "the copy ended before the register froze");

    // The update waits on the frozen register; the window's event loop keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->updates()->isRunning(), 120000);
    const int ticksWhileWaiting = ticks - ticksAtFreeze;
    timer.stop();
    QVERIFY(server.thaw());
    QVERIFY2(ticksWhileWaiting >= 20, qPrintable(QString::number(ticksWhileWaiting)));

    QCOMPARE(m_window->updates()->lastReport().outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    const QString text = m_dialogs.shown().first().text;
    QVERIFY2(text.contains(reg1()) && text.contains(QStringLiteral("tabela cadprod")), qPrintable(text));
    expectRegisterAsBefore(reg1(), before);

    // Once the register answers again, the same command goes through.
    m_dialogs.clear();
    QTest::keyClick(grid, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->updates()->isRunning(), 120000);
    QCOMPARE(m_window->updates()->lastReport().outcome, UpdateOutcome::Succeeded);
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
    expectCopied(reg1(), Table::Produtos);
}

void FaultsTest::registerLostAtCommit_data()
{
    QTest::addColumn<bool>("kill"); // or freeze
    QTest::newRow("register killed as the commit goes out") << true;
    QTest::newRow("register frozen as the commit goes out") << false;
}

void FaultsTest::registerLostAtCommit()
{
    // Every row is in, and the register stops answering as the commit goes out. Whether the
    // commit got there cannot be known from here, so the operator is told to look; the register
    // holds its old tables or the new ones, never a mix.
    QFETCH(bool, kill);
    plantUsers(20000);
    ServerProcess server(ServerProcess::Register2);
    const QStringList before = registerState(reg2());

    Outcome out;
    bool done = false;
    out.progress.onChange = [&] {
        const GaugeValues gauge = out.progress.gauge();
        // The profiles, the copy's last table, all written.
        if (!done && out.progress.label().startsWith(QStringLiteral("USUARIO: ")) && gauge.maximum == 4
            && gauge.value == 4)
            done = kill ? server.kill() : server.freeze();
    };
    runUpdate(out, reg2(), Table::Usuario);
    QVERIFY(done);
    QVERIFY(server.restore());
    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const QString text = out.dialogs.shown().first().text;
    QVERIFY2(text.contains(reg2()) && text.contains(QStringLiteral("cadusuario e cadperfil"))
                 && text.contains(QStringLiteral("confira")),
             qPrintable(text));

    expectNoConnectionLeft(reg2());
    const QStringList after = registerState(reg2());
    if (after != before) {
        // The commit went through: both tables are the central's, and nothing else changed.
        expectCopied(reg2(), Table::Usuario);
        for (qsizetype i = 0; i < kRegisterTables.size(); ++i)
            if (!tablesOf(Table::Usuario).contains(kRegisterTables[i]))
                QCOMPARE(after[i], before[i]);
    }
    QVERIFY(tablesFree(reg2(), kRegisterTables));
    expectNextUpdateSucceeds(reg2(), Table::Usuario);
}

void FaultsTest::centralFault_data()
{
    QTest::addColumn<bool>("kill"); // or freeze
    QTest::addColumn<int>("copy");
    QTest::newRow("central killed during the product copy") << true << int(Table::Produtos);
    QTest::newRow("central frozen during the product copy") << false << int(Table::Produtos);
    QTest::newRow("central killed during the user and profile copy") << true << int(Table::Usuario);
    QTest::newRow("central frozen during the user and profile copy") << false << int(Table::Usuario);
}

void FaultsTest::centralFault()
{
    QFETCH(bool, kill);
    QFETCH(int, copy);
    const Table table = Table(copy);
    // Far more products than the reader may read ahead of the register, so it still has pages
    // to read when the central fails.
    plantCatalogue(100000);
    plantUsers(20000);
    const QStringList before = registerState(reg1());

    // Declared first, so on any early return the lock is released and the central runs again
    // before the update's thread is waited for.
    Outcome out;
    std::atomic_bool finished{false};
    ThreadJoiner worker;
    ServerProcess server(ServerProcess::Central);
    std::unique_ptr<TableLock> profilesLocked;
    bool done = false;
    auto fault = [&] { done = kill ? server.kill() : server.freeze(); };
    if (table == Table::Produtos) {
        // A few pages written, many more still to read. The register's side waits here until
        // the reader, as far ahead as it may go, idles between two pages.
        out.progress.onChange = [&] {
            if (!done && midCopy(table, out.progress)
                && waitUntil([] { return idleBetweenStatements(central()); }, 30000))
                fault();
        };
        runUpdate(out, reg1(), table);
    } else {
        // The copy reads the users, then waits for the profiles, which another session holds
        // locked: the central fails while the register has the users in its open transaction.
        profilesLocked = std::make_unique<TableLock>(central(), QStringLiteral("cadperfil"));
        QVERIFY(profilesLocked->isHeld());
        worker.thread = std::thread([&] {
            runUpdate(out, reg1(), table);
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(waitsForLock(central(), QStringLiteral("cadperfil"))
                                     && out.progress.label().startsWith(QStringLiteral("USUARIO: ")),
                                 60000);
        fault();
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 120000);
        worker.join();
    }
    QVERIFY(done);
    // Other tests need the central: it runs again before anything can fail.
    QVERIFY(server.restore());
    profilesLocked.reset();
    expectReportedFailure(out, reg1(), table);
    expectRegisterAsBefore(reg1(), before);
    // The central's side of the copy (its read snapshot) is gone as well.
    expectNoConnectionLeft(central());
    expectNextUpdateSucceeds(reg1(), table);

    // The operator must learn that the central server failed, not the register it names.
    const QString text = out.dialogs.shown().value(0).text;
    QVERIFY2(text.contains(QStringLiteral("central")), qPrintable(text));
}

void FaultsTest::centralFailsWhileSendingRows_data()
{
    QTest::addColumn<bool>("kill"); // or freeze
    QTest::newRow("central killed") << true;
    QTest::newRow("central frozen") << false;
}

void FaultsTest::centralFailsWhileSendingRows()
{
    // The central fails in the middle of sending a table's rows: the employees, made many so
    // that there is a middle. A table read in part must never be taken for the whole of it.
    QFETCH(bool, kill);
    plantEmployees(300000);
    const QStringList before = registerState(reg1());

    Outcome out;
    std::atomic_bool finished{false};
    ThreadJoiner worker;
    ServerProcess server(ServerProcess::Central);
    worker.thread = std::thread([&] {
        runUpdate(out, reg1(), Table::Funcionario);
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(sendingRows(central(), QStringLiteral("cadfunc")) || finished.load(), 60000);
    QVERIFY2(!finished.load(), "the copy ended before the central could fail");
    QVERIFY(kill ? server.kill() : server.freeze());
    QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 120000);
    worker.join();
    QVERIFY(server.restore());
    expectNoConnectionLeft(central());

    const QString employees = TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadfunc"));
    if (out.report.outcome == UpdateOutcome::Succeeded) {
        // Only if every row had arrived before the central failed.
        QCOMPARE(employees, QStringLiteral("300000"));
    }
    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const QString text = out.dialogs.shown().first().text;
    QVERIFY2(text.contains(reg1()) && text.contains(QStringLiteral("tabela cadfunc"))
                 && text.contains(QStringLiteral("ficou como estava")),
             qPrintable(text));
    expectRegisterAsBefore(reg1(), before);
    Outcome next;
    runUpdate(next, reg1(), Table::Funcionario);
    QCOMPARE(next.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadfunc")), QStringLiteral("300000"));
}

void FaultsTest::refusedRowOnLastPage_data()
{
    QTest::addColumn<int>("copy");
    QTest::addColumn<QString>("registerColumn"); // changed on the register
    QTest::addColumn<QString>("badRow");         // planted on the central
    QTest::addColumn<QString>("serverText");     // what the register says
    QTest::addColumn<QString>("table");          // named in the error

    QTest::newRow("description longer than its column")
        << int(Table::Produtos) << QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(40)")
        << QStringLiteral("UPDATE cadprod SET descricao = REPEAT('X', 41) WHERE codprod = 2400")
        << QStringLiteral("Data too long for column 'descricao'") << QStringLiteral("cadprod");
    QTest::newRow("price too large for the register's DECIMAL")
        << int(Table::Produtos) << QStringLiteral("ALTER TABLE cadprod MODIFY punit DECIMAL(6,2)")
        << QStringLiteral("UPDATE cadprod SET punit = 12345678.90 WHERE codprod = 2400")
        << QStringLiteral("Out of range value for column 'punit'") << QStringLiteral("cadprod");
    QTest::newRow("login longer than its column")
        << int(Table::Usuario) << QStringLiteral("ALTER TABLE cadusuario MODIFY login VARCHAR(10)")
        << QStringLiteral("UPDATE cadusuario SET login = 'usuario.longo' WHERE codusur = 2400")
        << QStringLiteral("Data too long for column 'login'") << QStringLiteral("cadusuario");
    // The users are in by then: both tables must come back.
    QTest::newRow("profile number out of range, after the users")
        << int(Table::Usuario) << QStringLiteral("ALTER TABLE cadperfil MODIFY codperfil SMALLINT")
        << QStringLiteral("INSERT INTO cadperfil VALUES (70000, 'GRANDE')")
        << QStringLiteral("Out of range value for column 'codperfil'") << QStringLiteral("cadperfil");
}

void FaultsTest::refusedRowOnLastPage()
{
    QFETCH(int, copy);
    QFETCH(QString, registerColumn);
    QFETCH(QString, badRow);
    QFETCH(QString, serverText);
    QFETCH(QString, table);
    const Table which = Table(copy);
    // 2500 rows: the bad one is on the product copy's third and last page; the users and the
    // profiles go in one page each, which is their last.
    plantCatalogue(2500);
    plantUsers(2500);
    TestDb::run(reg1(), registerColumn + QLatin1Char(';'));
    TestDb::run(central(), badRow + QLatin1Char(';'));
    const QStringList before = registerState(reg1());

    Outcome out;
    runUpdate(out, reg1(), which);
    expectReportedFailure(out, reg1(), which);
    const QString text = out.dialogs.shown().first().text;
    QVERIFY2(text.contains(serverText) && text.contains(QStringLiteral("tabela ") + table), qPrintable(text));
    // After a failed copy the label keeps what the copy last showed (two pages of products).
    if (which == Table::Produtos)
        QVERIFY2(out.progress.label().startsWith(QStringLiteral("PRODUTO: ")), qPrintable(out.progress.label()));
    expectRegisterAsBefore(reg1(), before);

    // With the row mended at the central, the same register takes the copy.
    plantCatalogue(2500);
    plantUsers(2500);
    expectNextUpdateSucceeds(reg1(), which);
}

void FaultsTest::startVarelo(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QStringLiteral(VARELO_BINARY_DIR "/varelo"));
    process.setArguments(QStringList{QStringLiteral("update"), QStringLiteral("--config"), m_config.path()}
                         + arguments);
    process.start();
    QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
}

Run FaultsTest::varelo(const QStringList &arguments)
{
    QProcess process;
    startVarelo(process, arguments);
    return finish(process);
}

void FaultsTest::commandLineInterrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("a schedule's stop") << int(SIGTERM);
}

void FaultsTest::commandLineInterrupted()
{
    QFETCH(int, signal);
    plantCatalogue(200000);
    const QStringList before = registerState(reg1());
    const long long insertedBefore = rowsInserted(reg1());

    QProcess process;
    startVarelo(process, {reg1()});
    // Interrupted well inside the copy: thousands of rows are in the register's open transaction.
    QTRY_VERIFY_WITH_TIMEOUT(
        rowsInserted(reg1()) - insertedBefore >= 3000 || process.state() == QProcess::NotRunning, 120000);
    QVERIFY2(process.state() == QProcess::Running, "the copy ended before it could be interrupted");
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const Run run = finish(process);

    QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 1, qPrintable(run.both()));
    const QMap<QString, QString> results = summaryResults(run.out);
    QVERIFY2(results.contains(reg1()), qPrintable(run.both()));
    QVERIFY2(results[reg1()].contains(QStringLiteral("interrompida"))
                 && results[reg1()].contains(QStringLiteral("tabela cadprod")),
             qPrintable(run.both()));
    // A stop is told as a stop, not as the register's failure.
    QVERIFY2(run.err.contains(reg1() + QStringLiteral(": interrompido em ")), qPrintable(run.both()));
    expectRegisterAsBefore(reg1(), before);

    const Run next = varelo({reg1()});
    QVERIFY2(next.exitCode == 0, qPrintable(next.both()));
    QCOMPARE(summaryResults(next.out).value(reg1()), QStringLiteral("ok"));
    expectCopied(reg1(), Table::Produtos);
}

void FaultsTest::severalRegistersOneKilled()
{
    plantCatalogue(200000);
    ServerProcess server(ServerProcess::Register2);
    const QStringList before = registerState(reg2());
    const long long insertedBefore = rowsInserted(reg2());

    QProcess process;
    startVarelo(process, {reg1(), reg2(), QStringLiteral("--jobs"), QStringLiteral("2")});
    QTRY_VERIFY_WITH_TIMEOUT(
        rowsInserted(reg2()) - insertedBefore >= 3000 || process.state() == QProcess::NotRunning, 120000);
    QVERIFY2(process.state() == QProcess::Running, "the copy ended before the register could be killed");
    QVERIFY(server.kill());
    const Run run = finish(process);

    // The other register is done all the same; the summary tells which one failed and where.
    QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 1, qPrintable(run.both()));
    QCOMPARE(copyDifference(reg1()), QString());
    const QMap<QString, QString> results = summaryResults(run.out);
    QCOMPARE(results.keys(), (QStringList{reg1(), reg2()}));
    QCOMPARE(results[reg1()], QStringLiteral("ok"));
    QVERIFY2(results[reg2()].contains(QStringLiteral("tabela cadprod")), qPrintable(run.both()));

    QVERIFY(server.start());
    expectRegisterAsBefore(reg2(), before);
    const Run next = varelo({reg2()});
    QVERIFY2(next.exitCode == 0, qPrintable(next.both()));
    QCOMPARE(summaryResults(next.out).value(reg2()), QStringLiteral("ok"));
    expectCopied(reg2(), Table::Produtos);
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
