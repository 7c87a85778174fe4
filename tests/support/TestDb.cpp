/*
 * Drives the test servers through the mariadb command-line client. run feeds SQL to a fresh client
 * process on its standard input and returns the client's tab-separated output. The other functions
 * build on it: rows splits that output, scalar takes one field, and the reset, plant and
 * fingerprint helpers compose statements. A null string from run is the failure signal the helpers
 * pass on, and by then run has already recorded the test failure. Each call starts its own client,
 * so no connection or session state lasts from one call to the next.
 */
#include "support/TestDb.h"

#include "TestConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace TestDb {

QString centralHost() { return QStringLiteral(VARELO_TEST_CENTRAL); }
QString register1Host() { return QStringLiteral(VARELO_TEST_REGISTER1); }
QString register2Host() { return QStringLiteral(VARELO_TEST_REGISTER2); }
int port() { return VARELO_TEST_PORT; }
QString rootPassword() { return QStringLiteral("3064218kb"); }

QString run(const QString &host, const QString &sql)
{
    QProcess client;
    // The password reaches the client through its MYSQL_PWD variable, so it is absent from the
    // argument list, and --no-defaults keeps option files on the machine out of the connection.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MYSQL_PWD"), rootPassword());
    client.setProcessEnvironment(env);
    client.start(QStringLiteral("mariadb"),
                 {QStringLiteral("--no-defaults"), QStringLiteral("-h"), host, QStringLiteral("-P"),
                  QString::number(port()), QStringLiteral("-uroot"), QStringLiteral("--batch"),
                  QStringLiteral("--skip-column-names"), QStringLiteral("--default-character-set=utf8mb4"),
                  QStringLiteral("beleza")});
    if (!client.waitForStarted(10000)) {
        QTest::qFail("cannot start the mariadb client", __FILE__, __LINE__);
        return {};
    }
    // Closing the write channel ends the client's input, which is what lets it finish after the
    // last statement.
    client.write(sql.toUtf8());
    client.closeWriteChannel();
    client.waitForFinished(300000);
    // A nonzero exit, including an error in only one of several statements, fails the test with
    // the server's message and the first 300 characters of the SQL.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        const QByteArray message = "SQL on " + host.toUtf8() + " failed: " + client.readAllStandardError()
            + "\nstatement: " + sql.left(300).toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return {};
    }
    QString out = QString::fromUtf8(client.readAllStandardOutput());
    // A successful run with no output still returns an empty, non-null string, so null stays the
    // failure mark that runFile, resetWithOldCatalogue and generateCatalogue test.
    if (out.isNull())
        out = QLatin1String("");
    return out;
}

bool runFile(const QString &host, const QString &relativePath)
{
    QFile file(QDir(QStringLiteral(VARELO_SOURCE_DIR)).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot read ") + file.fileName()), __FILE__, __LINE__);
        return false;
    }
    return !run(host, QString::fromUtf8(file.readAll())).isNull();
}

QList<QStringList> rows(const QString &host, const QString &sql)
{
    QList<QStringList> result;
    const QString out = run(host, sql);
    // SkipEmptyParts drops the empty piece after the final newline, so an output of "1\tX\n2\tY\n"
    // gives the two rows [1, X] and [2, Y].
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result << line.split(QLatin1Char('\t'));
    return result;
}

QString scalar(const QString &host, const QString &sql)
{
    const auto all = rows(host, sql);
    if (all.isEmpty() || all.first().isEmpty())
        return {};
    return all.first().first();
}

bool resetSchema(const QString &host, bool withSample)
{
    if (!runFile(host, QStringLiteral("sql/schema.sql")))
        return false;
    // When withSample is false the sample file is never run.
    return !withSample || runFile(host, QStringLiteral("sql/sample.sql"));
}

bool resetWithOldCatalogue(const QString &registerRows)
{
    if (!resetSchema(centralHost(), true))
        return false;
    // The central is reset first, then each register in turn. The first failure stops the loop and
    // leaves the later hosts as they were.
    for (const QString &host : {register1Host(), register2Host()}) {
        if (!resetSchema(host, true))
            return false;
        const QString sql = QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda, punit, qtestoque)"
                                           " SELECT seq, CONCAT('ANTIGO ', seq), 'S', 1.5, 100 FROM seq_1_to_30;")
            + registerRows;
        if (run(host, sql).isNull())
            return false;
    }
    return true;
}

bool generateCatalogue(const QString &host, int n)
{
    QFile file(QDir(QStringLiteral(VARELO_SOURCE_DIR)).filePath(QStringLiteral("sql/catalogue.sql")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file reads its size from @n, so n = 500 prepends "SET @n = 500;" as the first statement
    // of the same client run.
    return !run(host, QStringLiteral("SET @n = %1;\n").arg(n) + QString::fromUtf8(file.readAll())).isNull();
}

QString fingerprint(const QString &host, const QString &table)
{
    // Gives "count/checksum", where a table of 3 rows gives "3/" followed by its checksum.
    // CHECKSUM TABLE returns the table name then the checksum, and value() yields an empty field
    // when the run failed.
    return scalar(host, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) + QLatin1Char('/')
        + rows(host, QStringLiteral("CHECKSUM TABLE %1").arg(table)).value(0).value(1);
}

QStringList fingerprints(const QString &host, const QStringList &tables)
{
    QStringList all;
    for (const QString &table : tables)
        all << table + QLatin1Char('=') + fingerprint(host, table);
    return all;
}

void setRegisters(const QStringList &addresses)
{
    QString sql = QStringLiteral("DELETE FROM PDV;");
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        QString quoted = addresses[i];
        // Backslashes are doubled and single quotes doubled so the address stays one string
        // literal.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("''"));
        // Numero counts from 1 in list order, so the first address becomes 1 and 'CAIXA-1'. The
        // DELETE before the loop leaves PDV holding only these addresses.
        sql += QStringLiteral("INSERT INTO PDV (IP, Status, Numero, Computador) VALUES ('%1', 'A', %2, 'CAIXA-%2');")
                   .arg(quoted).arg(i + 1);
    }
    run(centralHost(), sql);
}

void plant(const QString &into, const QString &select, long long n, long long first)
{
    // The table is the first word of into, so "cadprod (codprod, ...)" deletes from cadprod.
    const QString table = into.section(QLatin1Char(' '), 0, 0);
    QString sql = QStringLiteral("DELETE FROM %1;").arg(table);
    // With n of 0 or less the table is only emptied. With n = 3 and first = 10 the rows come from
    // seq_10_to_12.
    if (n > 0)
        sql += QStringLiteral(" INSERT INTO %1 SELECT %2 FROM seq_%3_to_%4;").arg(into, select).arg(first).arg(first + n - 1);
    run(centralHost(), sql);
}

void plantProducts(long long n, long long first)
{
    // punit is seq / 100, so key 250 is priced 2.5.
    plant(QStringLiteral("cadprod (codprod, descricao, revenda, punit, qtestoque, dtcadastro, codsecao, coddepto, und)"),
          QStringLiteral("seq, CONCAT('PRODUTO Nº ', seq), 'S', seq / 100, 10, '2024-03-05 10:11:12', 1, 7, 'UN'"), n,
          first);
}

} // namespace TestDb
