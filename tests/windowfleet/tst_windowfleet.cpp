// The window as a console for the whole store: several registers updated in one run from a
// selection of rows, a stop that leaves every register's tables as they were, each register's
// last update shown beside its row, and the check run from the pop-up menu.
#include "support/Recording.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "support/WindowTestBase.h"

#include "window/Gauge.h"
#include "window/MainWindow.h"
#include "window/RegisterGrid.h"
#include "window/RegisterList.h"
#include "window/UpdateController.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace window;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;
using UpdateFixture::fingerprint;

class WindowFleetTest : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void severalRegistersFromASelection();
    void severalRegistersTakeTheirChanges();
    void everyRegisterFromTheMenu();
    void stopMidCopy_data();
    void stopMidCopy();
    void stateAfterAnUpdate_data();
    void stateAfterAnUpdate();
    void checkFromTheMenu();
    void selectionKeepsTheRowGuard();
    void everyRegisterIsAskedFirst_data();
    void everyRegisterIsAskedFirst();
    void barAndLabelWhereTheRunStopped_data();
    void barAndLabelWhereTheRunStopped();
    void panelShowsEveryRegister();
    void stateFollowsTheStoredAddress();

private:
    RegisterGrid *grid() const { return m_window->registerGrid(); }
    int rowOf(const QString &address) const;
    QRect cellOf(const QString &address, int column = 0) const;
    // Clicks the first register's row, then Ctrl+clicks the others'.
    void selectRows(const QStringList &addresses);
    int stateSection(const QString &title) const;
    QModelIndex stateOf(const QString &address, const QString &title) const;
    QAction *action(const QString &name) const { return m_window->findChild<QAction *>(name); }
    void enableGeneralLog();
    QString centralReads(const QString &table);
};

void WindowFleetTest::initTestCase()
{
    QVERIFY(TestDb::resetSchema(central(), true));
}

void WindowFleetTest::init()
{
    for (const QString &host : {reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
    TestDb::run(central(), QStringLiteral("DROP TABLE IF EXISTS varelo_historico; DELETE FROM PDV;"
                                          " INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1), ('%2', 'A', 2),"
                                          " ('10.9.9.9', 'A', 3);").arg(reg1(), reg2()));
    m_dialogs.clear();
    m_dialogs.answer = true;
}

void WindowFleetTest::cleanup()
{
    m_dialogs.onShow = nullptr;
    closeWindow();
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0;"));
}

int WindowFleetTest::rowOf(const QString &address) const
{
    for (int row = 0; row < grid()->model()->rowCount(); ++row) {
        if (grid()->model()->index(row, 0).data(Qt::EditRole).toString() == address)
            return row;
    }
    return -1;
}

QRect WindowFleetTest::cellOf(const QString &address, int column) const
{
    return grid()->visualRect(grid()->model()->index(rowOf(address), column));
}

void WindowFleetTest::selectRows(const QStringList &addresses)
{
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        QVERIFY2(rowOf(addresses[i]) >= 0, qPrintable(addresses[i]));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          cellOf(addresses[i]).center());
    }
    grid()->setFocus();
    QCOMPARE(m_window->chosenAddresses(), addresses);
}

int WindowFleetTest::stateSection(const QString &title) const
{
    for (int section = 0; section < grid()->model()->columnCount(); ++section) {
        if (grid()->model()->headerData(section, Qt::Horizontal).toString() == title)
            return section;
    }
    return -1;
}

QModelIndex WindowFleetTest::stateOf(const QString &address, const QString &title) const
{
    return grid()->model()->index(rowOf(address), stateSection(title));
}

void WindowFleetTest::enableGeneralLog()
{
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0; TRUNCATE mysql.general_log; "
                                          "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;"));
}

QString WindowFleetTest::centralReads(const QString &table)
{
    TestDb::run(central(), QStringLiteral("SET GLOBAL general_log = 0;"));
    return TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM mysql.general_log WHERE argument LIKE "
                                                    "'select * from %1%'").arg(table));
}

void WindowFleetTest::severalRegistersFromASelection()
{
    TestDb::plantProducts(2500);
    open();
    selectRows({reg1(), reg2()});
    enableGeneralLog();

    // While the run goes: the stop button, and a line per register.
    QTest::keyClick(grid(), Qt::Key_F5);
    QVERIFY(m_window->updates()->isRunning());
    QCOMPARE(m_window->updates()->run(), UpdateController::Run::Fleet);
    QVERIFY(m_window->stopButton()->isVisible());
    QVERIFY(m_window->registerPanel()->isVisible());
    QCOMPARE(m_window->registerPanel()->count(), 2);
    QCOMPARE(m_window->registerPanel()->item(1)->text(), QStringLiteral("CAIXA %1: aguardando").arg(reg2()));
    waitForUpdate();

    // Three full pages and the empty one, read once for both registers.
    QCOMPARE(centralReads(QStringLiteral("cadprod")), QStringLiteral("4"));
    for (const QString &host : {reg1(), reg2()})
        QCOMPARE(UpdateFixture::copyDifference(host), QString());
    // One box for the run, naming each register.
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
    const QString told = m_dialogs.shown().first().text;
    for (const QString &host : {reg1(), reg2()})
        QVERIFY2(told.contains(QStringLiteral("CAIXA %1 atualizado com sucesso").arg(host)), qPrintable(told));
    QCOMPARE(m_window->progressBar()->percent(), 100);

    QVERIFY(!m_window->stopButton()->isVisible());
    QVERIFY(!m_window->registerPanel()->isVisible());
}

// With [update] changes_only, a run of several registers takes only the changes on each, as F5
// on one register does.
void WindowFleetTest::severalRegistersTakeTheirChanges()
{
    TestDb::plantProducts(2500);
    for (const QString &host : {reg1(), reg2()}) {
        UpdateFixture::Outcome earlier;
        UpdateFixture::runUpdate(earlier, host, {update::Table::Produtos});
        QCOMPARE(earlier.report.outcome, update::UpdateOutcome::Succeeded);
    }
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 0.99 WHERE codprod = 1000;"));
    TestDb::run(reg2(), QStringLiteral("DELETE FROM cadprod WHERE codprod = 7;"));
    m_folder = std::make_unique<StartupFolder>();
    m_folder->writeSysTxt(StartupFolder::Beside, TestDb::centralHost().toUtf8() + "\r\n");
    m_folder->writeSettings(StartupFolder::Beside, QStringLiteral("root"), "[update]\nchanges_only=true\n");
    openIn(m_dialogs);
    selectRows({reg1(), reg2()});
    const auto deleted = [](const QString &host) {
        return TestDb::rows(host, QStringLiteral("SHOW GLOBAL STATUS LIKE 'Handler_delete'")).value(0).value(1).toLongLong();
    };
    const long long before1 = deleted(reg1());
    const long long before2 = deleted(reg2());

    QTest::keyClick(grid(), Qt::Key_F6);
    QCOMPARE(m_window->updates()->run(), UpdateController::Run::Fleet);
    waitForUpdate();

    for (const QString &host : {reg1(), reg2()})
        QCOMPARE(UpdateFixture::copyDifference(host), QString());
    // The changed price rewritten on both; the missing product only added on the second.
    QCOMPARE(deleted(reg1()) - before1, 1);
    QCOMPARE(deleted(reg2()) - before2, 1);
}

void WindowFleetTest::everyRegisterFromTheMenu()
{
    TestDb::plantProducts(300);
    // Nothing listens there: a register switched off.
    TestDb::run(central(), QStringLiteral("UPDATE PDV SET IP = '127.0.0.99' WHERE IP = '10.9.9.9';"));
    // The second register refuses a product's description.
    TestDb::run(reg2(), QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(16);"));
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET descricao = 'DESCRICAO LONGA DEMAIS' WHERE codprod = 250;"));
    const QString before2 = fingerprint(reg2(), QStringLiteral("cadprod"));
    open();
    QVERIFY(action(QStringLiteral("AtualizartodososCaixas1")));
    action(QStringLiteral("AtualizartodososCaixas1"))->trigger();
    waitForUpdate();

    QCOMPARE(m_window->updates()->lastFleetReports().size(), 3);
    QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
    QCOMPARE(fingerprint(reg2(), QStringLiteral("cadprod")), before2);
    // The question first, then one box for the run: each failure names its register, and the
    // table where there is one.
    QCOMPARE(m_dialogs.kinds(), (QStringList{QStringLiteral("question"), QStringLiteral("error")}));
    const QString told = m_dialogs.shown().last().text;
    QVERIFY2(told.contains(QStringLiteral("1 com sucesso")) && told.contains(QStringLiteral("CAIXA %1 atualizado").arg(reg1()))
                 && told.contains(QStringLiteral("Caixa %1: Erro ao copiar a tabela cadprod: ").arg(reg2()))
                 && told.contains(QStringLiteral("Não foi possível atualizar o caixa 127.0.0.99")),
             qPrintable(told));
    // The states follow at once.
    QCOMPARE(stateOf(reg1(), QStringLiteral("Resultado")).data().toString(), QStringLiteral("sucesso"));
    QCOMPARE(stateOf(reg2(), QStringLiteral("Resultado")).data().toString(), QStringLiteral("falha"));
    QCOMPARE(stateOf(QStringLiteral("127.0.0.99"), QStringLiteral("Resultado")).data().toString(), QStringLiteral("falha"));
}

void WindowFleetTest::stopMidCopy_data()
{
    QTest::addColumn<QStringList>("registers");
    QTest::addColumn<QString>("runningLabel"); // what the label shows when the stop comes

    // One register: F5 as always, its own stop message.
    QTest::newRow("one register") << QStringList{reg1()} << "PRODUTO: ";
    // Two: the stop comes once the time left is told.
    QTest::newRow("two registers") << QStringList{reg1(), reg2()} << "linhas, faltam cerca de ";
}

void WindowFleetTest::stopMidCopy()
{
    QFETCH(QStringList, registers);
    QFETCH(QString, runningLabel);
    TestDb::plantProducts(200000);
    QStringList before;
    for (const QString &host : {reg1(), reg2()})
        before << fingerprint(host, QStringLiteral("cadprod"));
    open();
    if (registers.size() > 1)
        selectRows(registers);
    else
        selectRegister(registers.first());
    QVERIFY(!m_window->stopButton()->isVisible());
    QTest::keyClick(grid(), Qt::Key_F5);
    QVERIFY(m_window->stopButton()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->progressLabel()->text().contains(runningLabel), 60000);
    if (registers.size() > 1) {
        // The register, the row and the table named, how far the table is and the time left;
        // the bar, the whole run.
        const QString label = m_window->progressLabel()->text();
        const QRegularExpression progress(QStringLiteral("^CAIXA 127\\.0\\.0\\.[34] — PRODUTO: PRODUTO Nº \\d+ — "
                                                         "tabela 1 de 1, [\\d.]+ de 200\\.000 linhas, faltam cerca de \\d+ (s|min)$"));
        QVERIFY2(progress.match(label).hasMatch(), qPrintable(label));
        QVERIFY2(m_window->progressBar()->percent() > 0 && m_window->progressBar()->percent() < 100,
                 qPrintable(QString::number(m_window->progressBar()->percent())));
        QCOMPARE(m_window->registerPanel()->count(), 2);
        QVERIFY2(m_window->registerPanel()->item(0)->text().contains(QStringLiteral(": copiando cadprod (tabela 1 de 1)")),
                 qPrintable(m_window->registerPanel()->item(0)->text()));
    }
    QTest::mouseClick(m_window->stopButton(), Qt::LeftButton);
    waitForUpdate();

    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->stopButton()->isVisible());
    QStringList after;
    for (const QString &host : {reg1(), reg2()})
        after << fingerprint(host, QStringLiteral("cadprod"));
    QCOMPARE(after, before);
    // A stop the operator asked for: no error icon, no success, every register named.
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
    const QString told = m_dialogs.shown().first().text;
    QVERIFY2(told.contains(QStringLiteral("interrompida")) && !told.contains(QStringLiteral("sucesso")), qPrintable(told));
    for (const QString &host : registers)
        QVERIFY2(told.contains(QStringLiteral("Atualização do caixa %1 interrompida pelo operador: a tabela cadprod do "
                                              "caixa ficou como estava").arg(host)),
                 qPrintable(told));
    if (registers.size() > 1) {
        QVERIFY2(told.contains(QStringLiteral("Nenhum caixa terminou")), qPrintable(told));
        for (const update::UpdateReport &report : m_window->updates()->lastFleetReports())
            QCOMPARE(report.outcome, update::UpdateOutcome::Interrupted);
    } else {
        QCOMPARE(m_window->updates()->lastReport().outcome, update::UpdateOutcome::Interrupted);
    }
    for (const QString &host : registers)
        QCOMPARE(stateOf(host, QStringLiteral("Resultado")).data().toString(), QStringLiteral("interrompido"));
}

void WindowFleetTest::stateAfterAnUpdate_data()
{
    QTest::addColumn<QString>("fault");    // SQL on the register before the update; "": none
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("shown");    // in the tooltip

    QTest::newRow("success") << "" << "sucesso" << "Tabelas: Produtos (300 linhas)";
    // The register refuses a product's description: the copy fails, the table is kept.
    QTest::newRow("failure") << "ALTER TABLE cadprod MODIFY descricao VARCHAR(16);" << "falha" << "cadprod";
}

void WindowFleetTest::stateAfterAnUpdate()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    QFETCH(QString, shown);
    TestDb::plantProducts(300);
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET descricao = 'DESCRICAO LONGA DEMAIS' WHERE codprod = 250;"));
    if (!fault.isEmpty())
        TestDb::run(reg1(), fault);
    open();
    // No history yet (no table even): every register was never updated, and no error is told.
    QVERIFY(m_dialogs.shown().isEmpty());
    for (const QString &host : {reg1(), reg2(), QStringLiteral("10.9.9.9")}) {
        QCOMPARE(stateOf(host, QStringLiteral("Resultado")).data().toString(), QStringLiteral("nunca"));
        QCOMPARE(stateOf(host, QStringLiteral("Última atualização")).data().toString(), QString());
    }
    selectRegister(reg1());
    QTest::keyClick(grid(), Qt::Key_F5);
    waitForUpdate();

    const QModelIndex result = stateOf(reg1(), QStringLiteral("Resultado"));
    QCOMPARE(result.data().toString(), outcome);
    QCOMPARE(result.data(Qt::BackgroundRole).value<QColor>(), outcomeColour(outcome));
    QVERIFY(outcomeColour(outcome) != outcomeColour(QString()));
    const QString tip = result.data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(shown), qPrintable(tip));
    // When: today, in the program's date format.
    const QString when = stateOf(reg1(), QStringLiteral("Última atualização")).data().toString();
    QVERIFY2(when.startsWith(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))), qPrintable(when));
    // The others were not touched.
    QCOMPARE(stateOf(reg2(), QStringLiteral("Resultado")).data().toString(), QStringLiteral("nunca"));
    // Read-only: typing into a state cell changes nothing and tells nothing.
    grid()->setCurrentIndex(result);
    QTest::keyClicks(grid(), QStringLiteral("x"));
    settle();
    QCOMPARE(result.data().toString(), outcome);
    QCOMPARE(m_dialogs.kinds().size(), 1);
}

void WindowFleetTest::checkFromTheMenu()
{
    TestDb::plantProducts(300);
    open();
    selectRows({reg1(), reg2()});
    QTest::keyClick(grid(), Qt::Key_F5);
    waitForUpdate();
    m_dialogs.clear();
    // A price changed on the second register after the update.
    TestDb::run(reg2(), QStringLiteral("UPDATE cadprod SET punit = 999 WHERE codprod = 7;"));
    const QStringList before = {fingerprint(reg1(), QStringLiteral("cadprod")), fingerprint(reg2(), QStringLiteral("cadprod"))};

    QVERIFY(action(QStringLiteral("ConferiresseCaixa1")));
    action(QStringLiteral("ConferiresseCaixa1"))->trigger();
    QCOMPARE(m_window->updates()->run(), UpdateController::Run::Check);
    waitForUpdate();

    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("warning")});
    const QString told = m_dialogs.shown().first().text;
    QVERIFY2(told.contains(QStringLiteral("1 de 2 caixas iguais")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("CAIXA %1: igual à central\n    cadprod: igual").arg(reg1())), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("CAIXA %1: diferente\n    cadprod: difere: 1 linha diferente").arg(reg2()))
                 && told.contains(QStringLiteral("diferentes: 7")),
             qPrintable(told));
    // Read-only, and recorded: the state's tooltip tells the last check.
    QCOMPARE((QStringList{fingerprint(reg1(), QStringLiteral("cadprod")), fingerprint(reg2(), QStringLiteral("cadprod"))}),
             before);
    const QString tip = stateOf(reg2(), QStringLiteral("Resultado")).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(QStringLiteral("Última conferência: ")) && tip.endsWith(QStringLiteral("diferente")),
             qPrintable(tip));
    QCOMPARE(stateOf(reg2(), QStringLiteral("Resultado")).data().toString(), QStringLiteral("sucesso"));
}

void WindowFleetTest::selectionKeepsTheRowGuard()
{
    open();
    // A row PDV refuses (another row's address) stays current and alone, even for a Shift+click.
    const int typedRow = rowOf(QStringLiteral("10.9.9.9"));
    selectRegister(QStringLiteral("10.9.9.9"));
    QTest::keyClick(grid(), Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, reg1());
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::ShiftModifier, cellOf(reg1()).center());
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(grid()->currentIndex().row(), typedRow);
    QCOMPARE(grid()->selectedRows(), QList<int>{typedRow});
    // Abandoned, the row lets the selection grow again.
    QTest::keyClick(grid(), Qt::Key_Escape);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::ShiftModifier, cellOf(reg1()).center());
    QList<int> range;
    for (int row = std::min(typedRow, rowOf(reg1())); row <= std::max(typedRow, rowOf(reg1())); ++row)
        range << row;
    QCOMPARE(grid()->selectedRows(), range);
    QCOMPARE(grid()->currentIndex().row(), rowOf(reg1()));

    // A right click on one of the selected rows keeps them all for the menu's commands.
    selectRows({reg1(), reg2()});
    const QPoint at = cellOf(reg1(), 3).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid()->viewport(), &click);
    QCOMPARE(m_window->currentAddress(), reg1());
    QCOMPARE(m_window->chosenAddresses(), (QStringList{reg1(), reg2()}));
    auto *menu = m_window->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    menu->close();
}


void WindowFleetTest::everyRegisterIsAskedFirst_data()
{
    QTest::addColumn<QByteArray>("settings"); // the [update] lines of varelo.ini
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("updated");
    QTest::addColumn<QString>("asked");

    QTest::newRow("answered no: nothing runs") << QByteArray() << false << QStringList() << "todos os 3 caixas";
    QTest::newRow("answered yes, none skipped") << QByteArray() << true << QStringList{reg1(), reg2()}
                                                << "todos os 3 caixas";
    // The register marked inactive stays out of the run, and the question says so.
    QTest::newRow("skip_status leaves the inactive one out")
        << QByteArray("skip_status=I,inativo\n") << true << QStringList{reg1()} << "Ficam de fora, pelo Status (skip_status do varelo.ini): 127.0.0.4, 127.0.0.99";
}

// "Atualizar todos os Caixas" rewrites every register: it asks first, naming how many, and
// leaves out those whose Status varelo.ini names.
void WindowFleetTest::everyRegisterIsAskedFirst()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, answer);
    QFETCH(QStringList, updated);
    QFETCH(QString, asked);
    TestDb::plantProducts(300);
    // Nothing listens at the third; the second is switched off (Status I) in the skipping row.
    TestDb::run(central(), QStringLiteral("UPDATE PDV SET IP = '127.0.0.99' WHERE IP = '10.9.9.9';"));
    if (!settings.isEmpty())
        TestDb::run(central(), QStringLiteral("UPDATE PDV SET Status = 'i' WHERE IP IN ('%1', '127.0.0.99');").arg(reg2()));
    QStringList before;
    for (const QString &host : {reg1(), reg2()})
        before << fingerprint(host, QStringLiteral("cadprod"));
    m_folder = std::make_unique<StartupFolder>();
    m_folder->writeSysTxt(StartupFolder::Beside, TestDb::centralHost().toUtf8() + "\r\n");
    m_folder->writeSettings(StartupFolder::Beside, QStringLiteral("root"), "[update]\n" + settings);
    m_dialogs.answer = answer;
    openIn(m_dialogs);

    QTest::keyClick(grid(), Qt::Key_F5, Qt::ControlModifier);
    waitForUpdate();

    QVERIFY(!m_dialogs.shown().isEmpty());
    QCOMPARE(m_dialogs.shown().first().kind, QStringLiteral("question"));
    QVERIFY2(m_dialogs.shown().first().text.contains(asked), qPrintable(m_dialogs.shown().first().text));
    if (!answer) {
        QCOMPARE(m_dialogs.shown().size(), 1);
        QVERIFY(!m_window->stopButton()->isVisible());
    }
    const QList<QString> hosts{reg1(), reg2()};
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        if (updated.contains(hosts[i]))
            QCOMPARE(UpdateFixture::copyDifference(hosts[i]), QString());
        else
            QCOMPARE(fingerprint(hosts[i], QStringLiteral("cadprod")), before[i]);
    }
    if (answer)
        QCOMPARE(m_window->updates()->lastFleetReports().size(), settings.isEmpty() ? 3 : 1);
}

void WindowFleetTest::barAndLabelWhereTheRunStopped_data()
{
    QTest::addColumn<bool>("stop"); // Parar, or a row the second register refuses
    QTest::newRow("stopped by Esc") << true;
    QTest::newRow("a register fails") << false;
}

// After a run of two registers that did not get to its end, the bar and the label keep where it
// stopped: never 100%, never another register's text, never a time left; Parar is gone before
// the closing box.
void WindowFleetTest::barAndLabelWhereTheRunStopped()
{
    QFETCH(bool, stop);
    TestDb::plantProducts(200000);
    if (!stop) {
        // The second register refuses a row three quarters into the catalogue.
        TestDb::run(reg2(), QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(16);"));
        TestDb::run(central(), QStringLiteral("UPDATE cadprod SET descricao = 'DESCRICAO LONGA DEMAIS' WHERE codprod = 150000;"));
    }
    open();
    selectRows({reg1(), reg2()});
    QTest::keyClick(grid(), Qt::Key_F5);
    QVERIFY(m_window->stopButton()->isVisible());
    bool stopShownAtTheBox = true;
    m_dialogs.onShow = [&] { stopShownAtTheBox = m_window->stopButton()->isVisible(); };
    if (stop) {
        QTRY_VERIFY_WITH_TIMEOUT(m_window->progressLabel()->text().contains(QStringLiteral("faltam cerca de")), 60000);
        QTest::keyClick(grid(), Qt::Key_Escape);
    }
    waitForUpdate();

    QVERIFY(!stopShownAtTheBox);
    QCOMPARE(m_dialogs.kinds().size(), 1);
    const int percent = m_window->progressBar()->percent();
    QVERIFY2(percent > 0 && percent < 100, qPrintable(QString::number(percent)));
    const QString label = m_window->progressLabel()->text();
    QVERIFY2(!label.contains(QStringLiteral("faltam")), qPrintable(label));
    if (stop) {
        QVERIFY2(label.startsWith(QStringLiteral("CAIXA 127.0.0.")), qPrintable(label));
    } else {
        // The failing register's last row, before the refused one.
        QVERIFY2(label.startsWith(QStringLiteral("CAIXA %1 — ").arg(reg2())), qPrintable(label));
        QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
    }
}

// The panel of a run of eight registers shows every one of them.
void WindowFleetTest::panelShowsEveryRegister()
{
    TestDb::plantProducts(100000);
    QString rows;
    QStringList addresses{reg1(), reg2()};
    for (int i = 0; i < 6; ++i)
        addresses << QStringLiteral("127.0.0.%1").arg(90 + i);
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV;"));
    for (qsizetype i = 0; i < addresses.size(); ++i)
        TestDb::run(central(), QStringLiteral("INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', %2);")
                                   .arg(addresses[i]).arg(i + 1));
    open();
    QTest::keyClick(grid(), Qt::Key_F5, Qt::ControlModifier);
    QVERIFY(m_window->updates()->isRunning());
    QListWidget *panel = m_window->registerPanel();
    QCOMPARE(panel->count(), 8);
    QApplication::processEvents();
    for (int i = 0; i < panel->count(); ++i) {
        const QRect shown = panel->visualItemRect(panel->item(i));
        // Every line within the panel's height (a long line may run past its width).
        QVERIFY2(shown.top() >= 0 && shown.bottom() < panel->viewport()->height(),
                 qPrintable(QStringLiteral("line %1 at %2,%3 %4x%5 outside a viewport %6 high")
                                .arg(i).arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                .arg(panel->viewport()->height())));
    }
    waitForUpdate();
}


// An address typed into a row but not yet written to PDV is not the register's yet: the row's
// state stays that of the register PDV holds, until the row is written.
void WindowFleetTest::stateFollowsTheStoredAddress()
{
    TestDb::plantProducts(100);
    UpdateFixture::Outcome earlier;
    UpdateFixture::runUpdate(earlier, reg1(), {update::Table::Produtos});
    QCOMPARE(earlier.report.outcome, update::UpdateOutcome::Succeeded);
    open();
    const int row = rowOf(reg1());
    QCOMPARE(stateOf(reg1(), QStringLiteral("Resultado")).data().toString(), QStringLiteral("sucesso"));
    QVERIFY(grid()->model()->setData(grid()->model()->index(row, 0), QStringLiteral("10.9.9.8"), Qt::EditRole));
    QCOMPARE(grid()->model()->index(row, 0).data(Qt::EditRole).toString(), QStringLiteral("10.9.9.8"));
    QCOMPARE(grid()->model()->index(row, stateSection(QStringLiteral("Resultado"))).data().toString(),
             QStringLiteral("sucesso"));
    QVERIFY(!grid()->model()->index(row, stateSection(QStringLiteral("Última atualização"))).data().toString().isEmpty());
}

QTEST_MAIN(WindowFleetTest)
#include "tst_windowfleet.moc"
