// The Windows build's real window, its real message boxes and Qt's Portuguese translations, run
// under Wine by scripts/windows test. What the window does is tested on Linux; here the question
// is whether the Windows program shows and does the same. The script passes:
//   VARELO_WIN_CONFIG      the folder holding sys.txt and varelo.ini (the central test server)
//   VARELO_WIN_REGISTER    the address of a register listed there, to update with F5
//   VARELO_WIN_SCREENSHOT  where to save a picture of the window (optional)
#include "update/UpdateRunner.h"
#include "window/MainWindow.h"
#include "window/MessageBoxDialogs.h"
#include "window/RegisterGrid.h"
#include "window/Translations.h"
#include "window/UpdateController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

QString variable(const char *name) { return qEnvironmentVariable(name); }

// A message box the window shows, as the operator saw it, answered with the button of the
// given text (the first button when none has it).
struct SeenBox
{
    QString text;
    QStringList buttons;
};

class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(const QString &answer)
        : m_answer(answer)
    {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] { answerOpenBox(); });
        m_timer.start();
    }
    const QList<SeenBox> &seen() const { return m_seen; }

private:
    void answerOpenBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        SeenBox seen{box->text(), {}};
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            const QString text = button->text().remove(QLatin1Char('&'));
            seen.buttons << text;
            if (text == m_answer)
                chosen = button;
        }
        m_seen << seen;
        if (!chosen && !box->buttons().isEmpty())
            chosen = box->buttons().first();
        if (chosen)
            chosen->click();
    }

    QString m_answer;
    QTimer m_timer;
    QList<SeenBox> m_seen;
};

} // namespace

class WinWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(window::installTranslations(*qApp));
        QVERIFY2(!variable("VARELO_WIN_CONFIG").isEmpty(), "VARELO_WIN_CONFIG names no folder");
        // A box at start-up (a failed login, say) is answered and reported rather than waited on.
        BoxAnswerer startUp(QStringLiteral("OK"));
        m_window = std::make_unique<window::MainWindow>(
            startup::ConfigFolders{variable("VARELO_WIN_CONFIG"), QString()}, &m_dialogs);
        m_dialogs.setParentWidget(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY2(startUp.seen().isEmpty(), qPrintable(startUp.seen().value(0).text));
        // The window's shortcuts (F5) act only in the active window; no window manager runs on
        // the virtual display to make it so.
        m_window->activateWindow();
        m_window->windowHandle()->requestActivate();
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the window did not become the active one");
        QApplication::setActiveWindow(m_window.get());
    }

    void opensWithTheList()
    {
        QVERIFY(m_window->isListOpen());
        QVERIFY(rowOf(variable("VARELO_WIN_REGISTER")) >= 0);
        // Tahoma comes from Windows' own fonts, not from a file the program looks for.
        qInfo() << "Tahoma among the families:" << QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                << QFontDatabase::families().filter(QStringLiteral("ahoma"));
        QCOMPARE(QFontInfo(m_window->font()).family(), QStringLiteral("Tahoma"));
        QCOMPARE(m_window->style()->name(), QStringLiteral("windowsvista"));
    }

    // Qt's own buttons in Portuguese: the question to delete a row, answered no.
    void questionsAnswerSimOrNao()
    {
        select(variable("VARELO_WIN_REGISTER"));
        const int rows = m_window->registerGrid()->model()->rowCount();
        BoxAnswerer answerer(QStringLiteral("Não"));
        QTest::keyClick(m_window->registerGrid(), Qt::Key_Delete, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 1, 10000);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Excluir registro?"));
        QCOMPARE(answerer.seen().first().buttons, (QStringList{QStringLiteral("Sim"), QStringLiteral("Não")}));
        QCOMPARE(m_window->registerGrid()->model()->rowCount(), rows);
    }

    void f5UpdatesTheRegister()
    {
        select(variable("VARELO_WIN_REGISTER"));
        // All five copies.
        for (int box = 1; box <= 5; ++box)
            m_window->checkBox(box)->setChecked(true);
        BoxAnswerer answerer(QStringLiteral("OK"));
        QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
        if (!m_window->updates()->isRunning() && answerer.seen().isEmpty()) {
            // The key reaches the window's shortcuts only through Windows' focus, which Wine gives
            // a window on a display without a window manager only sometimes: the F5 command then
            // runs as its shortcut would run it.
            qWarning("F5 did not reach the window's shortcuts; running the F5 command");
            QAction *f5 = nullptr;
            for (QAction *action : m_window->findChildren<QAction *>())
                if (action->shortcut() == QKeySequence(Qt::Key_F5))
                    f5 = action;
            QVERIFY(f5);
            QCOMPARE(f5->text(), QStringLiteral("Atualizar esse Caixa"));
            f5->trigger();
        }
        QVERIFY2(m_window->updates()->isRunning(), qPrintable(answerer.seen().value(0).text));
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->updates()->isRunning(), 300000);
        QCOMPARE(m_window->updates()->lastReport().outcome, update::UpdateOutcome::Succeeded);
        QCOMPARE(m_window->updates()->lastReport().tables.size(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(!answerer.seen().isEmpty(), 10000);
        QVERIFY2(answerer.seen().last().text.contains(QStringLiteral("sucesso")), qPrintable(answerer.seen().last().text));

        const QString shot = variable("VARELO_WIN_SCREENSHOT");
        if (!shot.isEmpty()) {
            QTest::qWait(500);
            QVERIFY(m_window->grab().save(shot));
        }
    }

    void cleanupTestCase() { m_window.reset(); }

private:
    int rowOf(const QString &address) const
    {
        const QAbstractItemModel *model = m_window->registerGrid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(Qt::EditRole).toString() == address)
                return row;
        return -1;
    }
    void select(const QString &address)
    {
        const int row = rowOf(address);
        QVERIFY2(row >= 0, qPrintable(address));
        m_window->registerGrid()->setCurrentIndex(m_window->registerGrid()->model()->index(row, 0));
        m_window->registerGrid()->setFocus();
        QCOMPARE(m_window->currentAddress(), address);
    }

    window::MessageBoxDialogs m_dialogs;
    std::unique_ptr<window::MainWindow> m_window;
};

QTEST_MAIN(WinWindowTest)
#include "tst_winwindow.moc"
