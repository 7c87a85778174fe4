// The main window on the offscreen platform against the real central test server: its layout,
// the register list's display, in-place editing, new rows, the delete command and its keys,
// the progress bar and the real message boxes.
#include "support/TestDb.h"
#include "support/WindowTestBase.h"

#include "window/Gauge.h"
#include "window/MainWindow.h"
#include "window/MessageBoxDialogs.h"
#include "window/RegisterGrid.h"
#include "window/Translations.h"
#include "window/UpdateController.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace startup;
using namespace window;
using update::Dialogs;
using update::GaugeValues;
using update::ProgressState;

using TestDb::central;

namespace {

// Counts the central's PDV rows, reading the server directly rather than the list.
int pdvCount()
{
    return TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM PDV")).toInt();
}

// IFNULL turns a NULL column into the text NULL, so a NULL can be told apart from an empty value.
// When the IP matches no row, the result is empty, as ctrlDeleteAsksFirst relies on. Both
// arguments are spliced into the SQL text as they are given.
QString pdvValue(const QString &ip, const QString &column)
{
    return TestDb::scalar(central(), QStringLiteral("SELECT IFNULL(%1, 'NULL') FROM PDV WHERE IP = '%2'").arg(column, ip));
}

// Position of a column title in the window's column list, where -1 means an unknown name. The
// qsizetype from indexOf is narrowed to int for the model's API.
int section(const QString &name)
{
    return int(MainWindow::registerColumnNames().indexOf(name));
}

} // namespace

// Each test opens the window anew through WindowTestBase. cleanup() closes it again, so no window
// or running update carries over to the next test.
class WindowTest : public WindowTestBase
{
    Q_OBJECT

private slots:
    // Gives the central a fresh schema once; init() then rewrites PDV before each test.
    void initTestCase();
    void init();
    void cleanup();

    void initialState();
    void columns();
    void displayedValues_data();
    void displayedValues();
    void titleClickDoesNotSort();
    void tahomaWhereverItIs();
    void nothingClipped_data();
    void nothingClipped();
    void rowIndicator();

    void rightClickThenApagar();
    void f12DeletesCurrentRow_data();
    void f12DeletesCurrentRow();
    void commandKeysNeedTheGrid();
    void ctrlDeleteAsksFirst_data();
    void ctrlDeleteAsksFirst();
    void apagarWithoutRows_data();
    void apagarWithoutRows();
    void apagarRefusedByServer();

    void editPostedWhenRowLeft_data();
    void editPostedWhenRowLeft();
    void refusedEntry();
    void refusedRowStaysCurrent_data();
    void refusedRowStaysCurrent();
    void commandsActOnTheRefusedRow();
    void writeThatFindsNoRow_data();
    void writeThatFindsNoRow();
    void newRows_data();
    void newRows();
    void newRowPosted();
    void modelsKeepTheirContracts();
    void apagarDropsNewRow();
    void listNeverRefreshed();

    void gauge_data();
    void gauge();
    void messageBoxesFromWorker();
    void standardButtonsInPortuguese();

private:
    QStringList listed() const;
    int currentRow() const { return grid()->currentIndex().row(); }
    // Rows with a highlighted cell, in order.
    QList<int> selectedRows() const;
    RegisterGrid *grid() const { return m_window->registerGrid(); }
    QAbstractItemModel *list() const { return grid()->model(); }
    void select(int row, const QString &column = QStringLiteral("IP"));
    void typeInto(int row, const QString &column, const QString &text);
    QAction *action(const QString &name) const { return m_window->findChild<QAction *>(name); }

};

void WindowTest::initTestCase()
{
    QVERIFY(TestDb::resetSchema(central(), true));
}

void WindowTest::init()
{
    QVERIFY(!TestDb::run(central(), QStringLiteral(
        "DROP TRIGGER IF EXISTS pdv_keep; ALTER TABLE PDV DROP COLUMN IF EXISTS Versao; DELETE FROM PDV;"
        "INSERT INTO PDV VALUES"
        " ('10.0.0.1', 'A', 1, 'CAIXA-01', 'maria', '2024-03-05', '08:30:00', 1234.50, 5000, 321, 'ver fonte'),"
        " ('10.0.0.2', 'B', 2, 'CAIXA-02', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " ('10.0.0.3', 'A', 3, 'CAIXA-03', 'josé', '2023-12-31', '23:59:59', 0.05, 12, 1, NULL);")).isNull());
    m_dialogs.clear();
    m_dialogs.answer = true;
}

void WindowTest::cleanup()
{
    closeWindow();
}

// The IP of each listed row, read from column 0 in display order, so tests compare the list with
// PDV's rows.
QStringList WindowTest::listed() const
{
    QStringList addresses;
    for (int row = 0; row < list()->rowCount(); ++row)
        addresses << list()->index(row, 0).data().toString();
    return addresses;
}

// A row can have several highlighted cells; each row is kept once and the result sorted, so a
// refused row compares as {1}.
QList<int> WindowTest::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : grid()->selectionModel()->selectedIndexes()) {
        if (!rows.contains(index.row()))
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A real click at the cell's centre, so the grid's own mouse handling runs (leaving the previous
// row, among other things). It then checks that the click really made the cell current.
void WindowTest::select(int row, const QString &column)
{
    const QModelIndex index = list()->index(row, section(column));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(index).center());
    QCOMPARE(grid()->currentIndex(), index);
}

// F2 opens the cell editor. selectAll and Backspace clear the old text so the typed text replaces
// it. Return closes the editor, and settle() lets the posted commit land before the test looks.
// The row is only written to PDV once it is left.
void WindowTest::typeInto(int row, const QString &column, const QString &text)
{
    select(row, column);
    QTest::keyClick(grid(), Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
}

// The window opens maximised, yet its normal size is 741 by 431. nothingClipped checks the ten
// columns against that 741.
void WindowTest::initialState()
{
    open();
    MainWindow &w = *m_window;
    QCOMPARE(w.objectName(), QStringLiteral("Form1"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Varelo"));
    QVERIFY(w.windowState().testFlag(Qt::WindowMaximized));
    QCOMPARE(w.normalGeometry().size(), QSize(741, 431));
    QCOMPARE(w.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w.font().pointSize(), 8);

    auto *panel = w.findChild<QFrame *>(QStringLiteral("Panel1"));
    QVERIFY(panel);
    QCOMPARE(panel->height(), 71);
    QCOMPARE(panel->width(), w.centralWidget()->width());
    QCOMPARE(panel->y(), 0);
    // The grid's top being one pixel below the panel's bottom means the two touch with no gap. Its
    // bottom at the central widget's height minus one means it fills the rest of the window.
    QCOMPARE(grid()->geometry().top(), panel->geometry().bottom() + 1);
    QCOMPARE(grid()->geometry().bottom(), w.centralWidget()->height() - 1);

    auto *label = w.findChild<QLabel *>(QStringLiteral("Label1"));
    auto *gauge = w.findChild<Gauge *>(QStringLiteral("Gauge1"));
    QVERIFY(label && gauge);
    QCOMPARE(label->parentWidget(), panel);
    QCOMPARE(label->text(), QString());
    QCOMPARE(label->height(), 13);
    QCOMPARE(label->geometry().top(), panel->contentsRect().top());
    QCOMPARE(label->width(), panel->contentsRect().width());
    QCOMPARE(gauge->parentWidget(), panel);
    QCOMPARE(gauge->geometry().top(), label->geometry().bottom() + 1);
    QCOMPARE(gauge->height(), 21);
    QCOMPARE(gauge->width(), panel->contentsRect().width());
    QCOMPARE(gauge->minimum(), 0);
    QCOMPARE(gauge->maximum(), 100);
    QCOMPARE(gauge->value(), 0);

    // The grid has the focus; Tab order runs on through the boxes 1 to 5 and back to it.
    QCOMPARE(QApplication::focusWidget(), grid());
    QCOMPARE(grid()->objectName(), QStringLiteral("DBGrid1"));
    QList<QWidget *> order;
    // Walks the focus chain from the grid round to the grid again. It keeps only visible widgets
    // of this window that Tab can reach, so hidden or foreign widgets do not disturb the expected
    // order.
    for (QWidget *next = grid()->nextInFocusChain(); next != grid(); next = next->nextInFocusChain()) {
        if (next->isVisible() && next->focusPolicy() & Qt::TabFocus && next->window() == &w)
            order << next;
    }
    QList<QWidget *> boxes;
    QList<bool> ticked;
    for (int i = 1; i <= 5; ++i) {
        boxes << w.checkBox(i);
        ticked << w.checkBox(i)->isChecked();
    }
    QCOMPARE(order, boxes);
    // A full update copies the products alone until the operator ticks more.
    QCOMPARE(ticked, (QList<bool>{true, false, false, false, false}));
}

void WindowTest::columns()
{
    // An extra column between the shown ones must change nothing.
    QVERIFY(!TestDb::run(central(), QStringLiteral("ALTER TABLE PDV ADD COLUMN Versao VARCHAR(10) AFTER Numero;")).isNull());
    // Versao is added before the window opens and dropped right after. The list keeps its ten PDV
    // titles in their order whatever columns the table has.
    open();
    QVERIFY(!TestDb::run(central(), QStringLiteral("ALTER TABLE PDV DROP COLUMN Versao;")).isNull());

    // The ten of PDV, then the two of Varelo's own, read from the update history.
    const QStringList expected = {"IP",      "Status",  "Numero",  "Computador", "Usuario",
                                  "DtCarga", "HrCarga", "VlVenda", "QtProdutos", "QtCupons",
                                  "Última atualização", "Resultado"};
    QStringList titles;
    for (int i = 0; i < list()->columnCount(); ++i)
        titles << list()->headerData(i, Qt::Horizontal).toString();
    QCOMPARE(titles, expected);
    QCOMPARE(grid()->horizontalHeader()->count(), 12);
    QCOMPARE(grid()->columnWidth(section("IP")), 95);
    QCOMPARE(grid()->columnWidth(section("Computador")), 140);
    QCOMPARE(grid()->columnWidth(section("Usuario")), 94);
    // These three widths are not fixed, but each must be at least the header's size hint so its
    // title is not cut.
    for (const QString &name : {QStringLiteral("Status"), QStringLiteral("VlVenda"), QStringLiteral("QtCupons")}) {
        const int width = grid()->columnWidth(section(name));
        QVERIFY2(width >= grid()->horizontalHeader()->sectionSizeHint(section(name)), qPrintable(name));
    }
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

void WindowTest::displayedValues_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");

    // The central stores 1234.50; the list shows a decimal comma and no trailing zero. 0.05 keeps
    // its leading zero, and 2024-03-05 shows as 05/03/2024. Row 1's NULLs show as empty cells.
    QTest::newRow("decimal comma, no trailing zero") << 0 << "VlVenda" << "1234,5";
    QTest::newRow("cents") << 2 << "VlVenda" << "0,05";
    QTest::newRow("date day/month/year") << 0 << "DtCarga" << "05/03/2024";
    QTest::newRow("time") << 2 << "HrCarga" << "23:59:59";
    QTest::newRow("integer") << 0 << "QtProdutos" << "5000";
    QTest::newRow("accented text") << 2 << "Usuario" << "josé";
    QTest::newRow("NULL number") << 1 << "VlVenda" << "";
    QTest::newRow("NULL date") << 1 << "DtCarga" << "";
}

void WindowTest::displayedValues()
{
    QFETCH(int, row);
    QFETCH(QString, column);
    QFETCH(QString, text);
    open();
    QCOMPARE(list()->index(row, section(column)).data(Qt::DisplayRole).toString(), text);
}

// Two clicks on one title would sort one way and then the other if sorting were on. The order
// stays as PDV returned it, and no sort indicator shows.
void WindowTest::titleClickDoesNotSort()
{
    open();
    const QHeaderView *titles = grid()->horizontalHeader();
    const int x = titles->sectionViewportPosition(section("Computador")) + 5;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QVERIFY(!titles->isSortIndicatorShown());
}

void WindowTest::tahomaWhereverItIs()
{
    // Debian's fonts-wine (which the scripts install) puts tahoma.ttf where fontconfig does not
    // look; the window loads it from there.
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        QSKIP("this machine has no tahoma.ttf from fonts-wine");
    // The check box, the grid and the progress label each resolve to Tahoma 8 once the window has
    // loaded the file.
    open();
    for (QWidget *widget : {static_cast<QWidget *>(m_window->checkBox(3)), static_cast<QWidget *>(grid()),
                            static_cast<QWidget *>(m_window->progressLabel())}) {
        QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("Tahoma"));
        QCOMPARE(QFontInfo(widget->font()).pointSize(), 8);
    }
}

// An empty family keeps the window's own font, and its points are then unused. The DejaVu rows
// change the font after opening, so the layout has to take a font it was not built with.
void WindowTest::nothingClipped_data()
{
    QTest::addColumn<QString>("family"); // "" for the window's own font
    QTest::addColumn<int>("points");
    QTest::newRow("the window's font") << "" << 0;
    QTest::newRow("DejaVu Sans 8, Linux's usual stand-in") << "DejaVu Sans" << 8;
    QTest::newRow("DejaVu Sans 11") << "DejaVu Sans" << 11;
}

void WindowTest::nothingClipped()
{
    QFETCH(QString, family);
    QFETCH(int, points);
    open();
    if (!family.isEmpty())
        m_window->setFont(QFont(family, points));
    // The family actually used, which goes into every failure message, because the family asked
    // for may not be the one found.
    const QString used = QFontInfo(m_window->checkBox(1)->font()).family();

    // Every caption whole, and no box over a box of the next column.
    for (int i = 1; i <= 5; ++i) {
        QCheckBox *box = m_window->checkBox(i);
        QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(used + QLatin1Char(' ') + box->text()));
        for (int j = i + 1; j <= 5; ++j) {
            QCheckBox *other = m_window->checkBox(j);
            // Boxes with the same x are in one column and may stack. Only boxes in different
            // columns are checked, and each must end left of the next column.
            if (other->x() != box->x())
                QVERIFY2(box->geometry().right() < other->x(), qPrintable(used + QLatin1Char(' ') + box->text()));
        }
    }
    // The ten columns fit the window at its first size.
    int total = 2 * grid()->frameWidth() + grid()->verticalHeader()->width();
    for (int section = 0; section < 10; ++section)
        total += grid()->columnWidth(section);
    QVERIFY2(total <= 741, qPrintable(QStringLiteral("%1: %2").arg(used).arg(total)));
    // The row indicator's marks fit in it.
    const QFontMetrics metrics(grid()->verticalHeader()->font());
    // The widest mark the indicator column draws must fit in its width.
    QVERIFY(metrics.horizontalAdvance(QChar(0x25B6)) <= grid()->verticalHeader()->width());
}

// Reads each row's vertical header text as the grid shows it. current and edited are the two marks
// used, and a new row shows an asterisk.
void WindowTest::rowIndicator()
{
    open();
    const auto marks = [this] {
        QStringList shown;
        for (int row = 0; row < list()->rowCount(); ++row)
            shown << list()->headerData(row, Qt::Vertical).toString();
        return shown;
    };
    const QString current = QString(QChar(0x25B6));
    const QString edited = QString(QChar(0x270E));
    select(1);
    QCOMPARE(marks(), (QStringList{"", current, ""}));
    // A cell editor open, then a change not yet written: the row is being edited.
    QTest::keyClick(grid(), Qt::Key_F2);
    QCOMPARE(marks(), (QStringList{"", edited, ""}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(marks(), (QStringList{"", current, ""}));
    typeInto(1, QStringLiteral("Computador"), QStringLiteral("OUTRO"));
    QCOMPARE(marks(), (QStringList{"", edited, ""}));
    // Written when left; the mark moves with the current row.
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(marks(), (QStringList{"", "", current}));
    // A new row is marked as such.
    QTest::keyClick(grid(), Qt::Key_Insert);
    QCOMPARE(marks(), (QStringList{"", "", "*", ""}));
    QTest::keyClick(grid(), Qt::Key_Escape);
    QCOMPARE(marks().size(), 3);
    QCOMPARE(marks().count(current), 1);
}

// The context menu event goes straight to the viewport over row 1 while row 0 is current. This
// checks that the row under the pointer becomes current before the menu acts.
void WindowTest::rightClickThenApagar()
{
    open();
    QCOMPARE(currentRow(), 0);
    const QRect cell = grid()->visualRect(list()->index(1, section("Computador")));
    QContextMenuEvent click(QContextMenuEvent::Mouse, cell.center(), grid()->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid()->viewport(), &click);

    // The clicked row is current before the menu opens.
    QCOMPARE(currentRow(), 1);
    QCOMPARE(m_window->currentAddress(), QStringLiteral("10.0.0.2"));
    auto *menu = m_window->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // A2 in PopupMenu1 is the Apagar command. It deletes without asking, which is why no dialog is
    // recorded, and the row after the deleted one becomes current.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action(QStringLiteral("A2"))).center());

    QCOMPARE(m_dialogs.kinds(), QStringList());
    QCOMPARE(TestDb::rows(central(), QStringLiteral("SELECT IP FROM PDV ORDER BY IP")),
             (QList<QStringList>{{"10.0.0.1"}, {"10.0.0.3"}}));
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.3"}));
    QCOMPARE(m_window->currentAddress(), QStringLiteral("10.0.0.3"));
}

void WindowTest::f12DeletesCurrentRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("current");

    QTest::newRow("first: the next becomes current") << 0 << QStringList{"10.0.0.2", "10.0.0.3"} << "10.0.0.2";
    QTest::newRow("last: the previous becomes current") << 2 << QStringList{"10.0.0.1", "10.0.0.2"} << "10.0.0.2";
}

void WindowTest::f12DeletesCurrentRow()
{
    QFETCH(int, row);
    QFETCH(QStringList, left);
    QFETCH(QString, current);
    open();
    select(row, QStringLiteral("Status"));
    QTest::keyClick(grid(), Qt::Key_F12);

    QCOMPARE(m_dialogs.kinds(), QStringList());
    QCOMPARE(pdvCount(), 2);
    QCOMPARE(listed(), left);
    QCOMPARE(m_window->currentAddress(), current);
    // The current column survives the deletion, so the operator stays in Status on the new current
    // row.
    QCOMPARE(grid()->currentIndex().column(), section("Status"));

    // Still at work from the cell editor.
    typeInto(0, QStringLiteral("Computador"), QStringLiteral("X"));
    // F12 is pressed inside an open cell editor and still deletes a second row without a question,
    // leaving one row in PDV.
    QTest::keyClick(grid(), Qt::Key_F2);
    QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
    QCOMPARE(pdvCount(), 1);
    QCOMPARE(m_dialogs.kinds(), QStringList());
}

// With box 2 focused, F12, F5 and F6 must not delete, refresh, update or ask anything. The box
// must not be toggled either: the commands belong to the grid alone.
void WindowTest::commandKeysNeedTheGrid()
{
    open();
    QCheckBox *box = m_window->checkBox(2);
    box->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), box);
    for (Qt::Key key : {Qt::Key_F12, Qt::Key_F5, Qt::Key_F6})
        QTest::keyClick(box, key);

    QCOMPARE(pdvCount(), 3);
    QCOMPARE(listed().size(), 3);
    QCOMPARE(m_dialogs.kinds(), QStringList());
    QVERIFY(!box->isChecked());
}

void WindowTest::ctrlDeleteAsksFirst_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("left");

    QTest::newRow("No keeps the row") << false << 3;
    QTest::newRow("Yes deletes it") << true << 2;
}

void WindowTest::ctrlDeleteAsksFirst()
{
    QFETCH(bool, answer);
    QFETCH(int, left);
    open();
    m_dialogs.answer = answer;
    select(1);
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("question")});
    QCOMPARE(m_dialogs.shown().first().caption, QStringLiteral("Confirmação"));
    QCOMPARE(m_dialogs.shown().first().text, QStringLiteral("Excluir registro?"));
    QCOMPARE(pdvCount(), left);
    QCOMPARE(listed().size(), left);
    QCOMPARE(pdvValue(QStringLiteral("10.0.0.2"), QStringLiteral("IP")), answer ? QString() : QStringLiteral("10.0.0.2"));
}

void WindowTest::apagarWithoutRows_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");

    QTest::newRow("list closed") << false
                                 << "Não é possível apagar: a lista de caixas está fechada, sem conexão com o banco de dados";
    QTest::newRow("list empty") << true << "Não é possível apagar: a lista de caixas está vazia";
}

// connected false opens without sys.txt, so the list is closed. connected true empties PDV before
// opening. The insert made afterwards shows the list is never re-read: the grid still has no rows,
// and PDV ends with one row (emptied) or four (three plus one).
void WindowTest::apagarWithoutRows()
{
    QFETCH(bool, connected);
    QFETCH(QString, message);
    if (connected)
        QVERIFY(!TestDb::run(central(), QStringLiteral("DELETE FROM PDV;")).isNull());
    open(connected);
    QVERIFY(!TestDb::run(central(), QStringLiteral("INSERT INTO PDV (IP) VALUES ('10.0.0.7');")).isNull());

    QTest::keyClick(grid(), Qt::Key_F12);
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(m_dialogs.shown().first().text, message);
    QCOMPARE(pdvCount(), connected ? 1 : 4);
    QCOMPARE(list()->rowCount(), 0);
    QCOMPARE(m_window->currentAddress(), QString());

    // Ctrl+Delete has nothing to ask about either.
    m_dialogs.clear();
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_dialogs.kinds(), QStringList());
}

// The trigger makes the server refuse every delete from PDV. The server's own text reaches the
// report as it is, and the list and current row are left as they were.
void WindowTest::apagarRefusedByServer()
{
    QVERIFY(!TestDb::run(central(), QStringLiteral(
        "CREATE TRIGGER pdv_keep BEFORE DELETE ON PDV FOR EACH ROW "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Caixa em uso pela retaguarda';")).isNull());
    open();
    select(1);
    QTest::keyClick(grid(), Qt::Key_F12);

    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(m_dialogs.shown().first().text, QStringLiteral("Caixa em uso pela retaguarda"));
    QCOMPARE(pdvCount(), 3);
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(m_window->currentAddress(), QStringLiteral("10.0.0.2"));
}

// Columns are typed, stored and shown differently. 12,50 is stored as 12.50 and shown as 12,5.
// 05/03/2025 is stored as 2025-03-05. 7:15 is stored as 07:15:00 and shown that way. An emptied
// number is stored as NULL and shown empty.
void WindowTest::editPostedWhenRowLeft_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    QTest::newRow("text") << "Computador" << "CAIXA DA ENTRADA" << "CAIXA DA ENTRADA" << "CAIXA DA ENTRADA";
    QTest::newRow("decimal comma") << "VlVenda" << "12,50" << "12.50" << "12,5";
    QTest::newRow("date") << "DtCarga" << "05/03/2025" << "2025-03-05" << "05/03/2025";
    QTest::newRow("time") << "HrCarga" << "7:15" << "07:15:00" << "07:15:00";
    QTest::newRow("integer") << "Numero" << "42" << "42" << "42";
    QTest::newRow("emptied number becomes NULL") << "QtCupons" << "" << "NULL" << "";
}

void WindowTest::editPostedWhenRowLeft()
{
    QFETCH(QString, column);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    open();
    // The cell's value in PDV before the edit, used to show that committing the cell alone writes
    // nothing.
    const QString before = pdvValue(QStringLiteral("10.0.0.1"), column);
    typeInto(0, column, typed);

    // The row is posted when it is left, not when the cell is.
    QCOMPARE(pdvValue(QStringLiteral("10.0.0.1"), column), before);
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(currentRow(), 1);
    QCOMPARE(pdvValue(QStringLiteral("10.0.0.1"), column), stored);
    QCOMPARE(list()->index(0, section(column)).data().toString(), shown);
    QCOMPARE(m_dialogs.kinds(), QStringList());
}

// 12.5 with a point is refused at once as not a number. The cell goes back to 1234,5, so leaving
// the row has nothing to write and PDV keeps 1234.50.
void WindowTest::refusedEntry()
{
    open();
    typeInto(0, QStringLiteral("VlVenda"), QStringLiteral("12.5"));
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(m_dialogs.shown().first().text, QStringLiteral("'12.5' não é um valor numérico válido"));
    QCOMPARE(list()->index(0, section("VlVenda")).data().toString(), QStringLiteral("1234,5"));
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(pdvValue(QStringLiteral("10.0.0.1"), QStringLiteral("VlVenda")), QStringLiteral("1234.50"));
}

void WindowTest::refusedRowStaysCurrent_data()
{
    QTest::addColumn<QString>("leave"); // "down", "up", "click", "right click"
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal"); // in the error report

    // A second register with another one's address: PDV's key refuses it, in the server's
    // Portuguese.
    QTest::newRow("duplicate IP, Down") << "down" << "IP" << "10.0.0.1" << "Entrada '10.0.0.1' duplicada";
    QTest::newRow("duplicate IP, Up") << "up" << "IP" << "10.0.0.3" << "Entrada '10.0.0.3' duplicada";
    QTest::newRow("duplicate IP, click on another row") << "click" << "IP" << "10.0.0.3"
                                                        << "Entrada '10.0.0.3' duplicada";
    QTest::newRow("duplicate IP, right click on another row") << "right click" << "IP" << "10.0.0.1"
                                                              << "Entrada '10.0.0.1' duplicada";
    // The server's own rule, through a trigger.
    QTest::newRow("refused by a trigger, click") << "click" << "Computador" << "CAIXA-X"
                                                 << "Computador reservado";
}

// The trigger refuses any update that sets Computador to CAIXA-X. Two cells of row 1 are changed,
// the tested column and Status, so the refused write carries a second change that must not reach
// PDV either.
void WindowTest::refusedRowStaysCurrent()
{
    QFETCH(QString, leave);
    QFETCH(QString, column);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    QVERIFY(!TestDb::run(central(), QStringLiteral(
        "DELIMITER //\n"
        "CREATE TRIGGER pdv_keep BEFORE UPDATE ON PDV FOR EACH ROW IF NEW.Computador = 'CAIXA-X' THEN "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Computador reservado'; END IF //\n")).isNull());
    open();
    typeInto(1, column, typed);
    typeInto(1, QStringLiteral("Status"), QStringLiteral("Z"));
    // The row the operator tries to reach: row 0 for Up and the right click, row 2 otherwise.
    const int other = leave == QLatin1String("up") || leave == QLatin1String("right click") ? 0 : 2;
    const QRect cell = grid()->visualRect(list()->index(other, section("Computador")));
    if (leave == QLatin1String("down")) {
        QTest::keyClick(grid(), Qt::Key_Down);
    } else if (leave == QLatin1String("up")) {
        QTest::keyClick(grid(), Qt::Key_Up);
    } else if (leave == QLatin1String("click")) {
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        // A right click as the system delivers it: the button, then the menu's event.
        QTest::mouseClick(grid()->viewport(), Qt::RightButton, {}, cell.center());
        QContextMenuEvent click(QContextMenuEvent::Mouse, cell.center(), grid()->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(grid()->viewport(), &click);
        // The menu is not opened on a row that is not current.
        QVERIFY(!m_window->findChild<QMenu *>(QStringLiteral("PopupMenu1"))->isVisible());
    }
    settle();

    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QVERIFY2(m_dialogs.shown().first().text.contains(refusal), qPrintable(m_dialogs.shown().first().text));
    // The refused row is the current one and the only one highlighted, with what was typed.
    QCOMPARE(currentRow(), 1);
    QCOMPARE(selectedRows(), QList<int>{1});
    QCOMPARE(list()->headerData(1, Qt::Vertical).toString(), QString(QChar(0x270E)));
    QCOMPARE(list()->headerData(other, Qt::Vertical).toString(), QString());
    QCOMPARE(list()->index(1, section(column)).data().toString(), typed);
    QCOMPARE(pdvValue(QStringLiteral("10.0.0.2"), QStringLiteral("Status")), QStringLiteral("B"));

    // Escape abandons the row's changes; then the operator moves on freely.
    QTest::keyClick(grid(), Qt::Key_Escape);
    QCOMPARE(list()->index(1, 0).data().toString(), QStringLiteral("10.0.0.2"));
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(currentRow(), 2);
    QCOMPARE(selectedRows(), QList<int>{2});
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(pdvValue(QStringLiteral("10.0.0.2"), QStringLiteral("Status")), QStringLiteral("B"));
    QCOMPARE(pdvCount(), 3);
}

void WindowTest::commandsActOnTheRefusedRow()
{
    open();
    typeInto(1, QStringLiteral("IP"), QStringLiteral("10.0.0.3"));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                      grid()->visualRect(list()->index(2, section("Status"))).center());
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(selectedRows(), QList<int>{1});

    // F5 first writes the row, which PDV refuses again: no update of any register.
    QTest::keyClick(grid(), Qt::Key_F5);
    settle();
    QCOMPARE(m_dialogs.kinds(), (QStringList{QStringLiteral("report"), QStringLiteral("report")}));
    QVERIFY(!m_window->updates()->isRunning());

    // F12 deletes the row on screen, the refused one, and no other.
    QTest::keyClick(grid(), Qt::Key_F12);
    QCOMPARE(TestDb::rows(central(), QStringLiteral("SELECT IP FROM PDV ORDER BY IP")),
             (QList<QStringList>{{"10.0.0.1"}, {"10.0.0.3"}}));
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.3"}));
}

void WindowTest::writeThatFindsNoRow_data()
{
    QTest::addColumn<QString>("meanwhile"); // what another program does to 10.0.0.2
    QTest::addColumn<bool>("deleting");     // the operator's Apagar (F12) rather than an edit
    QTest::addColumn<bool>("written");

    QTest::newRow("row deleted") << "DELETE FROM PDV WHERE IP = '10.0.0.2'" << false << false;
    QTest::newRow("key changed") << "UPDATE PDV SET IP = '10.0.0.7' WHERE IP = '10.0.0.2'" << false << false;
    // The key still finds the row: the operator's values are written over the other change.
    QTest::newRow("another column changed") << "UPDATE PDV SET Usuario = 'ana' WHERE IP = '10.0.0.2'" << false
                                            << true;
    // Nothing changes in the row, and it is still found.
    QTest::newRow("the same values written") << "" << false << true;
    // Apagar finds the row by the key the list read: deleting nothing must not pass for a deletion.
    QTest::newRow("Apagar, key changed") << "UPDATE PDV SET IP = '10.0.0.7' WHERE IP = '10.0.0.2'" << true << false;
    QTest::newRow("Apagar, row deleted") << "DELETE FROM PDV WHERE IP = '10.0.0.2'" << true << false;
    QTest::newRow("Apagar, another column changed") << "UPDATE PDV SET Usuario = 'ana' WHERE IP = '10.0.0.2'" << true
                                                    << true;
}

void WindowTest::writeThatFindsNoRow()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, deleting);
    QFETCH(bool, written);
    open();
    if (!meanwhile.isEmpty())
        QVERIFY(!TestDb::run(central(), meanwhile + QLatin1Char(';')).isNull());
    // Snapshot of the whole table after the other program's change, so a write that finds no row
    // can be shown to have changed nothing.
    const QString before = TestDb::run(central(), QStringLiteral("SELECT * FROM PDV ORDER BY IP"));
    if (deleting) {
        select(1, QStringLiteral("Status"));
        QTest::keyClick(grid(), Qt::Key_F12);
        settle();
        // Only a change to another column leaves the key in place, and then the deletion goes
        // through as usual.
        if (written) {
            QCOMPARE(m_dialogs.kinds(), QStringList());
            QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.3"}));
            QCOMPARE(pdvCount(), 2);
            return;
        }
        QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
        const QString text = m_dialogs.shown().first().text;
        QVERIFY2(text.startsWith(QStringLiteral("Nada foi gravado: ")) && text.contains(QStringLiteral("10.0.0.2"))
                     && text.contains(QStringLiteral("outro programa")),
                 qPrintable(text));
        // Nothing deleted anywhere, and the row is still listed, current.
        QCOMPARE(TestDb::run(central(), QStringLiteral("SELECT * FROM PDV ORDER BY IP")), before);
        QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
        QCOMPARE(currentRow(), 1);
        return;
    }
    // A trailing space makes the cell differ from what the list read, so there is something to
    // post, while PDV ends up holding B as before. The write then changes no values yet must still
    // count as finding its row.
    const QString value = meanwhile.isEmpty() ? QStringLiteral("B ") : QStringLiteral("Z");
    typeInto(1, QStringLiteral("Status"), value);
    QTest::keyClick(grid(), Qt::Key_Down);
    settle();

    if (written) {
        QCOMPARE(m_dialogs.kinds(), QStringList());
        QCOMPARE(currentRow(), 2);
        QCOMPARE(pdvValue(QStringLiteral("10.0.0.2"), QStringLiteral("Status")), value.trimmed());
        return;
    }
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QVERIFY2(m_dialogs.shown().first().text.contains(QStringLiteral("outro programa")),
             qPrintable(m_dialogs.shown().first().text));
    QVERIFY2(m_dialogs.shown().first().text.contains(QStringLiteral("10.0.0.2")),
             qPrintable(m_dialogs.shown().first().text));
    // Nothing written anywhere, and the operator's values are still on screen, on the current row.
    QCOMPARE(TestDb::run(central(), QStringLiteral("SELECT * FROM PDV ORDER BY IP")), before);
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(currentRow(), 1);
    // The screen keeps the exact text typed, untrimmed, for the operator to correct or abandon.
    QCOMPARE(list()->index(1, section("Status")).data().toString(), value);
}

// from is the row first selected, key the key that adds a row, at where the new row must appear,
// and leave how it is left. Down past the last row appends at 3, and Insert puts the new row at
// the selected row's index.
void WindowTest::newRows_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("leave"); // a key, or 0 for a click on the first row

    QTest::newRow("Down past the last row, left upwards") << 2 << int(Qt::Key_Down) << 3 << int(Qt::Key_Up);
    QTest::newRow("Insert on a middle row, left downwards") << 1 << int(Qt::Key_Insert) << 1 << int(Qt::Key_Down);
    QTest::newRow("Insert on the first row, left with Escape") << 0 << int(Qt::Key_Insert) << 0 << int(Qt::Key_Escape);
    QTest::newRow("Insert on the last row, left by a click") << 2 << int(Qt::Key_Insert) << 2 << 0;
}

void WindowTest::newRows()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, at);
    QFETCH(int, leave);
    open();
    select(from);
    QTest::keyClick(grid(), Qt::Key(key));
    // The new row counts in the model at once but has no address: currentAddress is empty and its
    // mark is an asterisk.
    QCOMPARE(list()->rowCount(), 4);
    QCOMPARE(currentRow(), at);
    QCOMPARE(list()->headerData(at, Qt::Vertical).toString(), QStringLiteral("*"));
    QCOMPARE(m_window->currentAddress(), QString());
    if (key == Qt::Key_Down) {
        // Down on an untouched new last row adds no second one.
        QTest::keyClick(grid(), Qt::Key_Down);
        QCOMPARE(list()->rowCount(), 4);
        QCOMPARE(currentRow(), at);
    }

    // Left untouched, the new row is dropped and nothing reaches PDV.
    if (leave)
        QTest::keyClick(grid(), Qt::Key(leave));
    else
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(list()->index(0, 0)).center());
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(pdvCount(), 3);
    QCOMPARE(m_dialogs.kinds(), QStringList());
}

// Down from the last row appends row 3, and two cells are typed into it. PDV still has three rows
// until Up leaves the row. Numero, never typed, is stored as NULL, and 99,9 is stored as 99.90.
void WindowTest::newRowPosted()
{
    open();
    select(2);
    QTest::keyClick(grid(), Qt::Key_Down);
    typeInto(3, QStringLiteral("IP"), QStringLiteral("10.0.0.9"));
    typeInto(3, QStringLiteral("VlVenda"), QStringLiteral("99,9"));
    QCOMPARE(pdvCount(), 3);
    QTest::keyClick(grid(), Qt::Key_Up);

    QCOMPARE(m_dialogs.kinds(), QStringList());
    QCOMPARE(TestDb::rows(central(), QStringLiteral("SELECT IP, VlVenda, IFNULL(Numero, 'NULL') FROM PDV WHERE IP = '10.0.0.9'")),
             (QList<QStringList>{{"10.0.0.9", "99.90", "NULL"}}));
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9"}));
    QCOMPARE(list()->headerData(3, Qt::Vertical).toString(), QString());

    // Once posted it is a register like the others: Apagar deletes it from PDV.
    select(3);
    action(QStringLiteral("A2"))->trigger();
    QCOMPARE(pdvCount(), 3);
    QCOMPARE(m_window->currentAddress(), QStringLiteral("10.0.0.3"));
}

// The list the grid shows sits on two proxies (the rows still in PDV, the ten columns) over
// the table: each keeps Qt's model contract through what the operator does to the rows.
void WindowTest::modelsKeepTheirContracts()
{
    open();
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // Follows sourceModel from the grid's model down to the first model that is not a proxy,
    // putting a tester on each. A model broke Qt's contract if any of them reports a QtTest
    // failure.
    for (QAbstractItemModel *model = list(); model;) {
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
        auto *proxy = qobject_cast<QAbstractProxyModel *>(model);
        model = proxy ? proxy->sourceModel() : nullptr;
    }
    QCOMPARE(testers.size(), std::size_t(3));

    // Exercises every row change the grid makes: a new row appended and posted, one inserted and
    // dropped with Escape, an edit abandoned with Escape, and the posted row deleted. The list
    // must end as it began.
    select(2);
    QTest::keyClick(grid(), Qt::Key_Down);
    typeInto(3, QStringLiteral("IP"), QStringLiteral("10.0.0.9"));
    QTest::keyClick(grid(), Qt::Key_Up);
    select(1);
    QTest::keyClick(grid(), Qt::Key_Insert);
    QTest::keyClick(grid(), Qt::Key_Escape);
    typeInto(0, QStringLiteral("Computador"), QStringLiteral("CAIXA-10"));
    QTest::keyClick(grid(), Qt::Key_Escape);
    select(3);
    QTest::keyClick(grid(), Qt::Key_F12);
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList());
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

void WindowTest::apagarDropsNewRow()
{
    open();
    select(1);
    QTest::keyClick(grid(), Qt::Key_Insert);
    typeInto(1, QStringLiteral("IP"), QStringLiteral("10.0.0.8"));
    QTest::keyClick(grid(), Qt::Key_F12);

    QCOMPARE(m_dialogs.kinds(), QStringList());
    QCOMPARE(pdvCount(), 3);
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(m_window->currentAddress(), QStringLiteral("10.0.0.2"));
}

void WindowTest::listNeverRefreshed()
{
    open();
    QVERIFY(!TestDb::run(central(), QStringLiteral(
        "INSERT INTO PDV (IP) VALUES ('10.0.0.5'); UPDATE PDV SET Status = 'X' WHERE IP = '10.0.0.3';")).isNull());
    typeInto(0, QStringLiteral("Computador"), QStringLiteral("NOVO NOME"));
    QTest::keyClick(grid(), Qt::Key_Down);
    select(2);
    QTest::keyClick(grid(), Qt::Key_F12);

    QCOMPARE(m_dialogs.kinds(), QStringList());
    QCOMPARE(listed(), (QStringList{"10.0.0.1", "10.0.0.2"}));
    QCOMPARE(list()->index(0, section("Computador")).data().toString(), QStringLiteral("NOVO NOME"));
    QCOMPARE(pdvCount(), 3);
}

// Percent is truncated: 2 of 0..3 gives 66. For -10..20 the value 0 is 10 of 30, giving 33. An
// empty range gives 0. A value outside the range is clamped, and moving a bound past the value
// pulls the value along. The wide range spans 4,000,000,000, beyond int, yet 3,999,999,999 of it
// must give 99. An inverted range throws and leaves 0..100 with value 40.
void WindowTest::gauge_data()
{
    // Steps run in order on a fresh bar (0..100, value 0): "min N", "max N", "value N",
    // "all MIN MAX VALUE".
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("refused"); // the last step throws and changes nothing
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("percent");

    QTest::newRow("fresh") << "" << false << 0 << 100 << 0 << 0;
    QTest::newRow("half") << "max 200; value 100" << false << 0 << 200 << 100 << 50;
    QTest::newRow("truncated, not rounded") << "max 3; value 2" << false << 0 << 3 << 2 << 66;
    QTest::newRow("range below zero") << "min -10; max 20; value 0" << false << -10 << 20 << 0 << 33;
    QTest::newRow("empty range at zero") << "max 0" << false << 0 << 0 << 0 << 0;
    QTest::newRow("empty range elsewhere") << "max 5; min 5" << false << 5 << 5 << 5 << 0;
    QTest::newRow("value above the range") << "value 150" << false << 0 << 100 << 100 << 100;
    QTest::newRow("value below the range") << "value -5" << false << 0 << 100 << 0 << 0;
    QTest::newRow("lowering the maximum lowers the value") << "value 80; max 50" << false << 0 << 50 << 50 << 100;
    QTest::newRow("raising the minimum raises the value") << "value 10; min 30" << false << 30 << 100 << 30 << 0;
    QTest::newRow("wide range") << "min -2000000000; max 2000000000; value 1999999999" << false
                                << -2000000000 << 2000000000 << 1999999999 << 99;
    QTest::newRow("all three at once") << "all 10 20 15" << false << 10 << 20 << 15 << 50;
    QTest::newRow("maximum below the minimum") << "value 40; max -1" << true << 0 << 100 << 40 << 40;
    QTest::newRow("minimum above the maximum") << "value 40; min 101" << true << 0 << 100 << 40 << 40;
    QTest::newRow("inverted range at once") << "value 40; all 20 10 15" << true << 0 << 100 << 40 << 40;
}

// Runs each step on a fresh bar. all passes minimum, maximum and value at once through
// GaugeValues. A step that throws invalid_argument is recorded, and the steps after it still run.
void WindowTest::gauge()
{
    QFETCH(QString, steps);
    QFETCH(bool, refused);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(int, percent);

    Gauge bar;
    bool threw = false;
    for (const QString &step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        try {
            if (words.at(0) == QLatin1String("min"))
                bar.setMinimum(words.at(1).toInt());
            else if (words.at(0) == QLatin1String("max"))
                bar.setMaximum(words.at(1).toInt());
            else if (words.at(0) == QLatin1String("value"))
                bar.setValue(words.at(1).toInt());
            else
                bar.setValues(GaugeValues{words.at(1).toInt(), words.at(2).toInt(), words.at(3).toInt()});
        } catch (const std::invalid_argument &) {
            threw = true;
        }
    }
    QCOMPARE(threw, refused);
    QCOMPARE(bar.minimum(), minimum);
    QCOMPARE(bar.maximum(), maximum);
    QCOMPARE(bar.value(), value);
    QCOMPARE(bar.percent(), percent);
}

// MessageBoxDialogs is called from a plain std::thread. The boxes must appear on the GUI thread,
// and the worker must get back the button pressed.
void WindowTest::messageBoxesFromWorker()
{
    // The real boxes, asked for from a worker thread: shown on the GUI thread, and the
    // operator's answer travels back.
    MessageBoxDialogs dialogs;
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };
    QList<Seen> seen;
    QTimer operatorHand;
    operatorHand.setInterval(10);
    // Every 10 ms, takes the active modal message box if there is one. It records the box's title,
    // text and icon, then presses Yes or, for boxes without it, Ok, the way an operator would
    // answer each box in turn.
    connect(&operatorHand, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen << Seen{box->windowTitle(), box->text(), box->icon()};
        QAbstractButton *button = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
        button->click();
    });
    operatorHand.start();

    // done is written on the worker and polled on the GUI thread, so it is atomic. answer is only
    // read after join(), which orders the write before it.
    std::atomic_bool done = false;
    bool answer = false;
    std::thread worker([&] {
        dialogs.errorReport(QStringLiteral("Lost connection to server"));
        dialogs.warning(QStringLiteral("Atenção"), QStringLiteral("Não foi possível atualizar esse caixa"));
        answer = dialogs.question(QStringLiteral("Confirmação"), QStringLiteral("Excluir registro?"));
        done = true;
    });
    // QTRY keeps the event loop turning while it waits, so the GUI thread can show the boxes the
    // worker asks for, and the timer can answer them.
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    worker.join();

    QCOMPARE(seen.size(), 3);
    // The error report takes the program's name as its title, a full stop after the text and the
    // critical icon. answer is true because the timer pressed Yes on the question.
    QCOMPARE(seen.at(0).title, QStringLiteral("Varelo"));
    QCOMPARE(seen.at(0).text, QStringLiteral("Lost connection to server."));
    QCOMPARE(seen.at(0).icon, QMessageBox::Critical);
    QCOMPARE(seen.at(1).title, QStringLiteral("Atenção"));
    QCOMPARE(seen.at(1).icon, QMessageBox::Warning);
    QCOMPARE(seen.at(2).icon, QMessageBox::Question);
    QVERIFY(answer);
}

void WindowTest::standardButtonsInPortuguese()
{
    // The program installs Qt's own translations as it starts; the real boxes then say "Sim"
    // and "Não", not "Yes" and "No".
    QVERIFY2(installTranslations(*QCoreApplication::instance()), "qtbase_pt_BR.qm not found");
    MessageBoxDialogs dialogs;
    QStringList buttons;
    // A zero timer fires inside the modal loop that question() runs. It collects the button texts
    // without their & accelerator marks, then presses No so question() returns false.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons())
            buttons << button->text().remove(QLatin1Char('&'));
        box->button(QMessageBox::No)->click();
    });
    QVERIFY(!dialogs.question(QStringLiteral("Confirmação"), QStringLiteral("Excluir registro?")));
    // Sorted so the check does not depend on the order the platform lays the buttons out in.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
}

// Creates a QApplication, since these tests need real widgets, mouse and keys.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
