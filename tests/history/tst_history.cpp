// The update history and what a schedule reads: one row per register per update whatever the
// outcome, an account that may not write it, varelo status, --status, --json, timestamps on
// log lines and a standard output that cannot be written.
#include "support/ProgramRun.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"

#include "cli/Progress.h"
#include "update/UpdateRunner.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each helper asks TestDb on every call, so the hosts are read when a test runs and not when the
// namespace's statics are built.
QString central() { return TestDb::centralHost(); }
QString reg1() { return TestDb::register1Host(); }
QString reg2() { return TestDb::register2Host(); }
// The tests expect every connection to this address to fail with "Can't connect", and init gives
// it status I, so a --status A filter leaves it out.
const QString kUnreachable = QStringLiteral("127.0.0.99");
// Password of the semhistorico account; it is written quoted into the config file, and the tests
// check that it never shows up in the program's output.
const QString kLimitedPassword = QStringLiteral("Sem,Hist0rico");

// Replaces the whole PDV table with the given rows and numbers them from 1 in list order; for
// init's three rows, kUnreachable gets Numero 3, which scheduleOptions checks through list --json.
void setRegisters(const QList<QPair<QString, QString>> &rows)
{
    // Deleting first makes the table hold exactly the given set; staleRegisters relies on this to
    // leave reg1 as the only register.
    QString sql = QStringLiteral("DELETE FROM PDV;");
    int number = 1;
    for (const auto &[address, status] : rows)
        sql += QStringLiteral("INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', '%2', %3);")
                   .arg(address, status)
                   .arg(number++);
    TestDb::run(central(), sql);
}

// The history's rows, oldest first.
QList<QStringList> history(const QString &columns)
{
    // The column list is pasted in as SQL, so callers can ask for expressions such as "fim >=
    // inicio"; ordering by id gives the rows in insertion order.
    return TestDb::rows(central(), QStringLiteral("SELECT %1 FROM varelo_historico ORDER BY id").arg(columns));
}

// Parses the whole of standard output as one JSON document and returns its top-level object.
QJsonObject json(const ProgramRun::Run &run)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        QTest::qFail(qPrintable(QStringLiteral("not JSON: ") + run.both()), __FILE__, __LINE__);
    return document.object();
}

// Searches the "caixas" array in order and returns the first entry whose "caixa" equals the
// address; an empty object means it is absent, which tests use to show a register was left out.
QJsonObject registerIn(const QJsonObject &document, const QString &address)
{
    for (const QJsonValue &value : document.value(QStringLiteral("caixas")).toArray())
        if (value.toObject().value(QStringLiteral("caixa")).toString() == address)
            return value.toObject();
    return {};
}

} // namespace

// Each private slot is a Qt Test case, and init runs before every one, so each case starts with
// fresh schemas, no history table and the same three PDV rows.
class HistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void oneRowPerRegisterWhateverTheOutcome_data();
    void oneRowPerRegisterWhateverTheOutcome();
    void nothingTickedIsRecordedAsRefused_data();
    void nothingTickedIsRecordedAsRefused();
    void accountThatCannotWriteItStillUpdates();
    void historyOffIsTheCommandLinesEvent();
    void status();
    void scheduleOptions();
    void fatalErrorAsJson_data();
    void fatalErrorAsJson();
    void staleRegisters();
    void standardOutputThatCannotBeWritten_data();
    void standardOutputThatCannotBeWritten();

private:
    // Puts --config and the temporary directory in front of every command line, so each run reads
    // the config written by init or by the test itself.
    ProgramRun::Run varelo(const QStringList &arguments)
    {
        return ProgramRun::varelo(QStringList{QStringLiteral("--config"), m_config.path()} + arguments);
    }
    // The directory lives for the whole test object; init rewrites the config in it, so the
    // limited account's config from one case does not carry into the next.
    QTemporaryDir m_config;
};

// Checks that the varelo binary exists before any case runs, so a missing build fails once with a
// clear message instead of in every case; VARELO_BINARY_DIR comes from the build.
void HistoryTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(VARELO_BINARY_DIR "/varelo")).isExecutable(), "build the varelo target first");
    QVERIFY(m_config.isValid());
}

// All three hosts get a fresh schema, the central gets a 500-item catalogue, and the history table
// is dropped, so the program has to create it again on the first update of each case.
void HistoryTest::init()
{
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
    QVERIFY(TestDb::generateCatalogue(central(), 500));
    TestDb::run(central(), QStringLiteral("DROP TABLE IF EXISTS varelo_historico"));
    ProgramRun::writeConfig(m_config.path());
    setRegisters({{reg1(), QStringLiteral("A")}, {reg2(), QStringLiteral("A")}, {kUnreachable, QStringLiteral("I")}});
}

// Runs once after every case; it drops the account made by accountThatCannotWriteItStillUpdates
// from each host, even when that case failed part way.
void HistoryTest::cleanupTestCase()
{
    for (const QString &host : {central(), reg1(), reg2()})
        TestDb::run(host, QStringLiteral("DROP USER IF EXISTS semhistorico"));
}

// The tables and rows columns hold the history's own text: the tables list and their row counts,
// comma-separated in the same order, or empty when nothing was copied.
void HistoryTest::oneRowPerRegisterWhateverTheOutcome_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("stopAtOnce");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("tables");
    QTest::addColumn<QString>("rows");

    QTest::newRow("succeeded") << reg1() << false << QStringLiteral("sucesso") << QStringLiteral("Produtos,Usuario")
                               << QStringLiteral("450,7");
    QTest::newRow("failed") << kUnreachable << false << QStringLiteral("falha") << QString() << QString();
    // Naming the central server as the register is expected to be refused, not attempted.
    QTest::newRow("refused: the central server") << central() << false << QStringLiteral("recusado") << QString()
                                                 << QString();
    // With the stop flag already true when the run starts, the row records the run as interrupted.
    QTest::newRow("interrupted") << reg1() << true << QStringLiteral("interrompido") << QString() << QString();
}

void HistoryTest::oneRowPerRegisterWhateverTheOutcome()
{
    QFETCH(QString, address);
    QFETCH(bool, stopAtOnce);
    QFETCH(QString, outcome);
    QFETCH(QString, tables);
    QFETCH(QString, rows);

    // The window's way: one register, through the runner.
    UpdateFixture::Outcome out;
    // The runner is given the flag's address, so a value set here is what it sees from its first
    // step.
    std::atomic_bool stop{stopAtOnce};
    // The selection predicate ticks only Produtos and Usuario, which matches the
    // "Produtos,Usuario" expected in the succeeded row.
    out.run(UpdateFixture::request(address), [](update::Table t) { return t == update::Table::Produtos || t == update::Table::Usuario; },
            &stop);
    const update::UpdateReport &report = out.report;

    // The database itself evaluates "fim >= inicio" and returns "1" when true; index 9 checks that
    // value.
    const QList<QStringList> recorded =
        history(QStringLiteral("caixa, operacao, resultado, tabelas, linhas, origem, versao, maquina, usuario_so, "
                               "fim >= inicio, mensagem"));
    QCOMPARE(recorded.size(), 1);
    const QStringList row = recorded.first();
    QCOMPARE(row.value(0), address);
    QCOMPARE(row.value(1), QStringLiteral("atualizacao"));
    QCOMPARE(row.value(2), outcome);
    QCOMPARE(row.value(3), tables);
    QCOMPARE(row.value(4), rows);
    QCOMPARE(row.value(5), QStringLiteral("janela"));
    QCOMPARE(row.value(6), QStringLiteral(VARELO_VERSION));
    // The history records the name of the machine that ran the update, which here is the test's
    // own host.
    QCOMPARE(row.value(7), QSysInfo::machineHostName());
    // Only checked for being non-empty, since the operating-system user differs between machines.
    QVERIFY(!row.value(8).isEmpty());
    QCOMPARE(row.value(9), QStringLiteral("1"));
    // What the operator was told, for anything but success.
    QCOMPARE(row.value(10), outcome == QLatin1String("sucesso") ? QString() : QString(report.error).replace('\n', "\\n"));
    // No password, in any column.
    const QString all = TestDb::run(central(), QStringLiteral("SELECT * FROM varelo_historico"));
    QVERIFY2(!all.contains(TestDb::rootPassword()) && !all.contains(QStringLiteral("3064218")), qPrintable(all));
}

void HistoryTest::nothingTickedIsRecordedAsRefused_data()
{
    // The quick flag asks for a quick update; message is the start of the refusal text the history
    // must keep.
    QTest::addColumn<bool>("quick");
    QTest::addColumn<QString>("message");

    QTest::newRow("full update, every box clear") << false << QStringLiteral("Nenhuma tabela está marcada");
    QTest::newRow("quick update, PRODUTOS clear") << true << QStringLiteral("A atualização rápida copia só os produtos");
}

void HistoryTest::nothingTickedIsRecordedAsRefused()
{
    // Refused before any connection to the register, and recorded like any other refusal.
    QFETCH(bool, quick);
    QFETCH(QString, message);
    UpdateFixture::Outcome out;
    // The request is built by hand rather than through UpdateFixture::request, so quick can be
    // set.
    update::UpdateRequest request;
    request.address = reg1();
    request.quick = quick;
    request.settings = UpdateFixture::testSettings();
    request.central = {central(), TestDb::rootPassword()};
    // The predicate answers false for every table, so nothing is ticked.
    out.run(request, [](update::Table) { return false; });
    QCOMPARE(out.report.outcome, update::UpdateOutcome::Refused);
    const QList<QStringList> recorded = history(QStringLiteral("caixa, resultado, tabelas, mensagem"));
    QCOMPARE(recorded.size(), 1);
    // The first three columns are compared exactly; the message is checked below only by its
    // prefix.
    QCOMPARE(recorded.first().mid(0, 3), (QStringList{reg1(), QStringLiteral("recusado"), QString()}));
    QVERIFY2(recorded.first().value(3).startsWith(message), qPrintable(recorded.first().value(3)));
}

void HistoryTest::accountThatCannotWriteItStillUpdates()
{
    // An account with just what the product copy needs (REFERENCES lets it see the registers'
    // foreign keys), and nothing on the history.
    for (const QString &host : {central(), reg1(), reg2()})
        TestDb::run(host, QStringLiteral("DROP USER IF EXISTS semhistorico; CREATE USER semhistorico IDENTIFIED BY '%1';"
                                         "GRANT SELECT ON beleza.PDV TO semhistorico;"
                                         "GRANT SELECT ON beleza.cadprod TO semhistorico;"
                                         "GRANT SELECT, INSERT, DELETE ON beleza.cadprod TO semhistorico;"
                                         "GRANT REFERENCES ON beleza.* TO semhistorico;")
                              .arg(kLimitedPassword));
    // The config now names the limited account; the password is written between double quotes.
    ProgramRun::writeConfig(m_config.path(),
                            "user=semhistorico\npassword=\"" + kLimitedPassword.toUtf8() + "\"\nfallback_password=x\n");
    // With status A this takes reg1 and reg2 but not kUnreachable.
    const ProgramRun::Run run = varelo({"update", "--all", "--status", "A"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // An empty difference means the register's copy matches the central's, so the update still
    // worked without the history.
    QCOMPARE(UpdateFixture::copyDifference(reg1()), QString());
    QCOMPARE(UpdateFixture::copyDifference(reg2()), QString());
    // The warning is given once for the whole run, not once for each register.
    QCOMPARE(run.err.count(QStringLiteral("histórico de atualizações está desligado")), 1);
    // The operator is told which right is missing, and the grant that gives it.
    QVERIFY2(run.err.contains(QStringLiteral("sem permissão de CREATE na tabela varelo_historico"))
                 && run.err.contains(QStringLiteral("GRANT CREATE ON beleza.varelo_historico")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(kLimitedPassword) && !run.out.contains(kLimitedPassword), qPrintable(run.both()));
    // The table is still absent afterwards, so the failed CREATE left nothing behind.
    QVERIFY(TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                                     "TABLE_NAME = 'varelo_historico'")) == QLatin1String("0"));
}

void HistoryTest::historyOffIsTheCommandLinesEvent()
{
    // A view where the history's table should be: the central takes no row in it.
    TestDb::run(central(), QStringLiteral("CREATE VIEW varelo_historico AS SELECT 'x' AS caixa"));
    // The scope guard drops the view even when a QVERIFY returns early, so later cases can create
    // the real table.
    const auto dropView = qScopeGuard([] { TestDb::run(central(), QStringLiteral("DROP VIEW varelo_historico")); });
    // A temporary file stands in for the reporter's stream so its output can be read back
    // afterwards.
    std::FILE *stream = std::tmpfile();
    QVERIFY(stream);
    const auto closeStream = qScopeGuard([stream] { std::fclose(stream); });
    {
        cli::ProgressReporter reporter(stream, false, {reg1()});
        cli::RegisterChannel channel(reporter, 0, reg1(), false);
        update::FleetMember member;
        member.request.address = reg1();
        member.request.settings = UpdateFixture::testSettings();
        member.request.central = {central(), TestDb::rootPassword()};
        member.events = &channel;
        member.isSelected = [](update::Table t) { return t == update::Table::Produtos; };
        update::runFleet({&member}, 1);
        // The update is expected to succeed even though no history row can be written.
        QVERIFY2(member.report.outcome == update::UpdateOutcome::Succeeded, qPrintable(member.report.error));
    }
    // Rewinds to the start, then reads in 4096-byte chunks until fread returns 0.
    std::rewind(stream);
    QByteArray written;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        written.append(buffer, qsizetype(n));
    const QString text = QString::fromUtf8(written);
    // The run's warning, once, as the program's own line rather than the register's.
    QCOMPARE(text.count(QStringLiteral("histórico de atualizações está desligado")), 1);
    // The "varelo: " prefix marks the line as the program's own and not a register's.
    QVERIFY2(text.contains(QStringLiteral("varelo: O histórico de atualizações está desligado")), qPrintable(text));
    // The message is expected to mention BASE TABLE, the information_schema table type that a view
    // does not have.
    QVERIFY2(text.contains(QStringLiteral("BASE TABLE")), qPrintable(text));
}

void HistoryTest::status()
{
    // Never updated: every register listed, none with a date.
    ProgramRun::Run run = varelo({"status"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // One line with " nunca " for each of the three PDV rows.
    QCOMPARE(run.out.split(QLatin1Char('\n')).filter(QStringLiteral(" nunca ")).size(), 3);

    // Products and NCM, then products alone, then a failure: each copy keeps the time it last
    // succeeded.
    run = varelo({"update", reg1(), "--tables", "produtos,ncm"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // Waits over a second so the second run's times differ from the first's even at one-second
    // resolution; the ncm-before-produtos check below needs that.
    QTest::qWait(1100);
    run = varelo({"update", reg1(), kUnreachable});
    // Exit code 1 because one of the two registers failed, even though reg1 succeeded.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));

    run = varelo({"status", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    const QJsonObject document = json(run);
    QCOMPARE(document.value(QStringLiteral("caixas")).toArray().size(), 3);
    const QJsonObject first = registerIn(document, reg1());
    const QJsonObject last = first.value(QStringLiteral("ultima_atualizacao")).toObject();
    QCOMPARE(last.value(QStringLiteral("resultado")).toString(), QStringLiteral("sucesso"));
    // The 450 rows come from the second update, which copied products alone.
    QCOMPARE(last.value(QStringLiteral("linhas")).toInt(), 450);
    QCOMPARE(last.value(QStringLiteral("tabelas")).toArray().first().toObject().value(QStringLiteral("tabela")).toString(),
             QStringLiteral("produtos"));
    const QJsonObject copied = first.value(QStringLiteral("ultima_copia")).toObject();
    // The last products copy time is the last update's end time.
    QCOMPARE(copied.value(QStringLiteral("produtos")).toString(), last.value(QStringLiteral("fim")).toString());
    // The times are compared as strings, which orders them by time as long as both use the same
    // fixed-width format.
    QVERIFY2(copied.value(QStringLiteral("ncm")).toString() < copied.value(QStringLiteral("produtos")).toString(),
             qPrintable(run.out));
    // reg2 was never updated, so its last update is null.
    QVERIFY(registerIn(document, reg2()).value(QStringLiteral("ultima_atualizacao")).isNull());
    const QJsonObject failed = registerIn(document, kUnreachable).value(QStringLiteral("ultima_atualizacao")).toObject();
    QCOMPARE(failed.value(QStringLiteral("resultado")).toString(), QStringLiteral("falha"));
    QVERIFY2(failed.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Can't connect")),
             qPrintable(run.out));
    // The unreachable register's own time, not the whole run's.
    QVERIFY(failed.value(QStringLiteral("segundos")).toDouble() < 30);

    // Addresses named: only those; one that is no register is an error.
    run = varelo({"status", reg1()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // Exactly two lines for reg1 are expected, and the next check shows they cover produtos and
    // ncm.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 2);
    QVERIFY2(run.out.contains(QStringLiteral("produtos ")) && run.out.contains(QStringLiteral("ncm ")), qPrintable(run.out));
    run = varelo({"status", "10.9.9.9"});
    QCOMPARE(run.exitCode, 1);
}

void HistoryTest::scheduleOptions()
{
    // --status takes only the registers in service; log lines carry the local date and time.
    ProgramRun::Run run = varelo({"update", "--all", "--status", "A", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    const QJsonObject document = json(run);
    // Two entries because kUnreachable has status I.
    QCOMPARE(document.value(QStringLiteral("caixas")).toArray().size(), 2);
    QVERIFY(registerIn(document, kUnreachable).isEmpty());
    const QJsonObject first = registerIn(document, reg1());
    // The update's JSON reports "ok", while the history stores "sucesso".
    QCOMPARE(first.value(QStringLiteral("resultado")).toString(), QStringLiteral("ok"));
    QCOMPARE(first.value(QStringLiteral("linhas")).toInt(), 450);
    // One table entry: produtos, with 450 rows read and 450 written.
    QCOMPARE(first.value(QStringLiteral("tabelas")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("tabela"), QStringLiteral("produtos")},
                                     {QStringLiteral("linhas"), 450},
                                     {QStringLiteral("linhas_gravadas"), 450}}}));
    // A date, a time, one non-space word and a colon at the start of the line; each non-empty line
    // on standard error must match.
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+: "));
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(run.err));

    // A filter that takes no register is the night's job misconfigured, not a quiet success: it
    // says which values PDV holds, and changes nothing.
    const QString before = TestDb::fingerprint(reg1(), QStringLiteral("cadprod"));
    for (const QString &command : {QStringLiteral("update"), QStringLiteral("check")}) {
        run = varelo({command, "--all", "--status", "X"});
        QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
        // The error lists the status values PDV holds, here A and I.
        QVERIFY2(run.err.contains(QStringLiteral("nenhum caixa")) && run.err.contains(QStringLiteral("são: A, I")),
                 qPrintable(run.both()));
        QVERIFY2(stamped.match(run.err).hasMatch(), qPrintable(run.err));
        // In plain mode a refusal writes nothing to standard output.
        QCOMPARE(run.out, QString());
        // With --json the same refusal is one document on standard output with comando, ok false
        // and erro.
        run = varelo({command, "--all", "--status", "X", "--json"});
        QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
        const QJsonObject refused = json(run);
        QCOMPARE(refused.value(QStringLiteral("comando")).toString(), command);
        QCOMPARE(refused.value(QStringLiteral("ok")), QJsonValue(false));
        QVERIFY2(refused.value(QStringLiteral("erro")).toString().contains(QStringLiteral("são: A, I")), qPrintable(run.out));
    }
    QCOMPARE(TestDb::fingerprint(reg1(), QStringLiteral("cadprod")), before);

    run = varelo({"list", "--json"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    const QJsonObject listed = json(run);
    QCOMPARE(listed.value(QStringLiteral("comando")).toString(), QStringLiteral("list"));
    QCOMPARE(listed.value(QStringLiteral("caixas")).toArray().size(), 3);
    // list ignores status and shows all three rows, with Numero as set by setRegisters.
    QCOMPARE(registerIn(listed, kUnreachable).value(QStringLiteral("numero")), QJsonValue(3));
}

void HistoryTest::fatalErrorAsJson_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("update") << QStringList{"update", reg1(), "--changes"};
    QTest::newRow("check") << QStringList{"check", "--all"};
    QTest::newRow("status") << QStringList{"status", "--stale", "24h"};
}

// The central cannot be reached: a schedule reading --json still gets one document that says
// so, with the run's times, and a log still gets a dated line.
void HistoryTest::fatalErrorAsJson()
{
    QFETCH(QStringList, arguments);
    // The test writes the unreachable address to sys.txt in the config directory and expects the
    // error to name it.
    ProgramRun::writeFile(m_config.filePath(QStringLiteral("sys.txt")), kUnreachable.toUtf8() + "\n");
    // One second of slack below the start, so the before <= start check holds when the document's
    // times are compared at a different precision.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    ProgramRun::Run run = varelo(arguments + QStringList{"--json"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    const QJsonObject document = json(run);
    QCOMPARE(document.value(QStringLiteral("comando")).toString(), arguments.first());
    QCOMPARE(document.value(QStringLiteral("ok")), QJsonValue(false));
    QVERIFY2(document.value(QStringLiteral("erro")).toString().contains(kUnreachable), qPrintable(run.out));
    // A string that does not parse gives an invalid QDateTime, which the next check catches.
    const QDateTime start = QDateTime::fromString(document.value(QStringLiteral("inicio")).toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(document.value(QStringLiteral("fim")).toString(), Qt::ISODateWithMs);
    QVERIFY2(start.isValid() && end.isValid() && before <= start && start <= end, qPrintable(run.out));

    run = varelo(arguments);
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    // Built once; the address is escaped because its dots are regular-expression metacharacters.
    static const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d varelo: .*%1").arg(QRegularExpression::escape(kUnreachable)));
    QVERIFY2(stamped.match(run.err).hasMatch(), qPrintable(run.err));
}

// status --stale: the morning's question, "which registers did not take last night's update",
// answered by the exit code too.
void HistoryTest::staleRegisters()
{
    // The history table missing: said, and every register counts as never updated.
    ProgramRun::Run run = varelo({"status", "--stale", "24h"});
    // Exit code 1 while any register is stale.
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QVERIFY2(run.err.contains(QStringLiteral("não tem a tabela varelo_historico")), qPrintable(run.err));
    QCOMPARE(run.out.split(QLatin1Char('\n')).filter(QStringLiteral(" nunca ")).size(), 3);

    // reg1 fresh; reg2 updated successfully two days ago and failed since; the third never.
    run = varelo({"update", reg1()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    TestDb::run(central(), QStringLiteral(
        "INSERT INTO varelo_historico (caixa, operacao, inicio, fim, resultado, mensagem, tabelas, linhas, "
        "total_linhas, maquina, usuario_so, origem, versao) VALUES "
        "('%1', 'atualizacao', NOW() - INTERVAL 2 DAY, NOW() - INTERVAL 2 DAY, 'sucesso', '', 'Produtos', '450', 450, "
        "'m', 'u', 'teste', '0'), "
        "('%1', 'atualizacao', NOW() - INTERVAL 1 HOUR, NOW() - INTERVAL 1 HOUR, 'falha', 'x', '', '', 0, 'm', 'u', "
        "'teste', '0')").arg(reg2()));

    run = varelo({"status", "--stale", "24h", "--json"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    QJsonObject document = json(run);
    QCOMPARE(document.value(QStringLiteral("ok")), QJsonValue(false));
    // With a 24h window: reg1 is fresh, reg2's last success is two days old, and kUnreachable was
    // never updated, so two are listed.
    QCOMPARE(document.value(QStringLiteral("caixas")).toArray().size(), 2);
    QVERIFY(registerIn(document, reg1()).isEmpty());
    QVERIFY(!registerIn(document, reg2()).value(QStringLiteral("ultimo_sucesso")).toString().isEmpty());
    QVERIFY(registerIn(document, kUnreachable).value(QStringLiteral("ultimo_sucesso")).isNull());

    // A longer window takes reg2 in; only the never-updated one is left.
    run = varelo({"status", "--stale", "3d"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.both()));
    // The trailing space keeps one address from matching as the prefix of a longer one.
    QVERIFY2(!run.out.contains(reg1() + QLatin1Char(' ')) && !run.out.contains(reg2() + QLatin1Char(' '))
                 && run.out.contains(kUnreachable),
             qPrintable(run.out));
    // The table exists now, so nothing is said about it.
    QVERIFY2(!run.err.contains(QStringLiteral("varelo_historico")), qPrintable(run.err));

    // Only the fresh register in PDV: nothing stale, exit 0.
    setRegisters({{reg1(), QStringLiteral("A")}});
    run = varelo({"status", "--stale", "24h"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // With nothing stale, the output starts with "Nenhum caixa" and the exit code is 0.
    QVERIFY2(run.out.startsWith(QStringLiteral("Nenhum caixa")), qPrintable(run.out));
}

void HistoryTest::standardOutputThatCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("update --json") << QStringList{"update", reg1(), "--json"};
    QTest::newRow("status") << QStringList{"status"};
}

void HistoryTest::standardOutputThatCannotBeWritten()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.setProgram(QStringLiteral(VARELO_BINARY_DIR "/varelo"));
    process.setArguments(QStringList{QStringLiteral("--config"), m_config.path()} + arguments);
    // On Linux every write to /dev/full fails with ENOSPC, so no standard output can be written.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start();
    // Gives the program up to 120 seconds, which covers the update row.
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The program must exit by itself and not crash, and the exit code must be 1.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("não foi possível escrever na saída padrão")), qPrintable(err));
}

// Qt Test main without a GUI application; the moc include is needed because a Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(HistoryTest)
#include "tst_history.moc"
