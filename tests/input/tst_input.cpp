// Bad input that a store really meets, against the real servers, the real window and the real
// program: register addresses that cannot be a register's, a sys.txt or a varelo.ini that is
// empty, garbled, huge or unreadable, a PDV table missing a column or its primary key, and
// central rows that are all NULL, accented, 4-byte characters or a million strong. Each one
// must end in a clear message and leave every server's tables as they were, or as intended.
#include "support/ProgramRun.h"
#include "support/Recording.h"
#include "support/StartupFolder.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "support/WindowTestBase.h"
#include "TestConfig.h"

#include "startup/ConfigFile.h"
#include "startup/Settings.h"
#include "update/UpdateRunner.h"
#include "window/MainWindow.h"
#include "window/RegisterGrid.h"
#include "window/UpdateController.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace startup;
using namespace window;

using namespace update;
using ProgramRun::fingerprint;
using UpdateFixture::Outcome;
using UpdateFixture::runUpdate;

// Registers the two update types with Qt's metatype system so QTest::addColumn and QFETCH can
// carry them as data columns in the tables of tested rows.
Q_DECLARE_METATYPE(update::Table)
Q_DECLARE_METATYPE(update::UpdateOutcome)

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;
using TestDb::setRegisters;

namespace {

// Compared word for word with the last dialog in settingsAtWindowStartup when the window is
// expected to fail its login and leave its list closed.
const QString kConnectionFailedText =
    QStringLiteral("Erro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!");
// Only this fragment is matched, so the report after each refused edit may add the table name or
// advice around it.
const QString kNoPrimaryKey = QStringLiteral("não tem chave primária");

// Uses value(0) rather than first(), so an update that showed no dialog yields an empty text and a
// failed contains() check, not an out-of-range access.
QString firstText(const Outcome &out)
{
    return out.dialogs.shown().value(0).text;
}

// Every store table on the three servers.
QString everything()
{
    // Labels each server's fingerprint so one before-and-after comparison covers central and both
    // registers, and a mismatch shows which server changed.
    return QStringLiteral("central:\n") + fingerprint(central()) + QStringLiteral("caixa 1:\n") + fingerprint(reg1())
        + QStringLiteral("caixa 2:\n") + fingerprint(reg2());
}

// Returns this process's rchar counter, the bytes it has taken in through read-like calls, or -1
// when /proc/self/io cannot be opened or has no rchar line; differences between two calls measure
// one reading.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "rchar: 12345": mid(6) skips the six characters of "rchar:" and trimmed()
    // drops the blanks before the number.
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A file made of head and then `padding` bytes of filler, written a megabyte at a time.
void writeLargeFile(const QString &path, const QByteArray &head, qint64 padding)
{
    // QVERIFY in a void helper only returns from the helper; the failure is still recorded, so the
    // calling test fails too.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(head);
    // A 1 MiB chunk (1,048,576 bytes) of 'x'; with k50MB of padding the loop writes exactly 50
    // full chunks.
    const QByteArray chunk(1 << 20, 'x');
    // The last write is cut to what is left, so the file is exactly head plus padding bytes; with
    // padding 0 the loop never runs and only head is written.
    for (qint64 left = padding; left > 0; left -= chunk.size())
        QVERIFY(file.write(chunk.constData(), std::min<qint64>(left, chunk.size())) > 0);
}

// A sys.txt for a table row: head followed by `padding` filler bytes, or, with the head
// "<unreadable>", a file that opens but cannot be read.
void writeSysTxt(const QString &path, const QByteArray &head, qint64 padding)
{
    // Removed first because QFile::link fails when the link name already exists, as it would when
    // a previous row left a link or file there.
    QFile::remove(path);
    // "<unreadable>" is a marker, never written as content; any other head, even an empty one,
    // goes through writeLargeFile.
    if (head == "<unreadable>") {
        // Reading the start of a process's memory fails with EIO, even for root.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
        return;
    }
    writeLargeFile(path, head, padding);
}

// Builds little-endian UTF-16 with its byte-order mark: each code unit is written low byte then
// high byte, so every ASCII character is followed by a zero byte, which the reader reports as null
// characters.
QByteArray utf16(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    // Iterates UTF-16 code units, so a character outside the basic plane would be written as its
    // two surrogates in turn.
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// 50 << 20 is 52,428,800 bytes, computed in int and widened; far more than any first line the
// reader accepts, so reading the whole file would show up in bytesReadSoFar.
constexpr qint64 k50MB = 50 << 20;

} // namespace

// Each private slot is a test function; a slot with a _data twin runs once per newRow of that
// table, with init() before and cleanup() after every row, and initTestCase() once before
// everything.
class InputTest : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Register addresses.
    void addressThroughTheUpdate_data();
    void addressThroughTheUpdate();
    void addressFromTheWindow_data();
    void addressFromTheWindow();
    void addressFromTheCommandLine_data();
    void addressFromTheCommandLine();

    // sys.txt.
    void sysTxtAtWindowStartup_data();
    void sysTxtAtWindowStartup();
    void sysTxtOnTheCommandLine_data();
    void sysTxtOnTheCommandLine();
    void configuration_data();
    void configuration();
    void sysTxtReadNoFurtherThanTheFirstLine_data();
    void sysTxtReadNoFurtherThanTheFirstLine();

    // varelo.ini.
    void settingsAtWindowStartup_data();
    void settingsAtWindowStartup();
    void settingsOnTheCommandLine_data();
    void settingsOnTheCommandLine();

    // PDV.
    void pdvMissingColumnInTheWindow_data();
    void pdvMissingColumnInTheWindow();
    void pdvMissingColumnOnTheCommandLine_data();
    void pdvMissingColumnOnTheCommandLine();
    void pdvWithoutPrimaryKey_data();
    void pdvWithoutPrimaryKey();
    void pdvWithoutPrimaryKeyStillUpdates();

    // What the central tables hold.
    void fourByteCharacters_data();
    void fourByteCharacters();
    void millionProducts();

private:
    // Folder given to command-line runs as --config; init() rewrites its files for every row, and
    // some tests then remove or replace sys.txt or varelo.ini in it.
    QTemporaryDir m_config;
    // The first register's global sql_mode as found at start; fourByteCharacters may clear it, and
    // a global setting would otherwise outlast that row and change later ones.
    QString m_registerSqlMode;
};

void InputTest::initTestCase()
{
    // A failure in initTestCase stops the whole run before any test function, so these checks
    // guard every row at once.
    QVERIFY(ProgramRun::noNameServerQueries());
    QVERIFY(m_config.isValid());
    // The command-line tests start the built varelo program; without it each of them would fail on
    // the run rather than with this hint.
    QVERIFY2(QFileInfo(QStringLiteral(VARELO_BINARY_DIR "/varelo")).isExecutable(), "build the varelo target first");
    // Only the first register's mode is saved, since it is the only server whose sql_mode any row
    // changes.
    m_registerSqlMode = TestDb::scalar(reg1(), QStringLiteral("SELECT @@GLOBAL.sql_mode"));
}

void InputTest::init()
{
    // Every row starts from the same state: the databases reset to the old catalogue, then 60
    // products generated on the central, so each update has a known difference to copy.
    QVERIFY(TestDb::resetWithOldCatalogue());
    QVERIFY(TestDb::generateCatalogue(central(), 60));
    // PDV lists both registers by default; tests that need other rows call setRegisters again
    // after this.
    setRegisters({reg1(), reg2()});
    // Rewritten per row because sysTxtOnTheCommandLine and settingsOnTheCommandLine delete or
    // overwrite these files.
    ProgramRun::writeConfig(m_config.path());
    m_dialogs.clear();
    // Questions are answered yes, so a test that expects only reports would see an unexpected
    // question in kinds() rather than a blocked window.
    m_dialogs.answer = true;
}

void InputTest::cleanup()
{
    // The window opened by the row is closed before the server setting is restored, so nothing
    // still running sees the mode change under it.
    closeWindow();
    // sql_mode values are comma-separated words with no quotes, so the saved value fits between
    // the single quotes as it stands.
    TestDb::run(reg1(), QStringLiteral("SET GLOBAL sql_mode = '%1';").arg(m_registerSqlMode));
}

// ---------------------------------------------------------------------------------------------
// Register addresses

void InputTest::addressThroughTheUpdate_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<UpdateOutcome>("outcome");
    QTest::addColumn<QStringList>("kinds");
    // Matched with contains(), so it need only be a part of the first message; an empty
    // expectation would match anything.
    QTest::addColumn<QString>("message"); // in the first message shown

    // A refused address shows one warning; an unreachable one shows two dialogs, a plain one and
    // then an error.
    const QStringList refused{QStringLiteral("warning")};
    const QStringList unreachable{QStringLiteral("plain"), QStringLiteral("error")};
    // Derives the dialog kinds from the outcome, so each row only states the address, the outcome
    // and a fragment of the first message.
    const auto row = [&](const char *name, const QString &address, UpdateOutcome outcome, const QString &message) {
        QTest::newRow(name) << address << outcome << (outcome == UpdateOutcome::Refused ? refused : unreachable)
                            << message;
    };
    const QString noAddress = QStringLiteral("não tem endereço");
    const QString theCentral = QStringLiteral("próprio servidor central");
    // Empty, blank and whitespace-only addresses are all treated as no address at all and refused
    // before any connection.
    row("empty", QString(), UpdateOutcome::Refused, noAddress);
    row("blank", QStringLiteral("   "), UpdateOutcome::Refused, noAddress);
    row("tab and line end", QStringLiteral("\t\r\n"), UpdateOutcome::Refused, noAddress);
    // Blanks are not trimmed: the address is tried as written and fails, and the message quotes it
    // so the leading blank stays visible.
    row("leading blank", QStringLiteral(" 127.0.0.3"), UpdateOutcome::ConnectionFailed, QStringLiteral("' 127.0.0.3'"));
    row("trailing blank", QStringLiteral("127.0.0.3 "), UpdateOutcome::ConnectionFailed, QStringLiteral("'127.0.0.3 '"));
    row("blank inside", QStringLiteral("127.0.0 .3"), UpdateOutcome::ConnectionFailed, QStringLiteral("127.0.0 .3"));
    row("name that does not resolve", QStringLiteral("caixa-07.loja"), UpdateOutcome::ConnectionFailed,
        QStringLiteral("caixa-07.loja"));
    row("address with no server", QStringLiteral("127.0.0.99"), UpdateOutcome::ConnectionFailed,
        QStringLiteral("127.0.0.99"));
    // The two-part short form reaches the same server as the central's full address, so it is
    // refused as the central itself.
    row("the central as 127.2", QStringLiteral("127.2"), UpdateOutcome::Refused, theCentral);
    // Numbers with a leading zero are refused before any connection, whichever server they reach.
    row("the central with leading zeros", QStringLiteral("127.000.000.002"), UpdateOutcome::Refused,
        QStringLiteral("zero à esquerda (000)"));
    // Hexadecimal counts as a leading zero too: the message names the part "0x7f" the way it names
    // "000" in the row before.
    row("the central in hexadecimal", QStringLiteral("0x7f.0.0.2"), UpdateOutcome::Refused,
        QStringLiteral("zero à esquerda (0x7f)"));
    // A 5,000-character address must fail by connection, not crash; only 100 of its characters are
    // required in the message, so the message may cut it short.
    row("5,000 characters", QString(5000, QLatin1Char('c')), UpdateOutcome::ConnectionFailed, QString(100, QLatin1Char('c')));
    row("5,000 characters after an address", QStringLiteral("127.0.0.3") + QString(4991, QLatin1Char('9')),
        UpdateOutcome::ConnectionFailed, QStringLiteral("127.0.0.3999"));
    // The client library reads a server name holding ';' or '=' as a list of connection
    // options: such an address is no register's and must be refused before any connection.
    row("semicolon and a parameter", QStringLiteral("127.0.0.3;Port=3306"), UpdateOutcome::Refused,
        QStringLiteral("127.0.0.3;Port=3306"));
    // Even an empty option after the semicolon is refused, since the semicolon alone makes the
    // client read a list of options.
    row("semicolon at the end", QStringLiteral("127.0.0.3;"), UpdateOutcome::Refused, QStringLiteral("127.0.0.3;"));
    row("semicolon naming another register", QStringLiteral("127.0.0.3;host=127.0.0.4"), UpdateOutcome::Refused,
        QStringLiteral("127.0.0.3;host=127.0.0.4"));
    // Would redirect the connection to the central's address; refused like the others before any
    // connection, so no login reaches the central.
    row("semicolon naming the central", QStringLiteral("127.0.0.3;host=127.0.0.2"), UpdateOutcome::Refused,
        QStringLiteral("127.0.0.3;host=127.0.0.2"));
    row("an option in place of the address", QStringLiteral("host=127.0.0.4"), UpdateOutcome::Refused,
        QStringLiteral("host=127.0.0.4"));
}

void InputTest::addressThroughTheUpdate()
{
    QFETCH(QString, address);
    QFETCH(UpdateOutcome, outcome);
    QFETCH(QStringList, kinds);
    QFETCH(QString, message);
    // Taken before the update so the final comparison proves a failed address left all three
    // servers exactly as they were.
    const QString before = everything();

    Outcome out;
    // Asks for every table, so the refusal or failure must come before any table is touched,
    // whatever the selection.
    runUpdate(out, address, {kAllTables.begin(), kAllTables.end()});
    QCOMPARE(out.report.outcome, outcome);
    QCOMPARE(out.dialogs.kinds(), kinds);
    // The failure log keeps 600 characters so the 5,000-character rows do not flood it.
    QVERIFY2(firstText(out).contains(message), qPrintable(firstText(out).left(600)));
    // An unreachable register also ends with a second dialog naming the address exactly as PDV
    // gives it, blanks included.
    if (outcome == UpdateOutcome::ConnectionFailed)
        QCOMPARE(out.dialogs.shown().last().text, QStringLiteral("Não foi possível atualizar esse caixa (%1)").arg(address));
    // No table appears in the report, since the update stops before the first copy.
    QCOMPARE(out.report.tables, QList<update::Table>());
    // The progress label must be cleared after a failure, not left showing a step that never ran.
    QCOMPARE(out.progress.label(), QString());
    QCOMPARE(everything(), before);
}

void InputTest::addressFromTheWindow_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("message");
    const QStringList unreachable{QStringLiteral("plain"), QStringLiteral("error")};
    // The whole table of addresses runs through the update itself (addressThroughTheUpdate):
    // here, a refused one and an unreachable one as the window tells them.
    QTest::newRow("the central as 127.2") << "127.2" << QStringList{"warning"} << "127.2 leva ao próprio servidor central";
    // The same leading-blank address as in addressThroughTheUpdate, here read from the grid: the
    // window must show the blank quoted as the update did.
    QTest::newRow("leading blank") << " 127.0.0.3" << unreachable << "' 127.0.0.3'";
}

void InputTest::addressFromTheWindow()
{
    QFETCH(QString, address);
    QFETCH(QStringList, kinds);
    QFETCH(QString, message);
    // The bad address comes first, then the first register, so the same window can go on to a good
    // update afterwards.
    setRegisters({address, reg1()});
    const QString before = everything();
    open();
    // Ticking the one copy that writes to the central makes the unchanged-central check
    // meaningful: a wrong connection could have reached it.
    m_window->checkBox(2)->setChecked(true); // NCM: the one copy that writes to the central
    selectRegister(address);

    // F5 on the grid starts the update of the selected register, as an operator would.
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();
    QCOMPARE(m_dialogs.kinds(), kinds);
    QCOMPARE(everything(), before);
    QVERIFY2(m_dialogs.shown().first().text.contains(message), qPrintable(m_dialogs.shown().first().text));
    // The progress label is cleared even though the update never got past the address.
    QCOMPARE(m_window->progressLabel()->text(), QString());

    // The window goes on: the next register is updated as usual.
    m_dialogs.clear();
    // Unticked so the second update copies the usual tables and leaves the central alone.
    m_window->checkBox(2)->setChecked(false);
    selectRegister(reg1());
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();
    // A single information dialog is how a successful update ends in the window.
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
    // An empty difference means the register now matches the central in the copied tables.
    QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
}

void InputTest::addressFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("pdv");       // rows of PDV besides the first register's
    QTest::addColumn<QStringList>("arguments"); // after "update"
    QTest::addColumn<QString>("told");          // on standard error
    // False for refused addresses, which never try to connect, and for addresses refused because
    // they are not in PDV.
    QTest::addColumn<bool>("attempts");         // whether failed connection attempts are told

    const QString unreachable = QStringLiteral(": Não foi possível atualizar esse caixa");
    const QStringList all{QStringLiteral("--all")};
    // Rows whose bad address sits in PDV, reached with --all; the first register is added after it
    // in the test itself.
    const auto inPdv = [&](const char *name, const QString &address, const QString &told, bool attempts) {
        QTest::newRow(name) << QStringList{address} << all << told << attempts;
    };
    // Rows of PDV: a refused one and an unreachable one as the command line tells them (the
    // whole table runs through the update itself in addressThroughTheUpdate).
    inPdv("empty", QString(), QStringLiteral("(vazio): O caixa selecionado não tem endereço"), false);
    inPdv("address with no server", QStringLiteral("127.0.0.99"), QStringLiteral("127.0.0.99") + unreachable, true);
    // Addresses typed on the command line: only rows of PDV are updated.
    const QString notInPdv = QStringLiteral(": recusado: não é um caixa da tabela PDV");
    // Here PDV holds only the first register; typing the central's address beside it must refuse
    // that address while the typed first register still updates.
    QTest::newRow("the central typed, not in PDV") << QStringList() << QStringList{central(), reg1()}
                                                   << central() + notInPdv << false;
    QTest::newRow("5,000 characters typed") << QStringList() << QStringList{QString(5000, QLatin1Char('c')), reg1()}
                                            << QString(5000, QLatin1Char('c')) + notInPdv << false;
}

void InputTest::addressFromTheCommandLine()
{
    QFETCH(QStringList, pdv);
    QFETCH(QStringList, arguments);
    QFETCH(QString, told);
    QFETCH(bool, attempts);
    // The second register is left out of PDV, so neither --all nor a typed address may reach it.
    setRegisters(pdv + QStringList{reg1()});
    const QString centralBefore = fingerprint(central());
    const QString reg2Before = fingerprint(reg2());

    // Only two tables are copied; the addresses to reach follow as arguments or as --all from the
    // row.
    const ProgramRun::Run run = ProgramRun::varelo(QStringList{QStringLiteral("update"), QStringLiteral("--tables"),
                                                               QStringLiteral("produtos,usuarios"), QStringLiteral("--config"),
                                                               m_config.path()} + arguments);
    // Exit code 1 whenever any register failed, even though the first register in the same run
    // succeeded.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both().left(3000)));
    QVERIFY2(run.err.contains(told), qPrintable(run.err.left(3000)));
    // The wording of a failed first connection attempt appears exactly when the row expects
    // attempts, and never for a refused address.
    QCOMPARE(run.err.contains(QStringLiteral("primeira tentativa de conexão falhou")), attempts);
    QCOMPARE(fingerprint(reg2()), reg2Before);
    QCOMPARE(fingerprint(central()), centralBefore);
    // The bad one is in the summary; the good one goes ahead all the same.
    QVERIFY2(run.out.contains(reg1() + QStringLiteral("  ")) && run.out.contains(QStringLiteral("  ok\n")),
             qPrintable(run.out.left(3000)));
    QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
}

// ---------------------------------------------------------------------------------------------
// sys.txt

void InputTest::sysTxtAtWindowStartup_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("padding");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("kind");    // of the one message shown; "" for none
    QTest::addColumn<QString>("message"); // in its text

    // Every form of sys.txt runs through the reader in configuration(); here, one the window
    // cannot use, as it tells the operator.
    QTest::newRow("saved as UTF-16") << utf16(TestDb::centralHost() + QStringLiteral("\r\n")) << 0LL << false
                                     << "report" << "caracteres nulos";
}

// The window itself reads sys.txt and logs in while it is constructed, so the dialogs recorded
// right after construction are its startup messages.
void InputTest::sysTxtAtWindowStartup()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, padding);
    QFETCH(bool, opens);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // PDV holds one register with no server behind it, so an open list has exactly one row and any
    // update would fail harmlessly.
    setRegisters({QStringLiteral("127.0.0.97")});
    const QString before = fingerprint(central());

    StartupFolder folder;
    // A settings file is written beside sys.txt, so only sys.txt can make the startup fail.
    folder.writeSettings(StartupFolder::Beside);
    writeSysTxt(folder.path(StartupFolder::Beside, QStringLiteral("sys.txt")), head, padding);
    RecordingDialogs dialogs;
    MainWindow window(folder.folders(), &dialogs);

    // The list opens only when sys.txt names a usable server; the row count follows, one row or
    // none.
    QCOMPARE(window.isListOpen(), opens);
    QCOMPARE(window.registerGrid()->model()->rowCount(), opens ? 1 : 0);
    QCOMPARE(dialogs.kinds(), kind.isEmpty() ? QStringList() : QStringList{kind});
    if (!kind.isEmpty()) {
        const QString text = dialogs.shown().first().text;
        QVERIFY2(text.contains(message), qPrintable(text.left(600)));
        // The text names the file, never the garbage it holds.
        if (kind == QLatin1String("report"))
            QVERIFY2(text.startsWith(folder.path(StartupFolder::Beside, QStringLiteral("sys.txt")) + QStringLiteral(": ")),
                     qPrintable(text.left(600)));
        // Bounded so a message cannot echo a long or garbled file back to the operator.
        QVERIFY(text.size() < 400);
    }
    // A window with a closed list refuses the commands with a message, and changes nothing.
    if (!opens) {
        // With the list closed, update and delete must each be refused with a report, without
        // touching any server.
        dialogs.clear();
        window.updateRegister();
        window.deleteRegister();
        QCOMPARE(dialogs.kinds(), (QStringList{QStringLiteral("report"), QStringLiteral("report")}));
    }
    // The central is compared at the end, after both refused commands, so neither of them may have
    // written to it.
    QCOMPARE(fingerprint(central()), before);
}

void InputTest::sysTxtOnTheCommandLine_data()
{
    // A null head, not an empty one, means no sys.txt at all; an empty head writes an empty file.
    QTest::addColumn<QByteArray>("head"); // null: no sys.txt
    QTest::addColumn<qint64>("padding");
    QTest::addColumn<bool>("updates");
    QTest::addColumn<QString>("message"); // on standard error, when it fails

    // Every form of sys.txt runs through the reader in configuration(); here, one whose text
    // would act on the terminal if printed as it is.
    const QByteArray host = TestDb::centralHost().toUtf8();
    // The first line holds control bytes ahead of the server's name, so the name read is not the
    // central's and the login fails with a printable message.
    QTest::newRow("control characters before the server")
        << "\x1b]0;titulo\x07\x1b[2J" + host + "\r\n" << 0LL << false << "não foi possível conectar";
}

void InputTest::sysTxtOnTheCommandLine()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, padding);
    QFETCH(bool, updates);
    QFETCH(QString, message);
    // sys.txt lives in m_config, the folder passed as --config, and is removed first so a null
    // head really leaves none.
    const QString sysTxt = m_config.filePath(QStringLiteral("sys.txt"));
    QFile::remove(sysTxt);
    if (!head.isNull())
        writeSysTxt(sysTxt, head, padding);
    const QString before = everything();

    const ProgramRun::Run run = ProgramRun::varelo({QStringLiteral("update"), reg1(), QStringLiteral("--config"),
                                                    m_config.path()});
    // Nothing the file holds may act on the terminal.
    for (const char control : {'\x1b', '\x07', '\x00'})
        QVERIFY2(!run.err.contains(QLatin1Char(control)) && !run.out.contains(QLatin1Char(control)),
                 qPrintable(run.both().toUtf8().toPercentEncoding(" :/\n")));
    // When the update is expected to succeed, the register must match the central and nothing more
    // is checked.
    if (updates) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
        QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
        return;
    }
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    // errUndated() is checked for the program-name prefix, while the message itself is looked for
    // anywhere in err.
    QVERIFY2(run.errUndated().startsWith(QStringLiteral("varelo: ")) && run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.size() < 600, qPrintable(run.err.left(600)));
    // Standard output stays empty: no summary is printed when the configuration cannot be used.
    QCOMPARE(run.out, QString());
    QCOMPARE(everything(), before);
}

// Each row writes a sys.txt and a varelo.ini into a fresh folder and states what readConfiguration
// must return or refuse.
void InputTest::configuration_data()
{
    QTest::addColumn<QByteArray>("sysTxt");   // "<unreadable>": a file that opens but cannot be read
    QTest::addColumn<qint64>("padding");      // filler bytes after it
    QTest::addColumn<QByteArray>("ini");      // "@PORT@" stands for the test port; null: no file;
                                              // "<folder>", "<unreadable>"
    QTest::addColumn<QString>("host");        // the central server read; null when sys.txt is refused
    QTest::addColumn<QString>("message");     // in the refusal, or in the problems with varelo.ini
    QTest::addColumn<QStringList>("named");   // what the problems name
    // Compared in this order against the DatabaseSettings read; a ninth item, the CA file, is
    // appended by the values lambda.
    QTest::addColumn<QStringList>("expected"); // port, user, password, connect, read, write timeouts, jobs,
                                               // changes only

    const QByteArray hostBytes = TestDb::centralHost().toUtf8();
    const QString host = TestDb::centralHost();
    // A default-constructed DatabaseSettings supplies the defaults the reader falls back to, so
    // the rows never write those numbers themselves.
    const DatabaseSettings d;
    // jobs -1 means the default number of jobs; authority is the CA file as the test reduces it,
    // empty when none is set.
    const auto values = [&d](int port, const QString &user, const QString &password, int connect, int read, int write,
                             int jobs = -1, bool changesOnly = false, const QString &authority = QString()) {
        return QStringList{QString::number(port), user, password, QString::number(connect), QString::number(read),
                           QString::number(write), QString::number(jobs < 0 ? d.jobs : jobs),
                           changesOnly ? QStringLiteral("true") : QStringLiteral("false"), authority};
    };
    const int test = TestDb::port();
    // Every default, the port included; expected when varelo.ini is missing, unreadable, or its
    // port is unusable.
    const QStringList defaults = values(d.port, d.user, d.password, d.connectTimeoutSeconds, d.readTimeoutSeconds,
                                        d.writeTimeoutSeconds);
    // Defaults except the port; expected whenever varelo.ini sets a usable port and everything
    // else falls back.
    const QStringList atTestPort = values(test, d.user, d.password, d.connectTimeoutSeconds, d.readTimeoutSeconds,
                                          d.writeTimeoutSeconds);
    // The ini used by every sys.txt row, so only sys.txt varies among them.
    const QByteArray plainIni("[database]\nport=@PORT@\n");

    // sys.txt: only the first line counts, exactly as written; a line that cannot name a server
    // is refused, naming the file and never repeating its garbage.
    const auto sysTxt = [&](const char *name, const QByteArray &text, qint64 padding, const QString &read,
                            const QString &message) {
        // sys.txt rows never name a varelo.ini problem; settings are expected only when the server
        // name is read, since a refusal throws first.
        QTest::newRow(name) << text << padding << plainIni << read << message << QStringList()
                            << (read.isNull() ? QStringList() : atTestPort);
    };
    // An empty file, and a first line that is blank even with the server on the next line, both
    // count as empty: only the first line is read.
    sysTxt("sys.txt: empty file", QByteArray(""), 0, QString(), QStringLiteral("está vazia"));
    sysTxt("sys.txt: blank first line, the server on the second", "   \r\n" + hostBytes + "\r\n", 0, QString(),
           QStringLiteral("está vazia"));
    sysTxt("sys.txt: tab and blank first line", "\t \r\n" + hostBytes, 0, QString(), QStringLiteral("está vazia"));
    // The UTF-8 byte-order mark is dropped, so the server name comes out without it.
    sysTxt("sys.txt: UTF-8 byte-order mark", "\xEF\xBB\xBF" + hostBytes + "\r\n", 0, host, QString());
    sysTxt("sys.txt: byte-order mark and nothing else", QByteArray("\xEF\xBB\xBF\r\n"), 0, QString(),
           QStringLiteral("está vazia"));
    // The zero bytes of UTF-16 make the file refused as holding null characters rather than read
    // as a garbled name.
    sysTxt("sys.txt: saved as UTF-16", utf16(host + QStringLiteral("\r\n")), 0, QString(),
           QStringLiteral("caracteres nulos"));
    // The length 19 is given because the bytes hold zeros; without it the QByteArray would stop at
    // the first zero byte.
    sysTxt("sys.txt: binary garbage (a zip archive)",
           QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00\x1c\x5a\xf3\x58\x9e\xd6\x01\xbc\n", 19), 0, QString(),
           QStringLiteral("caracteres nulos"));
    // Read as written: the login then fails, and each front end shows the name harmlessly.
    sysTxt("sys.txt: control characters before the server", "\x1b[2J\x07" + hostBytes + "\r\n", 0,
           QStringLiteral("\x1b[2J\x07") + host, QString());
    // Trailing blanks stay part of the name read, consistent with reading the line exactly as
    // written.
    sysTxt("sys.txt: trailing blanks", hostBytes + "  \r\n", 0, host + QStringLiteral("  "), QString());
    // 50 MB after a proper first line is ignored; the name comes from the first line alone.
    sysTxt("sys.txt: 50 MB after the first line", hostBytes + "\r\n", k50MB, host, QString());
    // Without a line end the first line never ends within the limit, so the file is refused by its
    // size, naming the limit.
    sysTxt("sys.txt: 50 MB without a line end", hostBytes, k50MB, QString(), QStringLiteral("mais de 65536 bytes"));
    // Reading the link to /proc/self/mem fails, and the refusal carries the system's own error
    // text.
    sysTxt("sys.txt: unreadable", QByteArray("<unreadable>"), 0, QString(), QStringLiteral("Input/output error"));

    // varelo.ini: every key optional; an unusable one is named, with what it accepts and the
    // default used, and its default applies.
    const auto ini = [&](const char *name, const QByteArray &text, const QStringList &named, const QString &message,
                         const QStringList &expected) {
        // These rows keep a valid sys.txt naming the central, so only varelo.ini varies and the
        // host is always read.
        QTest::newRow(name) << hostBytes + "\r\n" << qint64(0) << text << host << message << named << expected;
    };
    // With no varelo.ini there are no problems and every default applies, including the servers'
    // usual port.
    ini("varelo.ini: none, the defaults and the servers' usual port", QByteArray(), {}, QString(), defaults);
    // A folder where the file should be is named as varelo.ini, and every default applies.
    ini("varelo.ini: a folder of that name", QByteArray("<folder>"), {"varelo.ini"}, "usando os valores padrão",
        defaults);
    ini("varelo.ini: unreadable", QByteArray("<unreadable>"), {"varelo.ini"}, "Input/output error", defaults);
    // An unusable port names its accepted range, 1 to 65535, and the default used, 3306; the whole
    // set falls back to defaults.
    ini("varelo.ini: port=abc", QByteArray("[database]\nport=abc\n"), {"port"}, "de 1 a 65535); usando 3306",
        defaults);
    ini("varelo.ini: port out of range", QByteArray("[database]\nport=70000\n"), {"port"}, "usando 3306", defaults);
    // A negative timeout is refused and replaced by its default; the message names the five
    // seconds used.
    ini("varelo.ini: connect_timeout=-1", QByteArray("[database]\nport=@PORT@\nconnect_timeout=-1\n"),
        {"connect_timeout"}, "usando 5", atTestPort);
    // One problem per key: both timeouts are named, each falling back to its own default.
    ini("varelo.ini: read_timeout=abc, write_timeout=0",
        QByteArray("[database]\nport=@PORT@\nread_timeout=abc\nwrite_timeout=0\n"), {"read_timeout", "write_timeout"},
        "usando 120", atTestPort);
    // An empty user or database name is not accepted as a value; both are named and their defaults
    // apply.
    ini("varelo.ini: empty user and database name", QByteArray("[database]\nport=@PORT@\nuser=\nname=\n"),
        {"user", "name"}, "valor vazio", atTestPort);
    // An unquoted comma in a password is refused with advice to use quotes, and the default
    // password applies.
    ini("varelo.ini: password with an unquoted comma", QByteArray("[database]\nport=@PORT@\npassword=Loja,2024\n"),
        {"password"}, "entre aspas", atTestPort);
    // Inside quotes, commas and semicolons are part of the value; the extra fallback_password key
    // raises no problem here.
    ini("varelo.ini: password quoted, with a comma and a semicolon",
        QByteArray("[database]\nport=@PORT@\npassword=\"Loja,20;24\"\nfallback_password=3064218kb\n"), {}, QString(),
        values(test, d.user, QStringLiteral("Loja,20;24"), d.connectTimeoutSeconds, d.readTimeoutSeconds,
               d.writeTimeoutSeconds));
    // A non-number on a timeout line is named with its default, and the check on secrets below
    // ensures the value itself is never repeated.
    ini("varelo.ini: a password on the wrong line", QByteArray("[database]\nport=@PORT@\nconnect_timeout=S3gr3d0-da-L0ja\n"),
        {"connect_timeout"}, "usando 5", atTestPort);
    ini("varelo.ini: jobs=5", QByteArray("[database]\nport=@PORT@\njobs=5\n"), {}, QString(),
        values(test, d.user, d.password, d.connectTimeoutSeconds, d.readTimeoutSeconds, d.writeTimeoutSeconds, 5));
    // jobs accepts 1 to 32; 0 is named with that range and the default used.
    ini("varelo.ini: jobs=0, out of range", QByteArray("[database]\nport=@PORT@\njobs=0\n"), {"jobs"},
        "de 1 a 32); usando 3", atTestPort);
    // Keys before any section header are ignored without complaint, so even the port falls back to
    // its default.
    ini("varelo.ini: keys outside the [database] section", QByteArray("port=@PORT@\nuser=nenhuma\n"), {}, QString(),
        defaults);
    ini("varelo.ini: the window's updates take the changes alone",
        QByteArray("[database]\nport=@PORT@\n[update]\nchanges_only=true\n"), {}, QString(),
        values(test, d.user, d.password, d.connectTimeoutSeconds, d.readTimeoutSeconds, d.writeTimeoutSeconds, -1, true));
    // changes_only accepts only true or false; anything else is named and false applies.
    ini("varelo.ini: changes_only=talvez", QByteArray("[database]\nport=@PORT@\n[update]\nchanges_only=talvez\n"),
        {"changes_only"}, "(aceito: true ou false); usando false", atTestPort);

    // Read as written: a backslash is no escape, quoted or not; quotes only around a whole value,
    // "" standing for one inside them. (The authority's file is shown as written when it is
    // relative to the folder of varelo.ini, as a Windows path is to this system.)
    const auto withPassword = [&](const QString &password, const QString &authority = QString()) {
        // Everything at the test port and the defaults, varying only the password and the CA file.
        return values(test, d.user, password, d.connectTimeoutSeconds, d.readTimeoutSeconds, d.writeTimeoutSeconds,
                      -1, false, authority);
    };
    // An unquoted backslash is kept as an ordinary character.
    ini("varelo.ini: a backslash in a password", QByteArray("[database]\nport=@PORT@\npassword=back\\slash\n"), {},
        QString(), withPassword(QStringLiteral("back\\slash")));
    // A backslash inside quotes is kept too, so the sequence that looks like a tab stays two
    // characters.
    ini("varelo.ini: a backslash in a quoted password",
        QByteArray("[database]\nport=@PORT@\npassword=\"C:\\bkp;\\t\"\n"), {}, QString(),
        withPassword(QStringLiteral("C:\\bkp;\\t")));
    // A doubled quote inside quotes stands for one quote, and the comma stays part of the value.
    ini("varelo.ini: a doubled quote inside quotes", QByteArray("[database]\nport=@PORT@\npassword=\"a\"\"b,c\"\n"), {},
        QString(), withPassword(QStringLiteral("a\"b,c")));
    // A quote in the middle of an unquoted value is kept as it stands.
    ini("varelo.ini: a quote inside an unquoted value", QByteArray("[database]\nport=@PORT@\npassword=a\"b\n"), {},
        QString(), withPassword(QStringLiteral("a\"b")));
    // The backslash does not escape the quote, so the quoted value ends early and the rest is text
    // after the quotes, named as a problem.
    ini("varelo.ini: a quote escaped with a backslash is text after the quotes",
        QByteArray("[database]\nport=@PORT@\npassword=\"a\\\"b\"\n"), {"password"}, "texto depois das aspas", atTestPort);
    // Quotes that never close make the password unusable; the message says so without repeating
    // what followed the quote.
    ini("varelo.ini: quotes that never close", QByteArray("[database]\nport=@PORT@\npassword=\"S3gr3d0\n"), {"password"},
        "aspas sem fechamento", atTestPort);
    // A Windows path is relative on this system, so it is taken against the folder of the file;
    // the test strips that folder before comparing.
    ini("varelo.ini: a Windows path", QByteArray("[database]\nport=@PORT@\nssl_ca=C:\\bkp\\ca.pem\n"), {}, QString(),
        withPassword(d.password, QStringLiteral("C:\\bkp\\ca.pem")));
    ini("varelo.ini: a Windows path quoted", QByteArray("[database]\nport=@PORT@\nssl_ca=\"C:\\bkp\\ca.pem\"\n"), {},
        QString(), withPassword(d.password, QStringLiteral("C:\\bkp\\ca.pem")));
    // The path is written with each separator doubled and read back with single ones.
    ini("varelo.ini: a Windows path written with doubled backslashes",
        QByteArray("[database]\nport=@PORT@\nssl_ca=C:\\\\bkp\\\\ca.pem\n"), {}, QString(),
        withPassword(d.password, QStringLiteral("C:\\bkp\\ca.pem")));
    // The file holds two leading backslashes, then a doubled separator, then a single one; the
    // leading pair is kept and the doubled one becomes single.
    ini("varelo.ini: a network path keeps its two leading backslashes",
        QByteArray("[database]\nport=@PORT@\nssl_ca=\\\\servidor\\\\bkp\\ca.pem\n"), {}, QString(),
        withPassword(d.password, QStringLiteral("\\\\servidor\\bkp\\ca.pem")));
    // A misspelled encryption mode lists the five accepted ones and says no connection it governs
    // will be opened, instead of falling back to a weaker mode.
    ini("varelo.ini: a mistyped encryption mode", QByteArray("[database]\nport=@PORT@\nregister_ssl_mode=VERIFY_IDENTIY\n"),
        {"register_ssl_mode"},
        "(aceito: DISABLED, PREFERRED, REQUIRED, VERIFY_CA ou VERIFY_IDENTITY); nenhuma conexão a que ele se aplica "
        "será aberta",
        atTestPort);
}

// The one reader both front ends use once they have found a sys.txt.
void InputTest::configuration()
{
    QFETCH(QByteArray, sysTxt);
    QFETCH(qint64, padding);
    QFETCH(QByteArray, ini);
    QFETCH(QString, host);
    QFETCH(QString, message);
    QFETCH(QStringList, named);
    QFETCH(QStringList, expected);
    // A folder of its own per row, apart from m_config, since readConfiguration finds varelo.ini
    // beside the sys.txt it is given.
    QTemporaryDir folder;
    const QString sysTxtPath = folder.filePath(QStringLiteral("sys.txt"));
    writeSysTxt(sysTxtPath, sysTxt, padding);
    const QString iniPath = folder.filePath(QStringLiteral("varelo.ini"));
    // "<folder>" creates a directory named varelo.ini, "<unreadable>" a link to process memory,
    // and a null ini leaves no file.
    if (ini == "<folder>")
        QVERIFY(QDir().mkpath(iniPath));
    else if (ini == "<unreadable>")
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), iniPath));
    else if (!ini.isNull())
        ProgramRun::writeFile(iniPath, QByteArray(ini).replace("@PORT@", QByteArray::number(TestDb::port())));

    Configuration config;
    try {
        // Only a refused sys.txt throws; problems with varelo.ini come back in config.problems
        // instead.
        config = readConfiguration(sysTxtPath);
    } catch (const ConfigFileError &error) {
        const QString text = QString::fromUtf8(error.what());
        // A refusal is correct only in rows that expect no host.
        QVERIFY2(host.isNull(), qPrintable(text.left(600)));
        // The text names the file, never the garbage it holds.
        QVERIFY2(text.startsWith(sysTxtPath + QStringLiteral(": ")) && text.contains(message), qPrintable(text.left(600)));
        QVERIFY(text.size() < 400);
        return;
    }
    // Reached only when sys.txt was accepted, which the row must expect by giving a host.
    QVERIFY2(!host.isNull(), "sys.txt was not refused");
    QCOMPARE(config.centralHost, host);
    const QString problems = config.problems.join(QLatin1Char('\n'));
    // Problems are reported exactly when the row names keys, so an unexpected complaint fails as
    // surely as a missing one.
    QCOMPARE(config.problems.isEmpty(), named.isEmpty());
    // Each named key must appear followed by a colon, the way a problem introduces its key.
    for (const QString &key : named)
        QVERIFY2(problems.contains(key + QLatin1Char(':')), qPrintable(problems));
    // The message fragment is looked for in the joined problems; an empty fragment always matches.
    QVERIFY2(problems.contains(message), qPrintable(problems));
    // A problem never repeats the value, which may be a password typed on the wrong line.
    for (const QString &secret : {QStringLiteral("3064218"), QStringLiteral("2024"), QStringLiteral("S3gr3d0")})
        QVERIFY2(!problems.contains(secret), qPrintable(problems));
    const DatabaseSettings &s = config.database;
    QString authority = QString::fromStdString(s.centralTls.caFile);
    // For a sys.txt in /tmp/x, a CA file read as "/tmp/x/C:\bkp\ca.pem" has "/tmp/x/" removed and
    // compares as "C:\bkp\ca.pem", the path as written.
    const QString relativeTo = QDir::toNativeSeparators(QFileInfo(sysTxtPath).absolutePath() + QLatin1Char('/'));
    if (authority.startsWith(relativeTo))
        authority.remove(0, relativeTo.size());
    QCOMPARE((QStringList{QString::number(s.port), s.user, s.password, QString::number(s.connectTimeoutSeconds),
                          QString::number(s.readTimeoutSeconds), QString::number(s.writeTimeoutSeconds),
                          QString::number(s.jobs), s.changesOnly ? QStringLiteral("true") : QStringLiteral("false"),
                          authority}),
             expected);
    // An encryption setting that cannot be used makes its side refuse every connection.
    QCOMPARE(s.registerTls.unusable.empty(), !named.contains(QStringLiteral("register_ssl_mode")));
}

void InputTest::sysTxtReadNoFurtherThanTheFirstLine_data()
{
    // "<zero>" links sys.txt to /dev/zero, which never ends and never gives a line end.
    QTest::addColumn<QByteArray>("head"); // "<zero>": an endless file of NUL bytes
    QTest::addColumn<qint64>("padding");
    QTest::addColumn<QString>("line");    // null when the reading must fail
    QTest::addColumn<QString>("message");

    // A first line followed by 50 MB is returned without its line end.
    QTest::newRow("50 MB after the first line") << QByteArray("servidor-central\r\n") << k50MB
                                                << QStringLiteral("servidor-central") << QString();
    QTest::newRow("50 MB without a line end") << QByteArray("servidor") << k50MB << QString()
                                              << QStringLiteral("mais de 65536 bytes");
    // A first line exactly kMaxFirstLineBytes long is accepted even with 50 MB after it.
    QTest::newRow("a line just at the limit")
        << QByteArray(kMaxFirstLineBytes, 'a') + "\r\n" << k50MB << QString(kMaxFirstLineBytes, QLatin1Char('a'))
        << QString();
    // One byte past the limit is refused even though the file ends right after the line end.
    QTest::newRow("a line one byte past the limit") << QByteArray(kMaxFirstLineBytes + 1, 'a') + "\n" << 0LL << QString()
                                                    << QStringLiteral("mais de 65536 bytes");
    // An endless source must still be refused at the limit instead of being read forever.
    QTest::newRow("an endless device") << QByteArray("<zero>") << 0LL << QString() << QStringLiteral("mais de 65536 bytes");
}

void InputTest::sysTxtReadNoFurtherThanTheFirstLine()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, padding);
    QFETCH(QString, line);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sys.txt"));
    // /dev/zero can be linked but not written, so it gets no writeLargeFile.
    if (head == "<zero>")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else
        writeLargeFile(path, head, padding);

    // Taken just before the reading so the difference below counts only what readCentralServer
    // took in, plus the counter's own reading.
    const qint64 before = bytesReadSoFar();
    QVERIFY(before >= 0);
    try {
        // Returns the first line alone or throws ConfigFileError naming the file.
        const QString got = readCentralServer(path);
        QVERIFY2(!line.isNull(), "the reading did not fail");
        QCOMPARE(got, line);
    } catch (const ConfigFileError &error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(line.isNull(), qPrintable(text));
        QVERIFY2(text.startsWith(path + QStringLiteral(": ")) && text.contains(message), qPrintable(text));
    }
    // Only the first line, up to the limit and one chunk more, was ever taken in.
    const qint64 read = bytesReadSoFar() - before;
    // Whatever the file's size, fewer than twice the limit in bytes may have been read: for a 50
    // MB file, reading on past the first line would exceed this at once.
    QVERIFY2(read < 2 * kMaxFirstLineBytes, qPrintable(QString::number(read)));
}

// ---------------------------------------------------------------------------------------------
// varelo.ini

void InputTest::settingsAtWindowStartup_data()
{
    QTest::addColumn<QByteArray>("ini");      // "@PORT@" stands for the test port; null: no file
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("named");   // keys the settings warning names; empty: no warning
    QTest::addColumn<QString>("problem");     // more of the warning's text
    // Compared in this order with the settings the window ends up using.
    QTest::addColumn<QStringList>("expected"); // port, user, password, connect, read, write timeouts

    // Every form of varelo.ini runs through the reader in configuration(); here, unusable keys
    // as the window tells them before it logs in with their defaults.
    const DatabaseSettings d;
    // Two unusable timeouts: the window must warn first, then still open its list with the test
    // port and the defaults.
    QTest::newRow("read_timeout=abc, write_timeout=0")
        << QByteArray("[database]\nport=@PORT@\nread_timeout=abc\nwrite_timeout=0\n") << true
        << QStringList{"read_timeout", "write_timeout"} << "usando 120"
        << QStringList{QString::number(TestDb::port()), d.user, d.password, QString::number(d.connectTimeoutSeconds),
                       QString::number(d.readTimeoutSeconds), QString::number(d.writeTimeoutSeconds)};
}

void InputTest::settingsAtWindowStartup()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, opens);
    QFETCH(QStringList, named);
    QFETCH(QString, problem);
    QFETCH(QStringList, expected);
    // PDV holds one register with no server behind it; only the login to the central matters here.
    setRegisters({QStringLiteral("127.0.0.97")});

    StartupFolder folder;
    // A valid sys.txt, so only varelo.ini decides what the window warns about.
    folder.writeSysTxt(StartupFolder::Beside, TestDb::centralHost().toUtf8() + "\r\n");
    const QString path = folder.path(StartupFolder::Beside, QStringLiteral("varelo.ini"));
    if (ini == "<folder>")
        QVERIFY(QDir().mkpath(path));
    else if (ini == "<unreadable>")
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
    else if (!ini.isNull())
        folder.writeFile(StartupFolder::Beside, QStringLiteral("varelo.ini"),
                         QByteArray(ini).replace("@PORT@", QByteArray::number(TestDb::port())));

    RecordingDialogs dialogs;
    // The constructor reads both files and logs in, so all dialogs checked below were shown during
    // construction.
    MainWindow window(folder.folders(), &dialogs);

    // First the settings warning, if any, naming each unusable key; then the login's outcome.
    QStringList kinds;
    if (!named.isEmpty())
        kinds << QStringLiteral("warning");
    if (!opens)
        kinds << QStringLiteral("warning");
    QCOMPARE(dialogs.kinds(), kinds);
    if (!named.isEmpty()) {
        const QString text = dialogs.shown().first().text;
        // The settings warning carries the program's own caption.
        QCOMPARE(dialogs.shown().first().caption, QStringLiteral("Varelo"));
        for (const QString &key : named)
            QVERIFY2(text.contains(key + QLatin1Char(':')), qPrintable(text));
        QVERIFY2(text.contains(problem), qPrintable(text));
    }
    if (!opens)
        QCOMPARE(dialogs.shown().last().text, kConnectionFailedText);
    // No dialog of any kind may repeat a value that could be a password.
    for (const RecordingDialogs::Shown &shown : dialogs.shown())
        for (const QString &secret : {QStringLiteral("3064218"), QStringLiteral("2024"), QStringLiteral("S3gr3d0")})
            QVERIFY2(!shown.text.contains(secret), qPrintable(shown.text));

    QCOMPARE(window.isListOpen(), opens);
    // The settings the window actually logs in with, compared with the expected defaults and port.
    const DatabaseSettings &s = window.databaseSettings();
    QCOMPARE((QStringList{QString::number(s.port), s.user, s.password, QString::number(s.connectTimeoutSeconds),
                          QString::number(s.readTimeoutSeconds), QString::number(s.writeTimeoutSeconds)}),
             expected);
}

void InputTest::settingsOnTheCommandLine_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<int>("exitCode");
    // The first row warns twice yet exits 0; the second names the bad mode on standard error and,
    // in the summary, refuses the register it governs, exiting 1.
    QTest::addColumn<QStringList>("messages");

    // Every form of varelo.ini runs through the reader in configuration(); here, unusable keys
    // (one holding what may be a password) as the command line tells them, going on with the
    // defaults.
    QTest::newRow("connect_timeout=-1 and a password on the wrong line")
        << QByteArray("[database]\nport=@PORT@\nconnect_timeout=-1\nread_timeout=S3gr3d0-da-L0ja\n") << 0
        << QStringList{"varelo: varelo.ini: connect_timeout: valor inválido",
                       "varelo: varelo.ini: read_timeout: valor inválido"};
    // A mode that is none of the five weakens nothing: the register it governs is refused.
    QTest::newRow("register_ssl_mode=VERIFY_IDENTIY")
        << QByteArray("[database]\nport=@PORT@\nregister_ssl_mode=VERIFY_IDENTIY\n") << 1
        << QStringList{"varelo: varelo.ini: register_ssl_mode: valor inválido (aceito: DISABLED, PREFERRED, REQUIRED, "
                       "VERIFY_CA ou VERIFY_IDENTITY)",
                       "a criptografia das configurações (varelo.ini) tem um valor inválido"};
}

void InputTest::settingsOnTheCommandLine()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);
    const QString path = m_config.filePath(QStringLiteral("varelo.ini"));
    // Removed first so a null ini leaves no varelo.ini in m_config.
    QFile::remove(path);
    if (ini == "<unreadable>")
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
    else if (!ini.isNull())
        ProgramRun::writeFile(path, QByteArray(ini).replace("@PORT@", QByteArray::number(TestDb::port())));
    // Snapshots of both registers, since a refused register must stay as it was.
    const QString reg2Before = fingerprint(reg2());
    const QString reg1Before = fingerprint(reg1());

    const ProgramRun::Run run = ProgramRun::varelo({QStringLiteral("update"), reg1(), QStringLiteral("--config"),
                                                    m_config.path()});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.both()));
    // The warnings on standard error; anything else, the summary's.
    for (const QString &message : messages) {
        // Lines starting "varelo: " are warnings on standard error; anything else belongs to the
        // summary on standard output.
        const QString &where = message.startsWith(QLatin1String("varelo: ")) ? run.err : run.out;
        QVERIFY2(where.contains(message), qPrintable(message + QStringLiteral(" missing from\n") + run.both()));
    }
    // Neither stream may repeat a value that could be a password, whether the run succeeded or
    // not.
    for (const QString &secret : {QStringLiteral("3064218"), QStringLiteral("2024"), QStringLiteral("S3gr3d0")})
        QVERIFY2(!run.err.contains(secret) && !run.out.contains(secret), qPrintable(run.both()));
    // On success the register matches the central; on failure it must be untouched.
    if (exitCode == 0)
        QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
    else
        QCOMPARE(fingerprint(reg1()), reg1Before);
    // The second register was never named, so it stays as it was in both rows.
    QCOMPARE(fingerprint(reg2()), reg2Before);
}

// ---------------------------------------------------------------------------------------------
// PDV

void InputTest::pdvMissingColumnInTheWindow_data()
{
    QTest::addColumn<QString>("column");
    // One row per register column the window knows, so each is dropped in turn.
    for (const QString &column : MainWindow::registerColumnNames())
        QTest::newRow(qPrintable(column)) << column;
}

void InputTest::pdvMissingColumnInTheWindow()
{
    QFETCH(QString, column);
    // PDV is refilled while it still has its usual columns, since the eleven values match them;
    // only then does it get an id key and lose the chosen column.
    TestDb::run(central(), QStringLiteral(
        "DELETE FROM PDV; INSERT INTO PDV VALUES"
        " ('%1', 'A', 1, 'CAIXA-01', 'maria', '2024-03-05', '08:30:00', 1234.50, 5000, 321, NULL),"
        " ('127.0.0.98', 'B', 2, 'CAIXA-02', 'josé', '2023-12-31', '23:59:59', 0.05, 12, 1, NULL);"
        // A key of its own, so the list stays editable whichever column goes.
        "ALTER TABLE PDV DROP PRIMARY KEY, ADD COLUMN id INT AUTO_INCREMENT PRIMARY KEY FIRST;"
        "ALTER TABLE PDV DROP COLUMN %2;").arg(reg1(), column));
    // A missing column must not stop the list from opening, hence no dialog at all.
    open();
    QCOMPARE(m_dialogs.kinds(), QStringList());

    // The ten columns, titled; the missing one empty, the others as usual. (The two state
    // columns of Varelo's own follow them.)
    QAbstractItemModel *list = m_window->registerGrid()->model();
    // Twelve columns: the ten register columns, kept even when one is missing, plus the two state
    // columns.
    QCOMPARE(list->columnCount(), 12);
    QCOMPARE(list->rowCount(), 2);
    const int missing = int(MainWindow::registerColumnNames().indexOf(column));
    for (int section = 0; section < 10; ++section)
        QCOMPARE(list->headerData(section, Qt::Horizontal).toString(), MainWindow::registerColumnNames().at(section));
    // The dropped column still has its place in the grid, shown empty.
    QCOMPARE(list->index(0, missing).data().toString(), QString());
    const int computador = int(MainWindow::registerColumnNames().indexOf(QStringLiteral("Computador")));
    const int numero = int(MainWindow::registerColumnNames().indexOf(QStringLiteral("Numero")));
    // The Computador column is edited below unless it is the one dropped, in which case Numero is
    // used.
    const int shownColumn = column == QLatin1String("Computador") ? numero : computador;
    QVERIFY(!list->index(1, shownColumn).data().toString().isEmpty());

    // Typing into the missing column says why nothing happens.
    RegisterGrid *grid = m_window->registerGrid();
    // F2 on the missing column must explain itself with a report and open no editor.
    grid->setCurrentIndex(list->index(1, missing));
    QTest::keyClick(grid, Qt::Key_F2);
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QVERIFY2(m_dialogs.shown().first().text.contains(QStringLiteral("não tem a coluna %1").arg(column)),
             qPrintable(m_dialogs.shown().first().text));
    QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));

    // Another column is edited and posted as usual.
    m_dialogs.clear();
    // Selecting all replaces the old value, so the cell holds exactly "77".
    grid->setCurrentIndex(list->index(1, shownColumn));
    QTest::keyClick(grid, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("77"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    // Moving off the row posts the edit to the central, with no dialog.
    QTest::keyClick(grid, Qt::Key_Up);
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList());
    // The second row inserted has id 2, the row edited above.
    QCOMPARE(TestDb::scalar(central(), QStringLiteral("SELECT %1 FROM PDV WHERE id = 2")
                                           .arg(MainWindow::registerColumnNames().at(shownColumn))),
             QStringLiteral("77"));

    // The update: without IP there is no address to read; with it, the update goes ahead.
    const QString registerBefore = fingerprint(reg1());
    // Without an IP column there is no address to select by, so the first row, the first
    // register's, is chosen by its position.
    if (column == QLatin1String("IP"))
        grid->setCurrentIndex(list->index(0, 0));
    else
        selectRegister(reg1());
    // Focus returns to the grid so the F5 reaches it and not an earlier editor.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F5);
    waitForUpdate();
    // Without IP the update cannot read an address: a report names the column and the register
    // stays untouched.
    if (column == QLatin1String("IP")) {
        QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
        QVERIFY2(m_dialogs.shown().first().text.contains(QStringLiteral("não tem a coluna IP")),
                 qPrintable(m_dialogs.shown().first().text));
        QCOMPARE(fingerprint(reg1()), registerBefore);
    } else {
        QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
        QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
    }
}

void InputTest::pdvMissingColumnOnTheCommandLine_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("command");
    QTest::newRow("IP, update") << "IP" << "update";
    QTest::newRow("Status, list") << "Status" << "list";
    QTest::newRow("Status, update") << "Status" << "update";
    // The list command and updates with --all, each with one column dropped from PDV.
    QTest::newRow("Computador, update") << "Computador" << "update";
}

void InputTest::pdvMissingColumnOnTheCommandLine()
{
    QFETCH(QString, column);
    QFETCH(QString, command);
    // The primary key and the chosen column go in a single ALTER.
    TestDb::run(central(), QStringLiteral("ALTER TABLE PDV DROP PRIMARY KEY, DROP COLUMN %1;").arg(column));
    const QString before = everything();

    // list takes no register; update is given --all so it must read every row of PDV.
    QStringList arguments{command, QStringLiteral("--config"), m_config.path()};
    if (command == QLatin1String("update"))
        arguments << QStringLiteral("--all");
    const ProgramRun::Run run = ProgramRun::varelo(arguments);
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    // The error names the PDV table and the missing column.
    QVERIFY2(run.err.contains(QStringLiteral("não foi possível ler a tabela PDV")) && run.err.contains(column),
             qPrintable(run.err));
    // Nothing is printed on standard output, since no register was listed or updated.
    QCOMPARE(run.out, QString());
    QCOMPARE(everything(), before);
}

void InputTest::pdvWithoutPrimaryKey_data()
{
    QTest::addColumn<QString>("action");
    // Every way of editing, deleting or adding a row, including moving down past the last row.
    for (const char *action : {"F2", "typing", "double click", "F12", "Apagar from the menu", "Ctrl+Delete", "Insert",
                               "Down past the last row"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

void InputTest::pdvWithoutPrimaryKey()
{
    QFETCH(QString, action);
    // Two registers alike in every value: a statement that finds a row by its values would
    // change both.
    TestDb::run(central(), QStringLiteral(
        "ALTER TABLE PDV DROP PRIMARY KEY; DELETE FROM PDV; INSERT INTO PDV VALUES"
        " ('127.0.0.96', 'A', 5, 'CAIXA-05', 'maria', '2024-03-05', '08:30:00', 10.50, 50, 5, NULL),"
        " ('127.0.0.96', 'A', 5, 'CAIXA-05', 'maria', '2024-03-05', '08:30:00', 10.50, 50, 5, NULL),"
        " ('%1', 'A', 1, 'CAIXA-01', NULL, NULL, NULL, NULL, NULL, NULL, NULL);").arg(reg1()));
    // Taken after the two identical rows and the first register's row are in, so any write through
    // the list would show up.
    const QString before = fingerprint(central());
    open();
    QCOMPARE(m_dialogs.kinds(), QStringList());
    RegisterGrid *grid = m_window->registerGrid();
    QAbstractItemModel *list = grid->model();
    QCOMPARE(list->rowCount(), 3);
    const int computador = int(MainWindow::registerColumnNames().indexOf(QStringLiteral("Computador")));
    // Moving down is tried from the last row, where it would add a new one; every other action
    // starts on the first row.
    const QModelIndex cell = list->index(action == QLatin1String("Down past the last row") ? 2 : 0, computador);
    grid->setCurrentIndex(cell);
    grid->setFocus();

    if (action == QLatin1String("F2")) {
        QTest::keyClick(grid, Qt::Key_F2);
    } else if (action == QLatin1String("typing")) {
        QTest::keyClicks(grid, QStringLiteral("X"));
    } else if (action == QLatin1String("double click")) {
        // The cell is clicked once to select it, then double-clicked, as a user opening an editor
        // would.
        const QPoint where = grid->visualRect(cell).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, where);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, where);
    } else if (action == QLatin1String("F12")) {
        QTest::keyClick(grid, Qt::Key_F12);
    } else if (action == QLatin1String("Apagar from the menu")) {
        // Triggers the menu action with this object name directly, without opening the menu.
        m_window->findChild<QAction *>(QStringLiteral("A2"))->trigger();
    } else if (action == QLatin1String("Ctrl+Delete")) {
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    } else if (action == QLatin1String("Insert")) {
        QTest::keyClick(grid, Qt::Key_Insert);
    } else {
        QTest::keyClick(grid, Qt::Key_Down);
    }
    // Lets pending events run so any dialog or editor the action caused exists before the checks.
    settle();

    // Told once, without a question first; no editor, no new row, nothing written.
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QVERIFY2(m_dialogs.shown().first().text.contains(kNoPrimaryKey), qPrintable(m_dialogs.shown().first().text));
    QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QCOMPARE(list->rowCount(), 3);
    // Writing through the model directly is refused too, not only through the keys.
    QVERIFY(!list->setData(list->index(0, computador), QStringLiteral("OUTRO")));
    // Moving off the row must not post anything or add a second dialog.
    QTest::keyClick(grid, Qt::Key_Up);
    settle();
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("report")});
    QCOMPARE(fingerprint(central()), before);
    // The model still shows the unchanged value, so the refused edit left no trace on screen
    // either.
    QCOMPARE(list->index(0, computador).data().toString(), QStringLiteral("CAIXA-05"));
}

void InputTest::pdvWithoutPrimaryKeyStillUpdates()
{
    // Only the primary key goes; the update still finds its register by address.
    TestDb::run(central(), QStringLiteral("ALTER TABLE PDV DROP PRIMARY KEY;"));
    const QString before = fingerprint(central());
    open();
    selectRegister(reg1());
    QTest::keyClick(m_window->registerGrid(), Qt::Key_F5);
    waitForUpdate();
    // The update succeeds as usual even though PDV has no key.
    QCOMPARE(m_dialogs.kinds(), QStringList{QStringLiteral("information")});
    QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
    // Updating the register never writes to PDV or any other central table.
    QCOMPARE(fingerprint(central()), before);
}

// ---------------------------------------------------------------------------------------------
// What the central tables hold


void InputTest::fourByteCharacters_data()
{
    QTest::addColumn<Table>("table");
    QTest::addColumn<QString>("registerSql"); // run on the register before the update
    QTest::addColumn<QString>("centralSql");
    QTest::addColumn<bool>("multiRow");
    QTest::addColumn<bool>("strict");   // the register's server in strict mode, its default
    QTest::addColumn<QString>("check"); // on the register: the text that must arrive whole
    // An empty text means the copy must fail and leave the register's table as it was.
    QTest::addColumn<QString>("text");  // "" when the copy must fail, with the table unchanged

    // The product's description on the central gets a 3-byte and a 4-byte character together.
    const QString products = QStringLiteral(
        "UPDATE cadprod SET descricao = 'CAFÉ ☕ EM GRÃOS 😀 FIM' WHERE codprod = 33;");
    const QString productsCheck = QStringLiteral("SELECT descricao FROM cadprod WHERE codprod = 33");
    // Narrowing the register's column to utf8mb3 leaves it unable to hold any 4-byte character.
    const QString toUtf8mb3 = QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(120) CHARACTER SET utf8mb3;");
    // A column that can hold them must receive the text whole, every character intact.
    QTest::newRow("products into a column that holds them") << Table::Produtos << QString() << products << false << true
                                                            << productsCheck << QStringLiteral("CAFÉ ☕ EM GRÃOS 😀 FIM");
    QTest::newRow("products into utf8mb3") << Table::Produtos << toUtf8mb3 << products << false << true << productsCheck
                                           << QString();
    // The same failure must hold when rows are sent several to a statement.
    QTest::newRow("products into utf8mb3, multi-row statements")
        << Table::Produtos << toUtf8mb3 << products << true << true << productsCheck << QString();
    QTest::newRow("users into utf8mb3") << Table::Usuario
        << QStringLiteral("ALTER TABLE cadusuario MODIFY login VARCHAR(30) CHARACTER SET utf8mb3;")
        << QStringLiteral("UPDATE cadusuario SET login = 'maria🌷' WHERE codusur = 2;") << false << true
        << QStringLiteral("SELECT login FROM cadusuario WHERE codusur = 2") << QString();
    // Here the whole table is converted, not just the one column.
    QTest::newRow("employees into a utf8mb3 table") << Table::Funcionario
        << QStringLiteral("ALTER TABLE cadfunc CONVERT TO CHARACTER SET utf8mb3;")
        << QStringLiteral("UPDATE cadfunc SET nome = 'ANA 👩‍💼 LUÍZA' WHERE codfunc = 4;") << false << true
        << QStringLiteral("SELECT nome FROM cadfunc WHERE codfunc = 4") << QString();
    // Without strict mode the server would take the row with only a warning; the copy must still
    // fail, and no character may be turned into '?'.
    QTest::newRow("products into utf8mb3, register not in strict mode")
        << Table::Produtos << toUtf8mb3 << products << false << false << productsCheck << QString();
}

void InputTest::fourByteCharacters()
{
    QFETCH(Table, table);
    QFETCH(QString, registerSql);
    QFETCH(QString, centralSql);
    QFETCH(bool, multiRow);
    QFETCH(bool, strict);
    QFETCH(QString, check);
    QFETCH(QString, text);
    if (!registerSql.isEmpty())
        TestDb::run(reg1(), registerSql);
    if (!strict)
        TestDb::run(reg1(), QStringLiteral("SET GLOBAL sql_mode = '';"));
    TestDb::run(central(), centralSql);
    const QString before = fingerprint(reg1());

    Outcome out;
    EngineOptions options;
    // Makes the engine send several rows per statement even when it would not choose to.
    options.forceMultiRow = multiRow;
    runUpdate(out, reg1(), {table}, false, options);
    // A row with expected text must succeed and hold exactly that text on the register.
    if (!text.isEmpty()) {
        QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
        QCOMPARE(TestDb::scalar(reg1(), check), text);
        return;
    }
    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QCOMPARE(out.dialogs.kinds(), QStringList{QStringLiteral("report")});
    const QString message = firstText(out);
    // The message names the register, the server's own error, and says the table stayed as it was,
    // in its singular or plural form.
    QVERIFY2(message.contains(reg1()) && message.contains(QStringLiteral("Incorrect string value"))
                 && (message.contains(QStringLiteral("ficou como estava"))
                     || message.contains(QStringLiteral("ficaram como estavam"))),
             qPrintable(message));
    QCOMPARE(fingerprint(reg1()), before);
    // Even a partial or non-strict write must not have left question marks in the checked value.
    QVERIFY(!TestDb::scalar(reg1(), check).contains(QLatin1Char('?')));
}

void InputTest::millionProducts()
{
    // The central gets a million generated products, replacing the 60 from init().
    QVERIFY(TestDb::generateCatalogue(central(), 1000000));
    const QString expected = UpdateFixture::copyDigest(central(), QStringLiteral("cadprod"));
    // The digest begins with a count and a slash; 900000 products are expected to be copied of the
    // million generated.
    QVERIFY(expected.startsWith(QStringLiteral("900000/")));

    const ProgramRun::Run run = ProgramRun::varelo({QStringLiteral("update"), reg1(), QStringLiteral("--config"),
                                                    m_config.path()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // The summary on standard output reports the 900000 products.
    QVERIFY2(run.out.contains(QStringLiteral(" 900000 ")), qPrintable(run.out));
    // The register's digest must match the central's, so every copied product arrived whole.
    QCOMPARE(UpdateFixture::copyDigest(reg1(), QStringLiteral("cadprod")), expected);
    // Every product on the register has coddepto 0 after the copy.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE coddepto <> 0")),
             QStringLiteral("0"));
}

// QTEST_MAIN builds the application object the window tests need and runs every slot; the moc
// include supplies the meta-object code of a Q_OBJECT class defined in this file.
QTEST_MAIN(InputTest)
#include "tst_input.moc"
