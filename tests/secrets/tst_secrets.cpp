// The passwords stay secret: none in the program's sources beyond the settings' defaults, and
// none in anything the window shows or the command line prints, whichever way a run goes
// wrong: refused logins, unusable settings, refused registers, failed connections and copies.
#include "support/ProgramRun.h"
#include "support/Recording.h"
#include "support/StartupFolder.h"
#include "support/TestDb.h"
#include "support/WindowTestBase.h"
#include "TestConfig.h"

#include "window/MainWindow.h"
#include "window/RegisterGrid.h"
#include "window/UpdateController.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QTest>

using namespace startup;
using namespace window;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;

namespace {

// Both default passwords start with this.
const QString kDefaults = QStringLiteral("3064218");
// The operator's login on the central and the first register (the second has no such login).
const QString kUser = QStringLiteral("operador");
const QString kPassword = QStringLiteral("Cx7-Lq9!zW");
const QString kFallback = QStringLiteral("Pm4#Rt8@vK");
// Passwords the operator got wrong are passwords all the same.
const QString kWrong = QStringLiteral("Errada-5521");
const QString kWrongFallback = QStringLiteral("Errada-8830");

QStringList secrets()
{
    return {kDefaults, kPassword, kFallback, kWrong, kWrongFallback};
}

// What a failing comparison prints must not spread the secret either: it names the secret's
// position, not the text around it.
void verifyNoSecret(const QString &where, const QString &text)
{
    for (const QString &secret : secrets()) {
        const qsizetype at = text.indexOf(secret);
        QVERIFY2(at < 0, qPrintable(QStringLiteral("a password in %1, at %2; the text begins: %3")
                                        .arg(where).arg(at).arg(text.left(qMin<qsizetype>(at, 200)))));
    }
}

// Qt's own warnings and debug output, kept while the window runs.
QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log << message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Every text the window shows: captions, labels, buttons, menu items, editors, the grid.
QStringList windowTexts(const QWidget &window)
{
    QStringList texts{window.windowTitle()};
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        texts << widget->windowTitle() << widget->toolTip() << widget->statusTip() << widget->accessibleName();
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            texts << label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            texts << button->text();
        if (const auto *line = qobject_cast<const QLineEdit *>(widget))
            texts << line->text();
    }
    for (const QAction *action : window.findChildren<QAction *>())
        texts << action->text() << action->toolTip() << action->statusTip();
    return texts;
}

QStringList gridTexts(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.headerData(column, Qt::Horizontal).toString();
    for (int row = 0; row < model.rowCount(); ++row) {
        texts << model.headerData(row, Qt::Vertical).toString();
        for (int column = 0; column < model.columnCount(); ++column) {
            const QModelIndex index = model.index(row, column);
            texts << index.data(Qt::DisplayRole).toString() << index.data(Qt::EditRole).toString()
                  << index.data(Qt::ToolTipRole).toString();
        }
    }
    return texts;
}

// varelo.ini lines: the operator's login with the given passwords, and a password typed where
// a time-out belongs, and another one in a value with an unquoted comma.
QByteArray operatorSettings(const QString &password, const QString &fallback)
{
    return "user=" + kUser.toUtf8() + "\npassword=" + password.toUtf8() + "\nfallback_password=" + fallback.toUtf8()
        + "\nread_timeout=" + kFallback.toUtf8() + "\nname=beleza," + kWrong.toUtf8() + "\n";
}

} // namespace

class SecretsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sourcesHoldOnlyTheDefaults();
    void windowShowsNoPassword_data();
    void windowShowsNoPassword();
    void commandLinePrintsNoPassword_data();
    void commandLinePrintsNoPassword();

private:
    QTemporaryDir m_config;
};

void SecretsTest::initTestCase()
{
    QVERIFY(ProgramRun::noNameServerQueries());
    QVERIFY(m_config.isValid());
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
    for (const QString &host : {central(), reg1()})
        TestDb::run(host, QStringLiteral("DROP USER IF EXISTS '%1'@'%'; CREATE USER '%1'@'%' IDENTIFIED BY '%2';"
                                         " GRANT ALL ON *.* TO '%1'@'%';").arg(kUser, kPassword));
    TestDb::run(reg2(), QStringLiteral("DROP USER IF EXISTS '%1'@'%';").arg(kUser));
    g_previousHandler = qInstallMessageHandler(keepMessage);
}

void SecretsTest::init()
{
    QVERIFY(TestDb::generateCatalogue(central(), 50));
    // Every way an update of a listed register can go wrong, and one that goes right.
    TestDb::run(central(), QStringLiteral("DELETE FROM PDV; INSERT INTO PDV (IP, Numero) VALUES ('127.2', 1),"
                                          " ('127.0.0.99', 2), ('%1', 3), ('%2', 4);").arg(reg2(), reg1()));
    // The first register refuses a description longer than its column.
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET descricao = REPEAT('Z', 110) WHERE codprod = 7;"));
    TestDb::run(reg1(), QStringLiteral("DELETE FROM cadprod; ALTER TABLE cadprod MODIFY descricao VARCHAR(100);"));
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

void SecretsTest::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    for (const QString &host : {central(), reg1()})
        TestDb::run(host, QStringLiteral("DROP USER IF EXISTS '%1'@'%';").arg(kUser));
    TestDb::resetSchema(reg1(), true);
}

void SecretsTest::sourcesHoldOnlyTheDefaults()
{
    // The program's sources and its documentation: only the settings' defaults hold the
    // passwords. (The scripts that set up the test and demo servers give root the defaults.)
    const QDir root(QStringLiteral(VARELO_SOURCE_DIR));
    QStringList files;
    QDirIterator sources(root.filePath(QStringLiteral("src")), QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext())
        files << sources.next();
    QDirIterator docs(root.filePath(QStringLiteral("docs")), {QStringLiteral("*.md")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (docs.hasNext())
        files << docs.next();
    files << root.filePath(QStringLiteral("README.md")) << root.filePath(QStringLiteral("CMakeLists.txt"));
    QVERIFY(files.size() > 20);

    QStringList holding;
    for (const QString &path : std::as_const(files)) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray content = file.readAll();
        if (content.contains(kDefaults.toUtf8()))
            holding << root.relativeFilePath(path) + QLatin1Char(':') + QString::number(content.count(kDefaults.toUtf8()));
    }
    QCOMPARE(holding, QStringList{QStringLiteral("src/startup/Settings.h:2")});
}

void SecretsTest::windowShowsNoPassword_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("opens");
    QTest::newRow("both passwords refused") << operatorSettings(kWrong, kWrongFallback) << false;
    QTest::newRow("the operator's login") << operatorSettings(kPassword, kFallback) << true;
    QTest::newRow("the default passwords, refused") << QByteArray("user=") + kUser.toUtf8() + "\n" << false;
}

void SecretsTest::windowShowsNoPassword()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, opens);
    StartupFolder folder;
    folder.writeSysTxt(StartupFolder::Beside, central().toUtf8() + "\r\n");
    folder.writeFile(StartupFolder::Beside, QStringLiteral("varelo.ini"), ProgramRun::settings(settings));
    RecordingDialogs dialogs;
    MainWindow window(folder.folders(), &dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(window.isListOpen(), opens);
    // The start-up's warnings: the settings that could not be used, the refused login.
    QVERIFY(!dialogs.shown().isEmpty());
    for (const RecordingDialogs::Shown &shown : dialogs.shown())
        verifyNoSecret(QStringLiteral("a message box at start-up"), shown.caption + QLatin1Char('\n') + shown.text);
    QStringList errors;

    // Every command on every register: refused as the central, unreachable, login refused by
    // the register, a row refused by the register; a row refused by PDV; deleting.
    QStringList kinds; // of the boxes the last update showed
    const auto update = [&](const QString &address) {
        dialogs.clear();
        if (opens)
            selectRegister(window, address);
        QTest::keyClick(window.registerGrid(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!window.updates()->isRunning(), 120000);
        errors << window.updates()->lastReport().error;
        for (const RecordingDialogs::Shown &shown : dialogs.shown())
            verifyNoSecret(QStringLiteral("a message box on updating %1 (%2)").arg(address, shown.kind),
                           shown.caption + QLatin1Char('\n') + shown.text);
        kinds = dialogs.kinds();
    };
    window.registerGrid()->setFocus();
    if (opens) {
        update(QStringLiteral("127.2"));
        QCOMPARE(kinds, QStringList{QStringLiteral("warning")});
        update(QStringLiteral("127.0.0.99"));
        QCOMPARE(kinds, (QStringList{QStringLiteral("plain"), QStringLiteral("error")}));
        update(reg2());
        QCOMPARE(kinds, (QStringList{QStringLiteral("plain"), QStringLiteral("error")}));
        update(reg1());
        QCOMPARE(kinds, QStringList{QStringLiteral("report")});
        QVERIFY(dialogs.shown().first().text.contains(QStringLiteral("descricao")));
        TestDb::run(reg1(), QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(120);"));
        update(reg1());
        QCOMPARE(kinds, QStringList{QStringLiteral("information")});

        // PDV refuses a second register with the same address.
        dialogs.clear();
        RegisterGrid *grid = window.registerGrid();
        selectRegister(window, reg2());
        QTest::keyClick(grid, Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, reg1());
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::sendPostedEvents();
        QTest::keyClick(grid, Qt::Key_Down);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(dialogs.kinds(), QStringList{QStringLiteral("report")});
        QTest::keyClick(grid, Qt::Key_Escape);
    } else {
        update(reg1());
        QCOMPARE(kinds, QStringList{QStringLiteral("report")});
    }
    dialogs.clear();
    QTest::keyClick(window.registerGrid(), Qt::Key_F12);

    // The last boxes, the window itself, the error texts, and Qt's own output.
    for (const RecordingDialogs::Shown &shown : dialogs.shown())
        verifyNoSecret(QStringLiteral("a message box"), shown.caption + QLatin1Char('\n') + shown.text);
    verifyNoSecret(QStringLiteral("the window"), windowTexts(window).join(QLatin1Char('\n')));
    verifyNoSecret(QStringLiteral("the register list"), gridTexts(*window.registerGrid()->model()).join(QLatin1Char('\n')));
    verifyNoSecret(QStringLiteral("an error text"), errors.join(QLatin1Char('\n')));
    QMutexLocker lock(&g_logMutex);
    verifyNoSecret(QStringLiteral("Qt's output"), g_log.join(QLatin1Char('\n')));
}

void SecretsTest::commandLinePrintsNoPassword_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("told"); // on standard output or error

    const QByteArray good = operatorSettings(kPassword, kFallback);
    const QByteArray wrong = operatorSettings(kWrong, kWrongFallback);
    const QStringList everyTable{QStringLiteral("--tables"), QStringLiteral("produtos,ncm,funcionarios,usuarios,formapgto")};
    const QStringList refused{QStringLiteral("Access denied for user 'operador'")};
    QTest::newRow("list, both passwords refused") << wrong << QStringList{"list"} << 1 << refused;
    QTest::newRow("update, both passwords refused") << wrong << QStringList{"update", "--all"} << 1 << refused;
    QTest::newRow("list, the default passwords refused") << QByteArray("user=") + kUser.toUtf8() + "\n"
                                                         << QStringList{"list"} << 1 << refused;
    QTest::newRow("list") << good << QStringList{"list"} << 0 << QStringList{reg1()};
    QTest::newRow("update every register: each fails its own way")
        << good << QStringList{"update", "--all"} + everyTable << 1
        << QStringList{"127.2 leva ao próprio servidor central", "Can't connect to server on '127.0.0.99'",
                       "Access denied for user 'operador'", "Data too long for column 'descricao'"};
    QTest::newRow("update a register not in PDV") << good << QStringList{"update", central()} << 1
                                                  << QStringList{"não é um caixa da tabela PDV"};
}

void SecretsTest::commandLinePrintsNoPassword()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, told);
    ProgramRun::writeConfig(m_config.path(), settings);

    const ProgramRun::Run run = ProgramRun::varelo(arguments + QStringList{QStringLiteral("--config"), m_config.path()});
    QCOMPARE(run.exitCode, exitCode);
    for (const QString &text : told)
        QVERIFY2(run.out.contains(text) || run.err.contains(text), qPrintable(text));
    // The settings that could not be used are named, whatever they hold.
    if (settings.contains("read_timeout")) {
        QVERIFY(run.err.contains(QStringLiteral("varelo.ini: read_timeout: valor inválido")));
        QVERIFY(run.err.contains(QStringLiteral("varelo.ini: name: valor com vírgula")));
    }
    verifyNoSecret(QStringLiteral("standard output"), run.out);
    verifyNoSecret(QStringLiteral("standard error"), run.err);
}

QTEST_MAIN(SecretsTest)
#include "tst_secrets.moc"
