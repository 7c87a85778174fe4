// The update commands from the real window: F5 and F6 on the grid start an update on a worker
// thread, the window stays live while it runs, commands wait their turn, and closing the
// window in the middle leaves the register as it was.
#include "support/Recording.h"
#include "support/StartupFolder.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "support/WindowTestBase.h"

#include "window/Gauge.h"
#include "window/MainWindow.h"
#include "window/MessageBoxDialogs.h"
#include "window/RegisterGrid.h"
#include "window/UpdateController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace startup;
using namespace window;

using UpdateFixture::fingerprint;

using TestDb::central;
using TestDb::reg1;

namespace {

void plantProducts(int n)
{
    TestDb::plantProducts(n);
}

// The operator at the real message boxes: notes every box as it opens, how many were ever open
// at once, and clicks the one button of those it is told to answer.
class BoxWatcher : public QObject
{
public:
    struct Seen
    {
        QMessageBox::Icon icon;
        QString text;
        bool closedByItself = false;
    };

    explicit BoxWatcher(std::function<bool(const QMessageBox &)> answers) : m_answers(std::move(answers))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::look);
        m_timer.start();
    }

    QList<Seen> seen;
    int mostOpenAtOnce = 0;
    std::function<void(QMessageBox &)> onOpened;

private:
    void look()
    {
        int open = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            ++open;
            if (!m_known.contains(box)) {
                m_known << box;
                m_index[box] = int(seen.size());
                seen << Seen{box->icon(), box->text()};
                connect(box, &QDialog::finished, this, [this, box](int result) {
                    seen[m_index.value(box)].closedByItself = result == QMessageBox::NoButton;
                });
                if (onOpened)
                    onOpened(*box);
                if (!m_known.contains(box)) // the box's window went away with it
                    return;
            }
            if (m_answers(*box) && !box->buttons().isEmpty())
                box->buttons().first()->click();
        }
        mostOpenAtOnce = std::max(mostOpenAtOnce, open);
    }

    std::function<bool(const QMessageBox &)> m_answers;
    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_known;
    QHash<QMessageBox *, int> m_index;
};

} // namespace

class WindowUpdateTest : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void updateFromTheKeys_data();
    void updateFromTheKeys();
    void nothingToCopy_data();
    void nothingToCopy();
    void windowStaysLiveAndCommandsWait();
    void boxTickedWhileUpdating();
    void typedRowWrittenFirst_data();
    void typedRowWrittenFirst();
    void closingWhileUpdating_data();
    void closingWhileUpdating();
    void mootBoxesCloseThemselves_data();
    void mootBoxesCloseThemselves();
    void windowDestroyedWhileAMessageWaits();
    void progressAfterFailures_data();
    void progressAfterFailures();
    void barMinimumByCopy_data();
    void barMinimumByCopy();

};

void WindowUpdateTest::initTestCase()
{
    QVERIFY(TestDb::resetSchema(central(), true));
}

void WindowUpdateTest::init()
{
    QVERIFY(TestDb::resetSchema(reg1(), true));
    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda) VALUES (1, 'ANTIGO', 'S');"));
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1),"
                                          " ('10.9.9.9', 'A', 2);").arg(reg1()));
    m_dialogs.clear();
    m_dialogs.answer = true;
}

void WindowUpdateTest::cleanup()
{
    closeWindow();
}

void WindowUpdateTest::updateFromTheKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closingMessage");
    QTest::addColumn<bool>("changesOnly"); // [update] changes_only in varelo.ini
    QTest::newRow("F5, full update") << int(Qt::Key_F5) << true << false;
    QTest::newRow("F6, quick update") << int(Qt::Key_F6) << false << false;
    QTest::newRow("F5, full update, changes only") << int(Qt::Key_F5) << true << true;
    QTest::newRow("F6, quick update, changes only") << int(Qt::Key_F6) << false << true;
}

void WindowUpdateTest::updateFromTheKeys()
{
    QFETCH(int, key);
    QFETCH(bool, closingMessage);
    QFETCH(bool, changesOnly);
    plantProducts(2300);
    // The register was updated before; one price changed since.
    UpdateFixture::Outcome earlier;
    UpdateFixture::runUpdate(earlier, reg1(), {update::Table::Produtos});
    QCOMPARE(earlier.report.outcome, update::UpdateOutcome::Succeeded);
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 0.99 WHERE codprod = 1000;"));
    m_folder = std::make_unique<StartupFolder>();
    m_folder->writeSysTxt(StartupFolder::Beside, TestDb::centralHost().toUtf8() + "\r\n");
    m_folder->writeSettings(StartupFolder::Beside, QStringLiteral("root"),
                            changesOnly ? "[update]\nchanges_only=true\n" : "");
    openIn(m_dialogs);
    selectRegister(reg1());
    const auto deleted = [] {
        return TestDb::rows(reg1(), QStringLiteral("SHOW GLOBAL STATUS LIKE 'Handler_delete'")).value(0).value(1).toLongLong();
    };
    const long long deletedBefore = deleted();
    QTest::keyClick(m_window->registerGrid(), Qt::Key(key));
    QVERIFY(m_window->updates()->isRunning());
    waitForUpdate();
    // Every product row deleted and written again, or the one changed alone.
    QCOMPARE(deleted() - deletedBefore, changesOnly ? 1 : 2300);

    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("2300"));
    if (closingMessage) {
        QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
        QCOMPARE(m_dialogs.shown().first().text, QStringLiteral("CAIXA %1 atualizado com sucesso").arg(reg1()));
    } else {
        QVERIFY(m_dialogs.shown().isEmpty());
    }
    // The label is cleared after the copy; the bar keeps where the copy left it.
    QCOMPARE(m_window->progressLabel()->text(), QString());
    // Taking only its changes, the bar counts the rows compared and the one written.
    QCOMPARE(m_window->progressBar()->maximum(), changesOnly ? 2301 : 2300);
    QCOMPARE(m_window->progressBar()->value(), changesOnly ? 2301 : 2300);
    QCOMPARE(m_window->progressBar()->percent(), 100);
}

void WindowUpdateTest::nothingToCopy_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("ticked"); // the boxes left ticked, by number
    QTest::addColumn<QString>("box");       // named by the message

    QTest::newRow("F5, every box clear") << int(Qt::Key_F5) << QList<int>{} << "PRODUTOS, NCM";
    QTest::newRow("F6, every box clear") << int(Qt::Key_F6) << QList<int>{} << "marque PRODUTOS";
    QTest::newRow("F6, all but PRODUTOS ticked") << int(Qt::Key_F6) << QList<int>{2, 3, 4, 5} << "marque PRODUTOS";
}

void WindowUpdateTest::nothingToCopy()
{
    QFETCH(int, key);
    QFETCH(QList<int>, ticked);
    QFETCH(QString, box);
    plantProducts(10);
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    open();
    for (int number = 1; number <= 5; ++number)
        m_window->checkBox(number)->setChecked(ticked.contains(number));
    selectRegister(reg1());
    QTest::keyClick(m_window->registerGrid(), Qt::Key(key));
    waitForUpdate();

    QCOMPARE(m_window->updates()->lastReport().outcome, update::UpdateOutcome::Refused);
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("warning")});
    QVERIFY2(m_dialogs.shown().first().text.contains(box), qPrintable(m_dialogs.shown().first().text));
    QVERIFY(!m_dialogs.shown().first().text.contains(QStringLiteral("sucesso")));
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
}

void WindowUpdateTest::windowStaysLiveAndCommandsWait()
{
    plantProducts(50000);
    open();
    selectRegister(reg1());
    const QString pdvBefore = fingerprint(central(), QStringLiteral("PDV"));

    int ticks = 0;
    QStringList labelsSeen;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        ++ticks;
        const QString label = m_window->progressLabel()->text();
        if (!label.isEmpty() && (labelsSeen.isEmpty() || labelsSeen.last() != label))
            labelsSeen << label;
    });
    timer.start();
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    QVERIFY(m_window->updates()->isRunning());

    // Another update, Apagar and Ctrl+Delete wait for this one to end; nothing asks first.
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F6);
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F12);
    QTest::keyClick(m_window->registerGrid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_dialogs.kinds(),
             (QStringList{QStringLiteral("warning"), QStringLiteral("warning"), QStringLiteral("warning")}));
    QVERIFY(m_dialogs.shown().first().text.contains(reg1()));

    waitForUpdate();
    timer.stop();
    QCOMPARE(fingerprint(central(), QStringLiteral("PDV")), pdvBefore);
    QCOMPARE(m_dialogs.kinds().last(), QStringLiteral("information"));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("50000"));
    // The event loop ran all along, and the label moved through the catalogue as it did.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY2(labelsSeen.size() >= 2, qPrintable(labelsSeen.join(QLatin1Char('|'))));
    QVERIFY(labelsSeen.first().startsWith(QStringLiteral("PRODUTO: PRODUTO Nº ")));
}

void WindowUpdateTest::boxTickedWhileUpdating()
{
    plantProducts(50000);
    TestDb::run(central(), QStringLiteral("INSERT INTO cadperfil VALUES (9, 'NOVO');"));
    open();
    selectRegister(reg1());
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    QVERIFY(m_window->updates()->isRunning());
    m_window->checkBox(4)->setChecked(true);
    waitForUpdate();
    QCOMPARE(m_window->updates()->lastReport().tables, (QList<update::Table>{update::Table::Produtos, update::Table::Usuario}));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("4"));
}

void WindowUpdateTest::typedRowWrittenFirst_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");      // into the IP of the row 10.9.9.9
    QTest::addColumn<bool>("editorOpen");    // the key pressed while the cell editor is still open
    QTest::addColumn<bool>("written");

    QTest::newRow("F5, address written then updated") << int(Qt::Key_F5) << TestDb::register2Host() << false << true;
    QTest::newRow("F6 from the cell editor, address written then updated")
        << int(Qt::Key_F6) << TestDb::register2Host() << true << true;
    // PDV refuses another row's address: no register is updated, that one least of all.
    QTest::newRow("F5, address PDV refuses") << int(Qt::Key_F5) << reg1() << false << false;
    QTest::newRow("F6 from the cell editor, address PDV refuses") << int(Qt::Key_F6) << reg1() << true << false;
}

void WindowUpdateTest::typedRowWrittenFirst()
{
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(bool, editorOpen);
    QFETCH(bool, written);
    const QString reg2 = TestDb::register2Host();
    QVERIFY(TestDb::resetSchema(reg2, true));
    plantProducts(300);
    const QString reg1Before = fingerprint(reg1(), QStringLiteral("cadprod"));
    const QString reg2Before = fingerprint(reg2, QStringLiteral("cadprod"));
    open();
    selectRegister(QStringLiteral("10.9.9.9"));
    RegisterGrid *grid = m_window->registerGrid();
    QTest::keyClick(grid, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, typed);
    if (!editorOpen)
        QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCoreApplication::sendPostedEvents();
    waitForUpdate();

    const QString pdv = TestDb::run(central(), QStringLiteral("SELECT IP FROM PDV ORDER BY Numero"));
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), reg1Before);
    if (written) {
        QCOMPARE(pdv, QStringLiteral("%1\n%2\n").arg(reg1(), reg2));
        QCOMPARE(TestDb::scalar(reg2, QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("300"));
        QVERIFY(!m_dialogs.kinds().contains(QStringLiteral("report")));
    } else {
        QCOMPARE(pdv, QStringLiteral("%1\n10.9.9.9\n").arg(reg1()));
        QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
        QVERIFY2(m_dialogs.shown().first().text.contains(QStringLiteral("duplicada para a chave")),
                 qPrintable(m_dialogs.shown().first().text));
        QCOMPARE(fingerprint(reg2, QStringLiteral("cadprod")), reg2Before);
        // Still on the row typed into (register number 2), with what was typed.
        QCOMPARE(m_window->currentAddress(), reg1());
        QCOMPARE(grid->currentIndex().siblingAtColumn(2).data().toString(), QStringLiteral("2"));
    }
}

void WindowUpdateTest::closingWhileUpdating_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("operator keeps the window") << false;
    QTest::newRow("operator stops the update") << true;
}

void WindowUpdateTest::closingWhileUpdating()
{
    QFETCH(bool, stop);
    plantProducts(100000);
    open();
    selectRegister(reg1());
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    m_dialogs.answer = stop;
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->progressLabel()->text().startsWith(QStringLiteral("PRODUTO: ")), 60000);

    const bool closed = m_window->close();
    QCOMPARE(m_dialogs.kinds().first(), QStringLiteral("question"));
    QCOMPARE(closed, stop);
    if (stop) {
        QVERIFY(!m_window->updates()->isRunning());
        QCOMPARE(m_window->updates()->lastReport().outcome, update::UpdateOutcome::Interrupted);
        QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
        // A stop the operator asked for is told as such, with no error icon and no success.
        QCOMPARE(m_dialogs.kinds(), (QStringList{QStringLiteral("question"), QStringLiteral("information")}));
        const QString told = m_dialogs.shown().last().text;
        QVERIFY2(told.contains(QStringLiteral("interrompida")) && told.contains(QStringLiteral("cadprod"))
                     && told.contains(QStringLiteral("ficou como estava")) && !told.contains(QStringLiteral("sucesso")),
                 qPrintable(told));
    } else {
        QVERIFY(m_window->isVisible());
        waitForUpdate();
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("100000"));
    }
}

void WindowUpdateTest::mootBoxesCloseThemselves_data()
{
    QTest::addColumn<bool>("closing"); // the close question, or "Aguarde" for a second F5
    QTest::newRow("the close question") << true;
    QTest::newRow("Aguarde, after a second F5") << false;
}

void WindowUpdateTest::mootBoxesCloseThemselves()
{
    QFETCH(bool, closing);
    plantProducts(50000);
    MessageBoxDialogs boxes;
    open(boxes);
    boxes.setParentWidget(m_window.get());
    selectRegister(reg1());
    // The operator leaves the question (or the warning) open and answers everything else.
    BoxWatcher operatorHand([](const QMessageBox &box) {
        return box.icon() != QMessageBox::Question && !box.text().startsWith(QStringLiteral("Aguarde"));
    });
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    QVERIFY(m_window->updates()->isRunning());
    if (closing)
        QVERIFY(!m_window->close());
    else
        QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(operatorHand.seen.size(), 2, 60000);

    // The question closed by itself when the update ended, before the update told its outcome:
    // never one box under another.
    QCOMPARE(operatorHand.seen.at(0).icon, closing ? QMessageBox::Question : QMessageBox::Warning);
    QVERIFY(operatorHand.seen.at(0).closedByItself);
    QCOMPARE(operatorHand.seen.at(1).icon, QMessageBox::Information);
    QCOMPARE(operatorHand.seen.at(1).text, QStringLiteral("CAIXA %1 atualizado com sucesso").arg(reg1()));
    QCOMPARE(operatorHand.mostOpenAtOnce, 1);
    QVERIFY(m_window->isVisible());
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("50000"));
}

void WindowUpdateTest::windowDestroyedWhileAMessageWaits()
{
    // The update waits for the operator at the first attempt's message while the window goes
    // away; the window's end must not wait for the update, nor the update for the window.
    TestDb::run(central(), QStringLiteral("INSERT INTO PDV (IP, Numero) VALUES ('127.0.0.99', 3);"));
    MessageBoxDialogs boxes;
    open(boxes);
    boxes.setParentWidget(m_window.get());
    selectRegister(QStringLiteral("127.0.0.99"));
    BoxWatcher operatorHand([](const QMessageBox &) { return false; });
    bool destroyed = false;
    operatorHand.onOpened = [&](QMessageBox &) {
        if (m_window) {
            m_window.reset();
            destroyed = true;
        }
    };
    // A deadlock would hang the test program: end it with a failure instead.
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::minutes(2), [&] { return finished; }))
            qFatal("the window's destruction waits for the update, and the update for the window");
    });
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, 60000);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    ended.notify_all();
    watchdog.join();
    QCOMPARE(operatorHand.seen.size(), 1);
    QVERIFY(operatorHand.seen.first().text.contains(QStringLiteral("127.0.0.99")));
}

void WindowUpdateTest::progressAfterFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    // The register refuses a row of the third page: the label and the bar stay where the
    // second page left them.
    QTest::newRow("copy failed") << reg1() << "PRODUTO: PRODUTO Nº 2000" << 3000 << 2000;
    // Nothing was reached: the bar does not go on showing the last update's 100%.
    QTest::newRow("connection failed") << "127.0.0.99" << "" << 100 << 0;
}

void WindowUpdateTest::progressAfterFailures()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    QFETCH(int, maximum);
    QFETCH(int, value);
    plantProducts(3000);
    TestDb::run(central(), QStringLiteral("INSERT INTO PDV (IP, Numero) VALUES ('127.0.0.99', 3);"));
    TestDb::run(reg1(), QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(16);"));
    open();
    // A full update first, so the bar stands at 100%.
    selectRegister(reg1());
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();
    QCOMPARE(m_window->progressBar()->percent(), 100);
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET descricao = 'DESCRICAO LONGA DEMAIS' WHERE codprod = 2500;"));
    m_dialogs.clear();

    selectRegister(address);
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();
    QVERIFY(m_dialogs.kinds().contains(address == reg1() ? QStringLiteral("report") : QStringLiteral("error")));
    QCOMPARE(m_window->progressLabel()->text(), label);
    QCOMPARE(m_window->progressBar()->maximum(), maximum);
    QCOMPARE(m_window->progressBar()->value(), value);
}

void WindowUpdateTest::barMinimumByCopy_data()
{
    QTest::addColumn<QList<int>>("ticked"); // the boxes ticked, by number
    QTest::addColumn<int>("minimum");       // the bar's minimum after the update

    // The product copy leaves the bar's minimum where it stood; the others start it at 0.
    QTest::newRow("PRODUTOS") << QList<int>{1} << 1;
    QTest::newRow("NCM") << QList<int>{2} << 0;
    QTest::newRow("FORMA DE PAGAMENTO") << QList<int>{5} << 0;
    QTest::newRow("PRODUTOS, then NCM") << QList<int>{1, 2} << 0;
}

void WindowUpdateTest::barMinimumByCopy()
{
    QFETCH(QList<int>, ticked);
    QFETCH(int, minimum);
    plantProducts(50);
    open();
    update::GaugeValues bar;
    bar.minimum = 1;
    bar.value = 1;
    m_window->progressBar()->setValues(bar);
    for (int number = 1; number <= 5; ++number)
        m_window->checkBox(number)->setChecked(ticked.contains(number));
    selectRegister(reg1());
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();

    QCOMPARE(m_window->updates()->lastReport().outcome, update::UpdateOutcome::Succeeded);
    QCOMPARE(m_window->progressBar()->minimum(), minimum);
}

QTEST_MAIN(WindowUpdateTest)
#include "tst_windowupdate.moc"
