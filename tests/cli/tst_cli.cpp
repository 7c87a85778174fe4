// The command line as a night-time schedule runs it: the built varelo program, its own
// configuration folder, the real test servers, and nothing but its exit code and output to go by;
// and its argument parser, in-process.
#include "support/TestDb.h"
#include "support/UpdateFixture.h"
#include "TestConfig.h"

#include "cli/Arguments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace startup;

using UpdateFixture::copyDifference;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;
using TestDb::setRegisters;

namespace {

// An address the tests expect no server to answer on, used as a register that cannot be reached.
const QString kUnreachable = QStringLiteral("127.0.0.99");
// The five names --tables accepts, in the order the summary lists them (everyTable compares the
// summary's tables column to this string).
const QString kAllTableNames = QStringLiteral("produtos,ncm,funcionarios,usuarios,formapgto");

// One run of the program. exitCode stays -1 when it did not start, did not finish in time or did
// not exit normally; both() formats everything for failure messages.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
    QString both() const { return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(exitCode).arg(out, err); }
};

struct SummaryRow
{
    QString tables;
    // -1 marks a row value that was never filled in.
    long long rows = -1;
    QString result;
    QString encryption; // the protocol, "nenhuma", or "-" where no connection was made
};

// The summary's rows by register; its last column is free text.
QMap<QString, SummaryRow> summary(const QString &out)
{
    // Columns: address, tables, row count, a number with a decimal comma (not kept), encryption
    // and the result, which may contain spaces. For example "r1 produtos 1350 2,4 nenhuma ok"
    // gives rows["r1"] = {produtos, 1350, ok, nenhuma}.
    static const QRegularExpression row(
        QStringLiteral("^(\\S+)\\s+(\\S+)\\s+(\\d+)\\s+(\\d+,\\d)\\s+(\\S+)\\s+(.*)$"));
    // QMap keeps its keys sorted, so the order the program printed its rows in cannot be read from
    // this map; addressNotInPdv checks that order on the raw text instead.
    QMap<QString, SummaryRow> rows;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header line is skipped, and any line the pattern does not match is ignored.
    for (const QString &line : lines.mid(1)) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            rows.insert(m.captured(1), {m.captured(2), m.captured(3).toLongLong(), m.captured(6), m.captured(5)});
    }
    return rows;
}

// Replaces the file's whole content and leaves it readable and writable by its owner only.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QTest::qFail(qPrintable(QStringLiteral("cannot write ") + path), __FILE__, __LINE__);
    // Only its owner reads it, as the README tells an installation with a password.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
}

// A configuration folder: sys.txt naming the central test server and varelo.ini with the
// test port, a short connect time-out and the given passwords.
void writeConfig(const QString &folder, const QString &password, const QString &fallback)
{
    // The CRLF line end and the second line mean the program must use only the first line of
    // sys.txt, with its carriage return removed, to reach the central.
    writeFile(QDir(folder).filePath(QStringLiteral("sys.txt")), central().toUtf8() + "\r\nlinha ignorada\n");
    writeFile(QDir(folder).filePath(QStringLiteral("varelo.ini")),
              "[database]\nport=" + QByteArray::number(TestDb::port()) + "\nconnect_timeout=3\npassword="
                  + password.toUtf8() + "\nfallback_password=" + fallback.toUtf8() + "\n");
}

// Resale products 1..n on the central, and every tenth one not for resale.
void plantProducts(int n)
{
    TestDb::plantProducts(n);
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET revenda = 'N' WHERE codprod % 10 = 0;"));
}

using TestDb::fingerprint;


// The server's CONNECTIONS status counts every connection made to it since it started. Reading it
// opens a connection of its own, so two readings with nothing else in between differ by 1.
long long connections(const QString &host)
{
    return TestDb::scalar(host, QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                               "WHERE VARIABLE_NAME = 'CONNECTIONS'")).toLongLong();
}

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void list_data();
    void list();
    void configurationProblems_data();
    void configurationProblems();

    void updateRegisters_data();
    void updateRegisters();
    void allWithUnreachableRegister();
    void quick_data();
    void quick();
    void everyTable();
    void progressOnATerminal();
    void addressNotInPdv();

    void badArguments_data();
    void badArguments();
    void badArgumentsEndTheProgram();
    void helpAndVersion();
    void noScreen_data();
    void noScreen();

private:
    // Runs the built program with the test's configuration folder (unless told otherwise) and
    // keeps its output, so cleanup() can check that no password ever got into it.
    Run varelo(const QStringList &arguments, bool withConfig = true);

    // One folder for the whole class; init() writes its configuration again before every test.
    QTemporaryDir m_config;
    // Strings that must appear in no output; init() sets the two passwords and a test may add its
    // own.
    QStringList m_secrets;
    // Every run of the current test function, checked by cleanup() and cleared by init().
    QList<Run> m_runs;
};

// The three schemas are reset once here; init() then rebuilds the data before every test.
void CliTest::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(VARELO_BINARY_DIR "/varelo")).isExecutable(), "build the varelo target first");
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
}

// Every test starts from the same configuration, the same catalogue and the same two registers,
// whatever the previous test changed.
void CliTest::init()
{
    // Both passwords of the store, and whatever a test adds, must stay out of every output.
    m_secrets = {TestDb::rootPassword(), QStringLiteral("3064218")};
    m_runs.clear();
    writeConfig(m_config.path(), TestDb::rootPassword(), QStringLiteral("3064218"));
    QVERIFY(TestDb::resetWithOldCatalogue());
    plantProducts(1500);
    setRegisters({reg1(), reg2()});
}

// Runs after each test function and each data row: no run's standard output or standard error may
// contain any of the secrets.
void CliTest::cleanup()
{
    for (const Run &run : std::as_const(m_runs))
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!run.out.contains(secret) && !run.err.contains(secret), qPrintable(run.both()));
}

// Waits up to 30 seconds for the start and 10 minutes for the end. Whatever output the program
// wrote is kept even when it failed or timed out, so failure messages show it.
Run CliTest::varelo(const QStringList &arguments, bool withConfig)
{
    QProcess process;
    process.setProgram(QStringLiteral(VARELO_BINARY_DIR "/varelo"));
    process.setArguments(withConfig ? QStringList{QStringLiteral("--config"), m_config.path()} + arguments : arguments);
    process.start();
    Run run;
    if (!process.waitForStarted(30000) || !process.waitForFinished(600000)) {
        run.err = QStringLiteral("varelo did not run: ") + process.errorString();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out += QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    m_runs << run;
    return run;
}

void CliTest::list_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<int>("exitCode");
    // Exit 0 when either password logs in to the central, 1 when neither does.
    QTest::newRow("the settings' password") << TestDb::rootPassword() << QStringLiteral("errada-dois-8830") << 0;
    QTest::newRow("only the fallback password") << QStringLiteral("errada-um-5521") << TestDb::rootPassword() << 0;
    QTest::newRow("neither password") << QStringLiteral("errada-um-5521") << QStringLiteral("errada-dois-8830") << 1;
}

void CliTest::list()
{
    QFETCH(QString, password);
    QFETCH(QString, fallback);
    QFETCH(int, exitCode);
    // Both passwords go into the secrets, so cleanup() checks that neither, right or wrong, leaks
    // into an output.
    m_secrets << password << fallback;
    writeConfig(m_config.path(), password, fallback);
    // The rows mix NULL status, number and computer name with a non-ASCII address.
    TestDb::run(central(), QStringLiteral(
        "DELETE FROM PDV; INSERT INTO PDV (IP, Status, Numero, Computador) VALUES "
        "('127.0.0.3', 'A', 1, 'CAIXA-01'), ('127.0.0.4', NULL, 12, NULL), ('caixa-balcão', 'I', NULL, 'BALCÃO');"));

    const Run run = varelo({QStringLiteral("list")});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.both()));
    if (exitCode == 0) {
        // The first failure of the login is nobody's business.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, QStringLiteral("IP            NUMERO  COMPUTADOR  STATUS\n"
                                         "127.0.0.3     1       CAIXA-01    A\n"
                                         "127.0.0.4     12\n"
                                         "caixa-balcão          BALCÃO      I\n"));
    } else {
        // On failure nothing goes to standard output; standard error names the central and carries
        // the server's "Access denied".
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains(QStringLiteral("banco de dados central %1").arg(central()))
                     && run.err.contains(QStringLiteral("Access denied")),
                 qPrintable(run.err));
    }
}

void CliTest::configurationProblems_data()
{
    // A null QByteArray means no sys.txt is written; an empty or other value is written as the
    // file's content.
    QTest::addColumn<QByteArray>("sysTxt"); // null: no sys.txt at all
    QTest::addColumn<QString>("message");
    QTest::newRow("no sys.txt in the folder") << QByteArray() << QStringLiteral("não há sys.txt");
    QTest::newRow("empty first line") << QByteArray("\n127.0.0.2\n") << QStringLiteral("está vazia");
    QTest::newRow("unreachable central server") << QByteArray("127.0.0.98\n") << QStringLiteral("127.0.0.98");
}

void CliTest::configurationProblems()
{
    QFETCH(QByteArray, sysTxt);
    QFETCH(QString, message);
    const QString sysTxtPath = m_config.filePath(QStringLiteral("sys.txt"));
    // The file init() wrote is removed first, so the "no sys.txt" row really has none.
    QFile::remove(sysTxtPath);
    if (!sysTxt.isNull())
        writeFile(sysTxtPath, sysTxt);
    // The register's products are fingerprinted before, to show a configuration problem changes
    // nothing there.
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));

    const Run run = varelo({QStringLiteral("update"), reg1()});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QVERIFY2(run.err.contains(message), qPrintable(run.both()));
    QCOMPARE(run.out, QString());
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
}

void CliTest::updateRegisters_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("one register") << QStringList{reg1()};
    QTest::newRow("two registers") << QStringList{reg1(), reg2()};
}

void CliTest::updateRegisters()
{
    QFETCH(QStringList, addresses);
    // reg2's products are fingerprinted before the run, to show that a run naming only reg1 leaves
    // them as they were.
    const QString untouched = fingerprint(reg2(), QStringLiteral("cadprod"));

    const Run run = varelo(QStringList{QStringLiteral("update")} + addresses);
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));

    const auto rows = summary(run.out);
    QCOMPARE(rows.keys(), addresses);
    for (const QString &address : addresses) {
        // An empty copyDifference means the register's copy matches what the central should have
        // given it.
        QCOMPARE(copyDifference(address), QString());
        QCOMPARE(rows[address].tables, QStringLiteral("produtos"));
        // 1350 = 1500 products less the 150 not for resale.
        QCOMPARE(rows[address].rows, 1350);
        QCOMPARE(rows[address].result, QStringLiteral("ok"));
        // Plain progress lines (standard error is no terminal here): the table's start and end,
        // and the full update's closing message.
        QVERIFY2(run.err.contains(address + QStringLiteral(": produtos: copiando\n")), qPrintable(run.err));
        QVERIFY2(run.err.contains(address + QStringLiteral(": produtos: 1350 linhas em ")), qPrintable(run.err));
        QVERIFY2(run.err.contains(address + QStringLiteral(": CAIXA %1 atualizado com sucesso\n").arg(address)),
                 qPrintable(run.err));
    }
    // Two pages of products make a handful of lines per register, not one per row or page.
    QVERIFY2(run.err.count(QLatin1Char('\n')) <= 5 * addresses.size(), qPrintable(run.err));
    // No escape byte at all: standard error is a pipe here, not a terminal.
    QVERIFY2(!run.err.contains(QLatin1Char('\x1b')), qPrintable(run.err));
    if (!addresses.contains(reg2()))
        QCOMPARE(fingerprint(reg2(), QStringLiteral("cadprod")), untouched);
}

void CliTest::allWithUnreachableRegister()
{
    // The unreachable address sits between the two reachable ones; two registers are updated at a
    // time.
    setRegisters({reg1(), kUnreachable, reg2()});

    const Run run = varelo({QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--jobs"),
                            QStringLiteral("2")});
    // One failed register makes the whole run exit 1.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));

    // The others are done all the same.
    QCOMPARE(copyDifference(reg1()), QString());
    QCOMPARE(copyDifference(reg2()), QString());
    const auto rows = summary(run.out);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[reg1()].result, QStringLiteral("ok"));
    QCOMPARE(rows[reg2()].result, QStringLiteral("ok"));
    const SummaryRow failed = rows[kUnreachable];
    QVERIFY2(failed.result.startsWith(QStringLiteral("Não foi possível atualizar esse caixa: "))
                 && failed.result.contains(kUnreachable),
             qPrintable(run.out));
    // The failed register's row has "-" for its tables and 0 rows, values the summary pattern can
    // still parse.
    QCOMPARE(failed.tables, QStringLiteral("-"));
    QCOMPARE(failed.rows, 0);
    // Both connection attempts are told on the progress output.
    QVERIFY2(run.err.contains(kUnreachable + QStringLiteral(": primeira tentativa de conexão falhou")),
             qPrintable(run.err));
}

void CliTest::quick_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("productsCopied");
    QTest::newRow("default tables") << QStringList{} << true;
    QTest::newRow("every table") << QStringList{QStringLiteral("--tables"), kAllTableNames} << true;
}

// A new profile appears on the central, which only a copy of cadperfil would carry to the
// register.
void CliTest::quick()
{
    QFETCH(QStringList, options);
    QFETCH(bool, productsCopied);
    TestDb::run(central(), QStringLiteral("INSERT INTO cadperfil VALUES (9, 'NOVO');"));
    // The register's products before the run; the other branch of the comparison below uses them.
    const QStringList oldProducts = UpdateFixture::copiedRows(reg1(), QStringLiteral("cadprod"));

    const Run run = varelo(QStringList{QStringLiteral("update"), reg1(), QStringLiteral("--quick")} + options);
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    QCOMPARE(UpdateFixture::copiedRows(reg1(), QStringLiteral("cadprod")),
             productsCopied ? UpdateFixture::promisedRows(QStringLiteral("cadprod")) : oldProducts);
    // Only the products, whatever else is chosen, and no closing message.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadperfil")), QStringLiteral("3"));
    QVERIFY2(!run.err.contains(QStringLiteral("atualizado com sucesso")), qPrintable(run.err));
    const SummaryRow row = summary(run.out).value(reg1());
    QCOMPARE(row.tables, productsCopied ? QStringLiteral("produtos") : QStringLiteral("-"));
    QCOMPARE(row.result, QStringLiteral("ok"));
}

// On a terminal the running registers' lines are redrawn in place: the display must never
// move above its own first line (where the typed command is) and must leave none of its lines
// behind under the summary. The program runs under a pseudo-terminal (script), and the bytes it
// wrote are replayed on a small screen model.
void CliTest::progressOnATerminal()
{
    // A large catalogue makes the copy last long enough for the display to redraw at least once.
    TestDb::generateCatalogue(central(), 60000);
    QTemporaryDir folder;
    const QString typescript = folder.filePath(QStringLiteral("terminal"));
    // The paths are quoted for the shell that script starts the command in.
    const QString command = QStringLiteral("'%1' --config '%2' update %3 %4")
                                .arg(QStringLiteral(VARELO_BINARY_DIR "/varelo"), m_config.path(), reg1(), reg2());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    process.setProcessEnvironment(environment);
    // script runs the command under a pseudo-terminal: -q leaves out script's own messages where
    // it can, -e returns the command's exit code, and the typescript file keeps every byte
    // written.
    process.start(QStringLiteral("script"), {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"), command, typescript});
    QVERIFY(process.waitForFinished(300000));
    QCOMPARE(process.exitCode(), 0);
    QFile file(typescript);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // script's own first and last lines frame the program's output.
    bytes = bytes.mid(bytes.indexOf('\n') + 1);
    bytes = bytes.left(bytes.lastIndexOf("\nScript done") + 1);
    // The terminal turns each line end into CR LF; dropping the CRs leaves plain newlines for the
    // model.
    bytes.replace("\r", "");

    // row is the cursor's line and may go below 0 when the program moves above its first line;
    // lowest keeps the lowest row reached and redraws counts the moves up.
    QStringList screen{QString()};
    int row = 0;
    int lowest = 0;
    int redraws = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        // Cursor up one line: a redraw begins.
        if (bytes.mid(i, 4) == "\x1b[1A") {
            --row;
            lowest = std::min(lowest, row);
            ++redraws;
            i += 4;
        } else if (bytes.mid(i, 4) == "\x1b[2K") {
            if (row >= 0)
                screen[row].clear();
            i += 4;
        } else {
            // Plain text runs up to the next newline or escape byte and is appended to the
            // cursor's line; a newline moves down one line and adds lines as needed.
            const qsizetype end = bytes.indexOf('\n', i);
            const qsizetype stop = std::min(end < 0 ? bytes.size() : end, bytes.indexOf('\x1b', i) < 0 ? bytes.size() : bytes.indexOf('\x1b', i));
            if (row >= 0)
                screen[row] += QString::fromUtf8(bytes.mid(i, stop - i));
            i = stop;
            if (i < bytes.size() && bytes[i] == '\n') {
                ++row;
                while (screen.size() <= row)
                    screen << QString();
                ++i;
            }
        }
    }
    const QString shown = screen.join(QLatin1Char('\n'));
    QVERIFY2(redraws > 0, "the live display never redrew: the copy was too quick to show it");
    QVERIFY2(lowest >= 0, qPrintable(QStringLiteral("moved %1 lines above its first:\n").arg(-lowest) + shown));
    // Lines of the live display: a register connecting, waiting, or copying products with or
    // without a percentage. None of them may be left on the final screen.
    static const QRegularExpression liveLine(QStringLiteral("^\\S+\\s+(conectando|\\.\\.\\.|produtos$|produtos\\s+\\d+%)"),
                                             QRegularExpression::MultilineOption);
    QVERIFY2(!liveLine.match(shown).hasMatch(), qPrintable(shown));
    // The summary read off the final screen must show both registers done.
    QCOMPARE(summary(shown).value(reg1()).result, QStringLiteral("ok"));
    QCOMPARE(summary(shown).value(reg2()).result, QStringLiteral("ok"));
}

void CliTest::everyTable()
{
    const QStringList tables = {QStringLiteral("cadprod"), QStringLiteral("u_cadmercosul"), QStringLiteral("cadfunc"),
                                QStringLiteral("cadusuario"), QStringLiteral("cadperfil"), QStringLiteral("cadmoeda")};
    // The register's tables start empty, so every row there came from this update.
    for (const QString &table : tables)
        TestDb::run(reg1(), QStringLiteral("DELETE FROM %1;").arg(table));

    // Named in any order and case; the copies still run in the window's order.
    const Run run = varelo({QStringLiteral("update"), reg1(), QStringLiteral("--tables"),
                            QStringLiteral("FormaPGTO,usuarios,ncm,Funcionarios,produtos")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));

    long long expectedRows = 0;
    for (const QString &table : tables) {
        // On the central only the products for resale count, the ones the copy carries.
        const QString where = table == QLatin1String("cadprod") ? QStringLiteral(" WHERE revenda = 'S'") : QString();
        const QString count = TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(table, where));
        // Each table must have rows on the central, so an empty table cannot make the counts match
        // by being zero on both sides.
        QVERIFY(count.toLongLong() > 0);
        QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), count);
        // The summary's row count must be the sum of all six tables.
        expectedRows += count.toLongLong();
    }
    QCOMPARE(copyDifference(reg1()), QString());
    const SummaryRow row = summary(run.out).value(reg1());
    // The summary lists the table names in their fixed order and lower case, whatever was typed.
    QCOMPARE(row.tables, kAllTableNames);
    QCOMPARE(row.rows, expectedRows);
    QCOMPARE(row.result, QStringLiteral("ok"));
    // Five table names give five "copiando" lines, the last one for formapgto.
    const QStringList started = run.err.split(QLatin1Char('\n')).filter(QStringLiteral(": copiando"));
    QCOMPARE(started.size(), 5);
    QVERIFY2(started.last().endsWith(QStringLiteral("formapgto: copiando")), qPrintable(run.err));
}

void CliTest::addressNotInPdv()
{
    // The second register's server is there and reachable, but it is not a row of PDV.
    setRegisters({reg1()});
    const QString before = fingerprint(reg2(), QStringLiteral("cadprod"));
    // The counter is read before the run to show that the program never connected to reg2.
    const long long reg2Connections = connections(reg2());

    // reg2 is named first, so the summary's order can be tested below.
    const Run run = varelo({QStringLiteral("update"), reg2(), reg1()});
    // Only the reading of the counter itself reached that server.
    QCOMPARE(connections(reg2()) - reg2Connections, 1);
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QCOMPARE(copyDifference(reg1()), QString());
    QCOMPARE(fingerprint(reg2(), QStringLiteral("cadprod")), before);

    const auto rows = summary(run.out);
    // Both addresses get a summary row, the refused one included.
    QCOMPARE(rows.keys().size(), 2);
    QCOMPARE(rows[reg2()].result, QStringLiteral("recusado: não é um caixa da tabela PDV"));
    QCOMPARE(rows[reg1()].result, QStringLiteral("ok"));
    QVERIFY2(run.err.contains(reg2() + QStringLiteral(": recusado")), qPrintable(run.err));
    // The summary keeps the order the addresses were given in.
    QVERIFY2(run.out.indexOf(reg2()) < run.out.indexOf(reg1()), qPrintable(run.out));
}

void CliTest::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Each row gives the arguments and a piece of text the parser's error must contain.
    auto row = [](const char *name, const QStringList &arguments, const char *message) {
        QTest::newRow(name) << arguments << QString::fromUtf8(message);
    };
    const QString update = QStringLiteral("update");
    row("unknown option", {update, reg1(), "--bogus"}, "opção desconhecida: --bogus");
    row("unknown command", {"sync", reg1()}, "comando desconhecido: sync");
    row("no command", {}, "falta o comando");
    row("unknown table", {update, reg1(), "--tables", "produtos,estoque"}, "tabela desconhecida \"estoque\"");
    row("empty table name", {update, reg1(), "--tables=produtos,"}, "nome de tabela vazio");
    row("--jobs 0", {update, "--all", "--jobs", "0"}, "--jobs \"0\"");
    row("--jobs x", {update, "--all", "--jobs=x"}, "--jobs \"x\"");
    row("missing table list", {update, reg1(), "--tables"}, "a opção --tables precisa de um valor");
    row("option where the value belongs", {update, "--all", "--jobs", "--quick"}, "a opção --jobs precisa de um valor");
    row("missing configuration folder", {"list", "--config"}, "a opção --config precisa de um valor");
    row("update with no address", {update}, "pelo menos um caixa");
    row("addresses and --all", {update, reg1(), "--all"}, "não os dois");
    row("update option on list", {"list", "--tables", "ncm"}, "a opção --tables só vale para update");
    row("flag with a value", {update, reg1(), "--quick=sim"}, "a opção --quick não aceita valor");
    row("--changes on check", {"check", reg1(), "--changes"}, "a opção --changes só vale para update");
    row("--changes on list", {"list", "--changes"}, "a opção --changes só vale para update");
    // The quick update would copy no table at all.
    row("--quick without produtos", {update, reg1(), "--quick", "--tables=usuarios"}, "--quick copia só os produtos");
    row("--quick --tables ncm, every register", {update, "--all", "--quick", "--tables", "ncm"},
        "nenhuma tabela seria copiada");
    row("option given twice", {update, reg1(), "--jobs", "2", "--jobs", "3"}, "a opção --jobs foi dada mais de uma vez");
    row("--all on list", {"list", "--all"}, "a opção --all só vale para update e check");
    row("--version with more", {"--version", "extra"}, "--version não aceita outros argumentos");
    row("--stale on update", {update, reg1(), "--stale", "24h"}, "a opção --stale só vale para status");
    row("--stale without a unit it knows", {"status", "--stale", "24x"}, "--stale \"24x\"");
    row("--stale of nothing", {"status", "--stale=0h"}, "maior que zero");
    row("--status without --all", {update, reg1(), "--status", "A"}, "a opção --status só vale com --all");
    row("--status on list", {"list", "--status", "A"}, "a opção --status só vale com --all");
    row("--status with an empty value", {update, "--all", "--status", ","}, "--status \",\": valor vazio na lista");
    row("--all on status", {"status", "--all"}, "status mostra todos os caixas, ou os endereços dados: não aceita --all");
    row("check with no address", {"check"}, "check: informe o endereço de pelo menos um caixa, ou --all");
    row("check of addresses and --all", {"check", "--all", reg1()}, "check: informe endereços ou --all, não os dois");
    row("--status on check without --all", {"check", reg1(), "--status", "A"}, "a opção --status só vale com --all");
    row("--quick on check", {"check", "--all", "--quick"}, "a opção --quick só vale para update");
    row("an empty address typed", {update, "", reg1()}, "update: endereço vazio");
}

// The parser refuses each of these, saying why, before anything else runs.
void CliTest::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    try {
        // Parsing runs in the test's own process; returning at all means the arguments were
        // accepted, and only cli::UsageError counts as refusing them.
        cli::parseArguments(arguments);
        QFAIL("accepted");
    } catch (const cli::UsageError &e) {
        QVERIFY2(e.text().contains(message), qPrintable(e.text()));
    }
}

// A refused command line ends the program with 2, pointing at the help, and reaches no server.
void CliTest::badArgumentsEndTheProgram()
{
    // The products' fingerprint and both servers' counters are taken before the run.
    const QString before = fingerprint(reg1(), QStringLiteral("cadprod"));
    const long long centralConnections = connections(central());
    const long long reg1Connections = connections(reg1());

    const Run run = varelo({QStringLiteral("update"), reg1(), QStringLiteral("--bogus")});
    // Exit 2 for a refused command line, unlike the 1 of a failed update.
    QVERIFY2(run.exitCode == 2, qPrintable(run.both()));
    QVERIFY2(run.err.startsWith(QStringLiteral("varelo: ")) && run.err.contains(QStringLiteral("--bogus")),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("varelo --help")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // No connection at all: only the reading of each counter reached the servers.
    QCOMPARE(connections(central()) - centralConnections, 1);
    QCOMPARE(connections(reg1()) - reg1Connections, 1);
    // The register's products are unchanged.
    QCOMPARE(fingerprint(reg1(), QStringLiteral("cadprod")), before);
}

void CliTest::helpAndVersion()
{
    const long long centralConnections = connections(central());
    // No --config folder is given: help and version must not need one.
    const Run help = varelo({QStringLiteral("update"), QStringLiteral("--help")}, false);
    QVERIFY2(help.exitCode == 0, qPrintable(help.both()));
    // The help must name each command, option and table; the table names appear separated by ", ".
    for (const QString &expected : {QStringLiteral("varelo list"), QStringLiteral("varelo update --all"),
                                    QStringLiteral("--quick"), QStringLiteral("--changes"), QStringLiteral("--jobs N"),
                                    QStringLiteral("--config PASTA"),
                                    kAllTableNames.split(QLatin1Char(',')).join(QStringLiteral(", "))})
        QVERIFY2(help.out.contains(expected), qPrintable(expected + QStringLiteral(" missing from\n") + help.out));

    const Run version = varelo({QStringLiteral("--version")}, false);
    QVERIFY2(version.exitCode == 0, qPrintable(version.both()));
    QCOMPARE(version.out, QStringLiteral("varelo " VARELO_VERSION "\n"));
    // Only the reading of the counter reached the central, so neither run connected to it.
    QCOMPARE(connections(central()) - centralConnections, 1);
}

void CliTest::noScreen_data()
{
    // An empty string means no QT_QPA_PLATFORM is set.
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or "" for none
    QTest::newRow("no display variable at all") << "";
    QTest::newRow("X11 asked for, no DISPLAY") << "xcb";
    QTest::newRow("Wayland asked for, no WAYLAND_DISPLAY") << "wayland";
}

void CliTest::noScreen()
{
    // Started without arguments where there is no screen (a schedule, a remote shell): the
    // usage of the command line and exit 2, not Qt's abort.
    QFETCH(QString, platform);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every variable that could give the program a screen is removed, so it must tell that it has
    // none.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess process;
    process.setProcessEnvironment(environment);
    // No arguments, where the program would otherwise look for a screen.
    process.start(QStringLiteral(VARELO_BINARY_DIR "/varelo"), QStringList());
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // NormalExit: the program ends on its own, not by an abort.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 2, qPrintable(err));
    QVERIFY2(err.startsWith(QStringLiteral("varelo: não há tela")), qPrintable(err));
    for (const QString &usage : {QStringLiteral("varelo list"), QStringLiteral("varelo update --all")})
        QVERIFY2(err.contains(usage), qPrintable(err));
    // The usage goes to standard error only; standard output stays empty.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

// The tests run with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
