// Start-up: the program's number and date format, finding and reading sys.txt, and the central
// login with its outcomes as the operator sees them, against the real test servers.
#include "support/Recording.h"
#include "support/StartupFolder.h"
#include "support/TestDb.h"

#include "startup/ConfigFile.h"
#include "startup/ProgramFormat.h"
#include "update/TextForm.h"
#include "window/MainWindow.h"
#include "window/RegisterGrid.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace startup;
using namespace window;

namespace {

// The caption and text that outcomes expects in the single warning box shown when a sys.txt is
// found but the login fails. They are compared exactly, so any change to the program's wording
// must be made here too.
const QString kWarningCaption = QStringLiteral("Atenção!");
const QString kWarningText =
    QStringLiteral("Erro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!");

// Takes column 0 of each grid row, in model order. An empty model gives an empty list, which is
// what outcomes expects whenever the list does not open.
QStringList listedAddresses(const MainWindow &window)
{
    const QAbstractItemModel *model = window.registerGrid()->model();
    QStringList addresses;
    for (int row = 0; row < model->rowCount(); ++row)
        addresses << model->index(row, 0).data().toString();
    return addresses;
}

} // namespace

// Qt Test calls initTestCase before any other slot, so the server rows it inserts exist before any
// login. Each x_data slot supplies the rows for the slot x, which runs once per row.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void numberText_data();
    void numberText();
    void valueText_data();
    void valueText();
    void typedText_data();
    void typedText();
    void refusedText_data();
    void refusedText();

    void firstLine_data();
    void firstLine();
    void unreadableFile();
    void lookup_data();
    void lookup();

    void outcomes_data();
    void outcomes();
    void unreadableFileAtStartup();
    void unusableSettingsReportedOnce();
};

void StartupTest::initTestCase()
{
    // Two servers with different registers, so a test can tell which sys.txt was used.
    QVERIFY(TestDb::resetSchema(TestDb::centralHost(), true));
    QVERIFY(TestDb::resetSchema(TestDb::register1Host(), false));
    QVERIFY(!TestDb::run(TestDb::centralHost(),
                         QStringLiteral("INSERT INTO PDV (IP, Numero) VALUES ('10.1.0.1', 1), ('10.1.0.2', 2);"))
                 .isNull());
    QVERIFY(!TestDb::run(TestDb::register1Host(), QStringLiteral("INSERT INTO PDV (IP, Numero) VALUES ('10.9.0.1', 9);"))
                 .isNull());
}

void StartupTest::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("integer") << 42.0 << "42";
    QTest::newRow("cents") << 1234.5 << "1234,5";
    QTest::newRow("no grouping") << 1234567.89 << "1234567,89";
    QTest::newRow("negative fraction") << -0.25 << "-0,25";
    QTest::newRow("binary noise rounded away") << 0.1 + 0.2 << "0,3";
    QTest::newRow("fifteen digits") << 123456789012345.0 << "123456789012345";
    QTest::newRow("sixteen integer digits") << 1234567890123456.0 << "1,23456789012346E15";
    QTest::newRow("smallest fixed") << 0.00001 << "0,00001";
    QTest::newRow("fixed below 1e-4") << 0.00005 << "0,00005";
    QTest::newRow("below fixed") << 0.0000015 << "1,5E-6";
    QTest::newRow("large") << 1e20 << "1E20";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "NAN";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-INF";
}

// The list shows a number as formatNumber writes it, and a FLOAT or DOUBLE copied into a
// register's text column gets the very same text.
void StartupTest::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatNumber(value), text);
    if (!std::isfinite(value))
        return; // no server sends these
    char raw[64];
    // With no format given, std::to_chars writes the shortest text that reads back as the same
    // double. So 0.1 + 0.2 arrives as 0.30000000000000004 and 1e20 as 1e+20. appendTextForm must
    // turn this server-like text into exactly what formatNumber writes.
    const auto end = std::to_chars(raw, raw + sizeof raw, value).ptr;
    std::string copied;
    // Appending to an empty string leaves only the converted text, so the whole result can be
    // compared with formatNumber's.
    update::appendTextForm(copied, std::string_view(raw, std::size_t(end - raw)), false, mysql::FieldClass::Float);
    QCOMPARE(QString::fromStdString(copied), text);
}

// Dates are shown as day/month/year and times with two-digit seconds. A date-time at exactly
// midnight shows the date alone, while 23:59:58 keeps its time. A null value of any type gives an
// empty string.
void StartupTest::valueText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("date") << QVariant(QDate(2024, 3, 5)) << "05/03/2024";
    QTest::newRow("time") << QVariant(QTime(8, 30, 0)) << "08:30:00";
    QTest::newRow("date and time") << QVariant(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58))) << "31/12/2023 23:59:58";
    QTest::newRow("midnight shows the date alone") << QVariant(QDateTime(QDate(2023, 12, 31), QTime(0, 0))) << "31/12/2023";
    QTest::newRow("double") << QVariant(12.5) << "12,5";
    QTest::newRow("integer") << QVariant(-7) << "-7";
    QTest::newRow("text with accents") << QVariant(QStringLiteral("JOSÉ")) << "JOSÉ";
    // A QVariant built from a QMetaType alone is null but typed, which is the form a NULL column
    // takes here.
    QTest::newRow("NULL number") << QVariant(QMetaType::fromType<double>()) << "";
    QTest::newRow("NULL date") << QVariant(QMetaType::fromType<QDate>()) << "";
}

void StartupTest::valueText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(formatValue(value), text);
}

// These rows cover the reverse of formatValue. A comma is the decimal separator, a leading comma
// or an E exponent is accepted, and days, months and hours may have one digit. Blank text for a
// number or a date gives a null value of that type. Text columns keep their spaces, and empty text
// stays a non-null string.
void StartupTest::typedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMetaType>("type");
    QTest::addColumn<QVariant>("value");

    const QMetaType number = QMetaType::fromType<double>();
    const QMetaType integer = QMetaType::fromType<int>();
    const QMetaType date = QMetaType::fromType<QDate>();
    const QMetaType time = QMetaType::fromType<QTime>();
    const QMetaType text = QMetaType::fromType<QString>();

    QTest::newRow("decimal comma") << "12,50" << number << QVariant(12.5);
    QTest::newRow("negative") << "-0,5" << number << QVariant(-0.5);
    QTest::newRow("leading comma") << ",75" << number << QVariant(0.75);
    QTest::newRow("exponent") << "1,5E3" << number << QVariant(1500.0);
    QTest::newRow("blank number is NULL") << "  " << number << QVariant(number);
    QTest::newRow("integer") << "42" << integer << QVariant(42);
    QTest::newRow("day/month/year") << "05/03/2024" << date << QVariant(QDate(2024, 3, 5));
    QTest::newRow("single digits") << "5/3/2024" << date << QVariant(QDate(2024, 3, 5));
    QTest::newRow("empty date is NULL") << "" << date << QVariant(date);
    QTest::newRow("time") << "07:15:30" << time << QVariant(QTime(7, 15, 30));
    QTest::newRow("time without seconds") << "7:15" << time << QVariant(QTime(7, 15));
    QTest::newRow("text kept whole") << " CAIXA 01 " << text << QVariant(QStringLiteral(" CAIXA 01 "));
    QTest::newRow("empty text stays text") << "" << text << QVariant(QStringLiteral(""));
}

void StartupTest::typedText()
{
    QFETCH(QString, text);
    QFETCH(QMetaType, type);
    QFETCH(QVariant, value);
    const QVariant got = valueFromText(text, type);
    // Nullness and type are checked apart from the value. A blank number must therefore come back
    // as a null double, not as an untyped value or as 0.0.
    QCOMPARE(got.isNull(), value.isNull());
    QCOMPARE(got.metaType(), value.metaType());
    QCOMPARE(got, value);
}

// Each refused text must produce its exact message, with the text quoted in single quotes.
// 3000000000 is refused because it exceeds the int maximum of 2147483647. 31/02/2024 is refused
// rather than moved into March. A dot is not taken as the decimal separator.
void StartupTest::refusedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMetaType>("type");
    QTest::addColumn<QString>("message");

    QTest::newRow("dot is not the decimal separator")
        << "12.5" << QMetaType::fromType<double>() << "'12.5' não é um valor numérico válido";
    QTest::newRow("letters in a number") << "abc" << QMetaType::fromType<double>() << "'abc' não é um valor numérico válido";
    QTest::newRow("fraction in an integer") << "1,5" << QMetaType::fromType<int>() << "'1,5' não é um valor inteiro válido";
    QTest::newRow("integer out of range")
        << "3000000000" << QMetaType::fromType<int>() << "'3000000000' não é um valor inteiro válido";
    QTest::newRow("no such day") << "31/02/2024" << QMetaType::fromType<QDate>() << "'31/02/2024' não é uma data válida";
    QTest::newRow("year first") << "2024-03-05" << QMetaType::fromType<QDate>() << "'2024-03-05' não é uma data válida";
    QTest::newRow("no such hour") << "25:00" << QMetaType::fromType<QTime>() << "'25:00' não é uma hora válida";
}

void StartupTest::refusedText()
{
    QFETCH(QString, text);
    QFETCH(QMetaType, type);
    QFETCH(QString, message);
    // Only std::invalid_argument is caught here. Its what() is decoded as UTF-8 because the
    // expected messages contain accented letters.
    try {
        valueFromText(text, type);
        QFAIL("the text was accepted");
    } catch (const std::invalid_argument &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

// readFirstLine returns the text before the first line feed and drops only a carriage return just
// before it, so spaces and tabs survive. An empty file or an empty first line gives an empty
// string. The 10000-character row fails if any fixed-size read cuts the line short.
void StartupTest::firstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("line");

    QTest::newRow("line feed") << QByteArray("servidor\nresto\n") << "servidor";
    QTest::newRow("carriage return and line feed") << QByteArray("servidor\r\nresto\r\n") << "servidor";
    QTest::newRow("no line end") << QByteArray("servidor") << "servidor";
    QTest::newRow("blanks kept") << QByteArray("  servidor \t \r\n") << "  servidor \t ";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("empty first line") << QByteArray("\nservidor\n") << "";
    // The source bytes here are UTF-8, so this row matches only where the system encoding reads
    // them as UTF-8.
    QTest::newRow("system encoding") << QByteArray("servidor-ção\n") << QStringLiteral("servidor-ção");
    QTest::newRow("longer than any buffer") << QByteArray(10000, 'a') + "\nb" << QString(10000, QLatin1Char('a'));
}

void StartupTest::firstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, line);
    // Each row gets its own StartupFolder, so sys.txt files written for one row never reach
    // another.
    StartupFolder folder;
    folder.writeSysTxt(StartupFolder::Beside, content);
    QCOMPARE(readFirstLine(folder.path(StartupFolder::Beside, QStringLiteral("sys.txt"))), line);
}

// A failed read must raise ConfigFileError with a message that starts with the file's path and a
// colon, followed by the system's text for the error.
void StartupTest::unreadableFile()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a file that opens but fails to read");
#else
    // Reading the start of a process's memory fails with EIO, even for root.
    StartupFolder folder;
    const QString path = folder.path(StartupFolder::Beside, QStringLiteral("sys.txt"));
    // The symbolic link lets the file open normally, so the failure happens only when it is read.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
    try {
        readFirstLine(path);
        QFAIL("the read did not fail");
    } catch (const ConfigFileError &error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.startsWith(path + QStringLiteral(": ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Input/output error")), qPrintable(text));
    }
#endif
}

// findConfigFile returns the full path of the sys.txt it picks, or an empty string when there is
// none. The folder row checks that a directory named sys.txt is passed over for the next folder.
void StartupTest::lookup_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("besideIsFolder");
    QTest::addColumn<QString>("found"); // "beside", "fallback" or ""

    QTest::newRow("beside only") << true << false << false << "beside";
    QTest::newRow("fallback only") << false << true << false << "fallback";
    QTest::newRow("both: beside wins") << true << true << false << "beside";
    QTest::newRow("neither") << false << false << false << "";
    QTest::newRow("a folder named sys.txt is no file") << false << true << true << "fallback";
}

void StartupTest::lookup()
{
    QFETCH(bool, beside);
    QFETCH(bool, fallback);
    QFETCH(bool, besideIsFolder);
    QFETCH(QString, found);
    StartupFolder folder;
    if (beside)
        folder.writeSysTxt(StartupFolder::Beside, "a\n");
    if (fallback)
        folder.writeSysTxt(StartupFolder::Fallback, "b\n");
    if (besideIsFolder)
        QVERIFY(QDir(folder.folder(StartupFolder::Beside)).mkdir(QStringLiteral("sys.txt")));

    const QString expected = found.isEmpty() ? QString()
        : folder.path(found == QLatin1String("beside") ? StartupFolder::Beside : StartupFolder::Fallback,
                      QStringLiteral("sys.txt"));
    // Which file wins when both exist depends on the order in which folder.folders() lists Beside
    // and Fallback.
    QCOMPARE(findConfigFile(folder.folders()), expected);
}

// Each row sets where sys.txt lies, what it holds, and the user named in the settings beside it.
// opens and password give the expected result. The central must accept the first candidate
// password for root, only the second for segunda, and neither for nenhuma.
void StartupTest::outcomes_data()
{
    QTest::addColumn<QByteArray>("beside");   // sys.txt beside the executable; null for none
    QTest::addColumn<QByteArray>("fallback"); // sys.txt in the fallback folder; null for none
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("password"); // the one that worked
    QTest::addColumn<QStringList>("listed");

    const QByteArray central = TestDb::centralHost().toUtf8();
    const QByteArray register1 = TestDb::register1Host().toUtf8();
    const QStringList centralRows = {QStringLiteral("10.1.0.1"), QStringLiteral("10.1.0.2")};
    const QString first = QStringLiteral("3064218kb");
    const QString second = QStringLiteral("3064218");

    QTest::newRow("first password accepted") << central + "\n" << QByteArray() << "root" << true << first << centralRows;
    QTest::newRow("only the second password accepted")
        << central + "\n" << QByteArray() << "segunda" << true << second << centralRows;
    QTest::newRow("neither password accepted") << central + "\n" << QByteArray() << "nenhuma" << false << "" << QStringList();
    QTest::newRow("no sys.txt anywhere") << QByteArray() << QByteArray() << "root" << false << "" << QStringList();
    QTest::newRow("sys.txt only in the fallback folder")
        << QByteArray() << central + "\n" << "root" << true << first << centralRows;
    // The fallback names register1. Listing the central's rows therefore proves that the file
    // beside the executable was the one read.
    QTest::newRow("both: the one beside the executable wins")
        << central + "\n" << register1 + "\n" << "root" << true << first << centralRows;
    // The first line is kept with its trailing spaces, so the host name carries them and the login
    // fails with the warning.
    QTest::newRow("trailing blanks reach the host name")
        << central + "  \r\n" << QByteArray() << "root" << false << "" << QStringList();
    QTest::newRow("several lines: only the first counts")
        << central + "\r\n" + register1 + "\r\nlixo\r\n" << QByteArray() << "root" << true << first << centralRows;
}

void StartupTest::outcomes()
{
    QFETCH(QByteArray, beside);
    QFETCH(QByteArray, fallback);
    QFETCH(QString, user);
    QFETCH(bool, opens);
    QFETCH(QString, password);
    QFETCH(QStringList, listed);

    StartupFolder folder;
    // Settings are written next to each sys.txt, so whichever file is chosen finds the test port
    // and the row's user.
    if (!beside.isNull()) {
        folder.writeSysTxt(StartupFolder::Beside, beside);
        folder.writeSettings(StartupFolder::Beside, user);
    }
    if (!fallback.isNull()) {
        folder.writeSysTxt(StartupFolder::Fallback, fallback);
        folder.writeSettings(StartupFolder::Fallback, user);
    }
    const bool found = !beside.isNull() || !fallback.isNull();

    RecordingDialogs dialogs;
    // All of start-up runs inside the constructor, including finding sys.txt, logging in and
    // filling the list. Every check below reads the result directly after it.
    MainWindow window(folder.folders(), &dialogs);

    // A found sys.txt whose login fails shows the warning exactly once; nothing else ever shows.
    if (found && !opens) {
        // shown() returns a copy taken under the lock, so each call sees the boxes recorded so
        // far.
        QCOMPARE(dialogs.shown().size(), 1);
        QCOMPARE(dialogs.shown().first().kind, QStringLiteral("warning"));
        QCOMPARE(dialogs.shown().first().caption, kWarningCaption);
        QCOMPARE(dialogs.shown().first().text, kWarningText);
    } else {
        QCOMPARE(dialogs.kinds(), QStringList());
    }
    QCOMPARE(window.isListOpen(), opens);
    QCOMPARE(listedAddresses(window), listed);
    QCOMPARE(window.progressLabel()->text(), QString());
    QCOMPARE(window.centralCredentials().has_value(), opens);
    // On success, the window keeps the credentials that worked, including the central's host,
    // port, the beleza database and whichever of the two passwords the server took. The first
    // listed address becomes the current one.
    if (opens) {
        const CentralCredentials &proven = *window.centralCredentials();
        QCOMPARE(proven.host, TestDb::centralHost());
        QCOMPARE(proven.port, TestDb::port());
        QCOMPARE(proven.database, QStringLiteral("beleza"));
        QCOMPARE(proven.user, user);
        QCOMPARE(proven.password, password);
        QCOMPARE(window.currentAddress(), listed.first());
    } else {
        QCOMPARE(window.currentAddress(), QString());
    }

    // The progress label must still be empty after the window is first exposed, not only right
    // after it is built.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.progressLabel()->text(), QString());
}

// The file beside the executable exists and cannot be read, and the fallback names a working
// central. The read error goes to errorReport as a "report" box rather than as the login warning.
// The list stays closed and empty.
void StartupTest::unreadableFileAtStartup()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a file that opens but fails to read");
#else
    StartupFolder folder;
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), folder.path(StartupFolder::Beside, QStringLiteral("sys.txt"))));
    folder.writeSysTxt(StartupFolder::Fallback, TestDb::centralHost().toUtf8());
    // writeSettings is called here without a user, so its default applies.
    folder.writeSettings(StartupFolder::Fallback);

    RecordingDialogs dialogs;
    MainWindow window(folder.folders(), &dialogs);

    // The file beside the executable exists, so it is the one used, and its error is reported.
    QCOMPARE(dialogs.kinds(), QStringList{QStringLiteral("report")});
    QVERIFY2(dialogs.shown().first().text.contains(QStringLiteral("Input/output error")),
             qPrintable(dialogs.shown().first().text));
    QVERIFY(!window.isListOpen());
    QCOMPARE(window.registerGrid()->model()->rowCount(), 0);
    QCOMPARE(window.progressLabel()->text(), QString());
#endif
}

void StartupTest::unusableSettingsReportedOnce()
{
    StartupFolder folder;
    folder.writeSysTxt(StartupFolder::Beside, TestDb::centralHost().toUtf8());
    // varelo.ini is written by hand so that connect_timeout holds text that is not a number. The
    // password is in the same file so that its value can be checked for in the message.
    folder.writeFile(StartupFolder::Beside, QStringLiteral("varelo.ini"),
                     "[database]\nport=" + QByteArray::number(TestDb::port())
                         + "\nconnect_timeout=logo\npassword=3064218kb\n");

    RecordingDialogs dialogs;
    MainWindow window(folder.folders(), &dialogs);

    // The bad key is named, its default is used, and the login goes ahead.
    QCOMPARE(dialogs.kinds(), QStringList{QStringLiteral("warning")});
    const QString text = dialogs.shown().first().text;
    QVERIFY2(text.contains(QStringLiteral("connect_timeout")), qPrintable(text));
    // Checking for the shorter prefix catches the whole password or its leading digits appearing
    // in the warning.
    QVERIFY2(!text.contains(QStringLiteral("3064218")), qPrintable(text));
    QVERIFY(window.isListOpen());
    // The bad key falls back to the value a default-built DatabaseSettings holds, and the login
    // still opens the list.
    QCOMPARE(window.databaseSettings().connectTimeoutSeconds, DatabaseSettings().connectTimeoutSeconds);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
