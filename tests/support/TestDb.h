#pragma once

#include <QString>
#include <QStringList>

// Direct access to the test servers, bypassing Varelo: resetting tables, planting rows and
// reading back what a copy left. Every call fails the current test (QFAIL-style, via
// QTest::qFail) with the server's error text when something goes wrong.
namespace TestDb {

QString centralHost();
QString register1Host();
QString register2Host();
int port();
QString rootPassword();
// The short names the tests use for them.
inline QString central() { return centralHost(); }
inline QString reg1() { return register1Host(); }
inline QString reg2() { return register2Host(); }

// Runs SQL (several statements allowed) on host's "beleza" database with the mariadb client.
// Returns the client's standard output (tab-separated, no column names); on failure records a
// test failure and returns a null string.
QString run(const QString &host, const QString &sql);
// Same, reading the statements from a file of the repository (e.g. "sql/schema.sql").
bool runFile(const QString &host, const QString &relativePath);
// One value: the first column of the first row, or a null string.
QString scalar(const QString &host, const QString &sql);
// Rows as lists of fields; NULL comes back as the text "NULL".
QList<QStringList> rows(const QString &host, const QString &sql);

// Drops and recreates every store table on the host, then loads the sample rows if asked.
bool resetSchema(const QString &host, bool withSample);
// Every store table on the three servers back to the sample rows, and each register with an old
// catalogue of its own (products 1 to 30, "ANTIGO <n>", priced 1,50, a hundred in stock) and
// then `registerRows`, so "unchanged" and "replaced" can be told apart.
bool resetWithOldCatalogue(const QString &registerRows = QString());
// Fills the central cadprod with n generated products (about 90% for resale).
bool generateCatalogue(const QString &host, int n);

// The one way the tests tell whether a table changed: its row count and checksum, equal before
// and after when the table was left as it was.
QString fingerprint(const QString &host, const QString &table);
// The same for several tables, each named.
QStringList fingerprints(const QString &host, const QStringList &tables);

// PDV lists these addresses, in this order: active, numbered from 1, named "CAIXA-<n>".
void setRegisters(const QStringList &addresses);

// The one way the tests plant rows on the central: the table's rows are replaced by n rows
// made by `select`, a SELECT list over `seq`, which runs from first to first + n - 1. `into`
// is the table, with a column list where the select fills only some columns.
void plant(const QString &into, const QString &select, long long n, long long first = 1);
// n resale products from key first: "PRODUTO Nº <key>", priced key / 100, ten in stock,
// registered 2024-03-05 10:11:12, section 1, department 7, unit "UN".
void plantProducts(long long n, long long first = 1);

} // namespace TestDb
