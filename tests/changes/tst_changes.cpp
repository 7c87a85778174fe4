// The update of the changes alone against real servers: whatever the central and the register
// went through, it must leave every table exactly as a full copy leaves it on another register
// (the servers' own checksums over every column), it must fall back on the full copy where it
// cannot be sure, and it must keep the full copy's live-register rules: all or nothing on a
// killed register, the same refusals, the same wait for a sale.
#include "support/CheckFixture.h"
#include "support/ProgramRun.h"
#include "support/ServerProcess.h"
#include "support/TestDb.h"
#include "support/UpdateFixture.h"

#include "mysql/Connection.h"
#include "update/Check.h"
#include "update/UpdateRunner.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>

using update::Table;
using update::UpdateOutcome;

namespace {

using CheckFixture::checkRegister;
using CheckFixture::describe;

using TestDb::central;
using TestDb::reg1;
using TestDb::reg2;

// Five Table values select what an update copies, yet the fingerprints cover six table names, and
// allEqual expects exactly six checks, the same count as this list.
const QSet<Table> kEveryTable = {Table::Produtos, Table::NCM, Table::Funcionario, Table::Usuario, Table::FormaPGTO};
const QStringList kEveryTableName = {QStringLiteral("cadprod"),    QStringLiteral("u_cadmercosul"),
                                     QStringLiteral("cadfunc"),    QStringLiteral("cadusuario"),
                                     QStringLiteral("cadperfil"),  QStringLiteral("cadmoeda")};

// Turns on the changes-only path and leaves every other field at its default. Only the first
// register of a Pair gets these options; the second takes the plain full copy.
update::EngineOptions changesOnly()
{
    update::EngineOptions options;
    options.changes = true;
    return options;
}

// Joins keys with commas for SQL IN lists. pick never hands it an empty list, so an IN clause
// never ends up as IN ().
QString keyList(const QList<long long> &keys)
{
    QStringList list;
    for (long long k : keys)
        list << QString::number(k);
    return list.join(QLatin1Char(','));
}

// The seed of the random rounds: VARELO_TEST_SEED to replay a failure, a new one otherwise.
quint64 roundSeed()
{
    // QByteArray::toULongLong gives 0 when the text is not a number, so a malformed seed replays
    // as seed 0 and raises no error.
    const QByteArray fixed = qgetenv("VARELO_TEST_SEED");
    if (!fixed.isEmpty())
        return fixed.toULongLong();
    return QRandomGenerator::global()->generate64();
}

// Random changes, as a store's night brings them and worse.
class Changes
{
public:
    // Every statement the class writes draws from m_random, so the same seed, flags and key lists
    // give the same statements. fourByte adds a text with four-byte characters; repeatedKeys adds
    // plain INSERTs of keys that already exist.
    Changes(quint64 seed, bool fourByte, bool repeatedKeys)
        : m_random(seed), m_fourByte(fourByte), m_repeatedKeys(repeatedKeys)
    {
    }

    // Prices, texts, NULLs, dates, resale flags, rows deleted and added (and repeated keys
    // where the table allows them) on `share` of the central's products.
    QString central(const QList<long long> &keys, double share)
    {
        // An empty sql_mode turns off strict mode and the zero-date rules, so NULLs, zero dates
        // and values out of range go in as the server coerces them instead of failing.
        QString s = QStringLiteral("SET sql_mode = '';");
        // n is the number of products to touch, at least 1. With 3000 keys and share 0.02, n is
        // 60: 30 keys take one common price, 15 take their own prices one by one, 7 take a text, 4
        // are blanked, 7 take a date, 4 flip revenda, 7 are deleted and 8 are inserted. With share
        // 0.0, n is 1 and n / 2 is 0, so pick returns its placeholder and that UPDATE matches
        // nothing.
        const int n = std::max(1, int(keys.size() * share));
        s += QStringLiteral("UPDATE cadprod SET punit = %1 WHERE codprod IN (%2);")
                 .arg(price(), keyList(pick(keys, n / 2)));
        // Each key gets its own random purchase price and stock. The first arg fills %1 and %2,
        // and the second fills %3.
        for (const long long k : pick(keys, n / 4))
            s += QStringLiteral("UPDATE cadprod SET pcompra = %1, qtestoque = %2 WHERE codprod = %3;")
                     .arg(price(), price()).arg(k);
        s += QStringLiteral("UPDATE cadprod SET descricao = %1 WHERE codprod IN (%2);")
                 .arg(text(), keyList(pick(keys, n / 8)));
        // The + 1 makes sure at least one row is blanked, even when n / 16 is 0.
        s += QStringLiteral("UPDATE cadprod SET descricao = NULL, punit = NULL, ean13 = NULL WHERE codprod IN (%1);")
                 .arg(keyList(pick(keys, n / 16 + 1)));
        s += QStringLiteral("UPDATE cadprod SET dtcadastro = %1 WHERE codprod IN (%2);")
                 .arg(date(), keyList(pick(keys, n / 8)));
        s += QStringLiteral("UPDATE cadprod SET revenda = IF(revenda = 'S', 'N', 'S') WHERE codprod IN (%1);")
                 .arg(keyList(pick(keys, n / 16 + 1)));
        s += QStringLiteral("DELETE FROM cadprod WHERE codprod IN (%1);").arg(keyList(pick(keys, n / 8)));
        // The largest key at the central, or 0 on an empty table, in which case every inserted key
        // is 1.
        const long long top = keys.isEmpty() ? 0 : *std::max_element(keys.begin(), keys.end());
        // Half of the inserts (by a coin toss) go above top, up to top + 500, as new products. The
        // rest land on 1..top + 1, which INSERT IGNORE drops where the key exists and keeps where
        // a delete left a hole.
        for (int i = 0; i < n / 8 + 1; ++i)
            s += QStringLiteral("INSERT IGNORE INTO cadprod (codprod, descricao, revenda, punit, dtcadastro, und) "
                                "VALUES (%1, %2, 'S', %3, %4, 'UN');")
                     .arg(m_random.bounded(2) ? top + 1 + m_random.bounded(500) : 1 + m_random.bounded(top + 1))
                     .arg(text(), price(), date());
        // Only the "repeated keys" row sets this, and that row replaces the primary key with a
        // plain index. Under a primary key these plain INSERTs would fail on the duplicate.
        if (m_repeatedKeys)
            for (const long long k : pick(keys, n / 16 + 1))
                s += QStringLiteral("INSERT INTO cadprod (codprod, descricao, revenda, punit) VALUES (%1, %2, 'S', %3);")
                         .arg(k).arg(text(), price());
        return s;
    }

    // Stray rows, edited values (the register's own column included), missing rows.
    QString onRegister(const QList<long long> &keys, double share)
    {
        // Same lax mode as at the central, so the register's edits can hold the same odd values.
        QString s = QStringLiteral("SET sql_mode = '';");
        const int n = std::max(1, int(keys.size() * share));
        // Stray keys the central may not hold: negative, zero, near two billion, and just past a
        // catalogue of 3000. INSERT IGNORE leaves a key alone if the register already has it.
        for (const long long k : {-5LL, 0LL, 2000000000LL + m_random.bounded(1000), 5000LL + m_random.bounded(100)})
            s += QStringLiteral("INSERT IGNORE INTO cadprod (codprod, descricao, revenda) VALUES (%1, %2, 'S');")
                     .arg(k)
                     .arg(text());
        s += QStringLiteral("UPDATE cadprod SET punit = %1 WHERE codprod IN (%2);").arg(price(), keyList(pick(keys, n / 4)));
        s += QStringLiteral("UPDATE cadprod SET descricao = %1 WHERE codprod IN (%2);").arg(text(), keyList(pick(keys, n / 8)));
        // observacao is not changed by central(), so this edit lands only on the register.
        s += QStringLiteral("UPDATE cadprod SET observacao = 'vendido no caixa' WHERE codprod IN (%1);")
                 .arg(keyList(pick(keys, n / 8)));
        s += QStringLiteral("DELETE FROM cadprod WHERE codprod IN (%1);").arg(keyList(pick(keys, n / 8)));
        return s;
    }

private:
    // Draws n keys with replacement, so a key can come twice and fewer than n distinct rows may be
    // touched. An empty result becomes -1 so that the IN list the caller builds is never empty.
    QList<long long> pick(const QList<long long> &keys, int n)
    {
        QList<long long> out;
        for (int i = 0; i < n && !keys.isEmpty(); ++i)
            out << keys[qsizetype(m_random.bounded(quint32(keys.size())))];
        if (out.isEmpty())
            out << -1;
        return out;
    }
    // Six equal cases: NULL, zero, a value with a third decimal of 5 that tests how the column
    // rounds it, and three cases of two decimals between 0.00 and 9999.99.
    QString price()
    {
        switch (m_random.bounded(6)) {
        case 0: return QStringLiteral("NULL");
        case 1: return QStringLiteral("0");
        case 2: return QString::number(m_random.bounded(100000)) + QStringLiteral(".005");
        default: return QString::number(m_random.bounded(1000000) / 100.0, 'f', 2);
        }
    }
    // Each entry is already an SQL literal, quotes included. The list covers an empty string,
    // NULL, trailing spaces, a doubled quote and backslashes that the server reads as an escape.
    QString text()
    {
        QStringList texts = {QStringLiteral("'AÇÚCAR «NOVO»'"), QStringLiteral("''"), QStringLiteral("NULL"),
                             QStringLiteral("'com espaço no fim   '"), QStringLiteral("'D''ÁGUA \\\\ barra'"),
                             QStringLiteral("'PÃO Nº %1'").arg(m_random.bounded(100000))};
        // Offered only when the row's columns can hold four-byte characters; otherwise the insert
        // would fail or mangle the text.
        if (m_fourByte)
            texts << QStringLiteral("'CAFÉ ☕ 😀'");
        return texts[qsizetype(m_random.bounded(quint32(texts.size())))];
    }
    // Besides NULL, a zero date and a leap day, dates fall in 2010–2029 with days up to 28, so
    // every month is valid. The seconds are fixed at 07.
    QString date()
    {
        switch (m_random.bounded(5)) {
        case 0: return QStringLiteral("NULL");
        case 1: return QStringLiteral("'0000-00-00 00:00:00'");
        case 2: return QStringLiteral("'2024-02-29 00:00:00'");
        default:
            return QStringLiteral("'20%1-%2-%3 %4:%5:07'")
                .arg(10 + m_random.bounded(20))
                .arg(1 + m_random.bounded(12), 2, 10, QLatin1Char('0'))
                .arg(1 + m_random.bounded(28), 2, 10, QLatin1Char('0'))
                .arg(m_random.bounded(24), 2, 10, QLatin1Char('0'))
                .arg(m_random.bounded(60), 2, 10, QLatin1Char('0'));
        }
    }

    QRandomGenerator m_random;
    bool m_fourByte;
    bool m_repeatedKeys;
};

// Reads the current keys on each call, because every round deletes and adds rows. With repeated
// keys, a key shows up once per row, so pick favours it.
QList<long long> keysOf(const QString &host)
{
    QList<long long> keys;
    for (const QStringList &row : TestDb::rows(host, QStringLiteral("SELECT codprod FROM cadprod")))
        keys << row.value(0).toLongLong();
    return keys;
}

// Equality of the checksums alone is not enough: the row counts must match too, and a check that
// came back with fewer than six tables fails as well.
bool allEqual(const std::vector<update::TableCheck> &checks)
{
    return checks.size() == 6 && std::all_of(checks.begin(), checks.end(), [](const update::TableCheck &c) {
               return c.equal() && c.expectedRows == c.registerRows;
           });
}

// The keys the check named for one table, of every kind.
QStringList namedKeys(const std::vector<update::TableCheck> &checks, const std::string &table)
{
    QStringList keys;
    for (const update::TableCheck &c : checks)
        if (c.table == table)
            for (const auto *list : {&c.differingKeys, &c.missingKeys, &c.extraKeys})
                for (const std::string &k : *list)
                    keys << QString::fromStdString(k);
    return keys;
}

// The changes into the first register, the full copy into the second, every table.
struct Pair
{
    // The outcome of the changes-only run into reg1.
    UpdateFixture::Outcome changes;
    // The outcome of the full copy into reg2. It serves as the reference for what reg1 must end up
    // holding.
    UpdateFixture::Outcome full;

    void run(QSet<Table> tables = kEveryTable)
    {
        // The changes run goes first, then the full copy, both from the same central state,
        // because nothing writes to the central between the two calls.
        UpdateFixture::runUpdate(changes, reg1(), tables, false, changesOnly());
        UpdateFixture::runUpdate(full, reg2(), tables);
    }
    QStringList wholeCopies() const
    {
        // Lists the tables the changes run still copied whole, one log line each with the reason.
        return changes.events.log().filter(QStringLiteral("copyingWhole"));
    }
};

} // namespace

class ChangesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void leavesWhatTheFullCopyLeaves_data();
    void leavesWhatTheFullCopyLeaves();
    void copiesWholeWhereItCannotBeSure_data();
    void copiesWholeWhereItCannotBeSure();
    void severalRegistersAtOnce();
    void registerKilledKeepsItsTable();
    void refusesAndWaitsAsTheFullCopy();
    void commandLine();
};

void ChangesTest::init()
{
    // itemvenda and log_apagados are created by the refusal and trigger cases. They go before the
    // schemas are reset so that nothing from an earlier test lingers on the registers.
    for (const QString &host : {reg1(), reg2()})
        TestDb::run(host, QStringLiteral("DROP TABLE IF EXISTS itemvenda, log_apagados"));
    for (const QString &host : {central(), reg1(), reg2()})
        QVERIFY(TestDb::resetSchema(host, true));
    // Every test starts from a 3000-product catalogue at the central. registerKilledKeepsItsTable
    // enlarges it to 20000.
    QVERIFY(TestDb::generateCatalogue(central(), 3000));
}

void ChangesTest::leavesWhatTheFullCopyLeaves_data()
{
    // Applied before the first update, so the registers start with this column layout.
    QTest::addColumn<QString>("registerSchema"); // run on both registers
    QTest::addColumn<QString>("centralSchema");
    QTest::addColumn<bool>("fourByte");
    QTest::addColumn<bool>("repeatedKeys");
    // After a first update: what changes at the central and on the first register, and the
    // keys the check must then name for cadprod.
    QTest::addColumn<QString>("centralFault");
    QTest::addColumn<QString>("registerFault");
    // A comma-separated list of keys that must all show up in namedKeys for cadprod after the
    // faults.
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("randomRounds"); // then rounds of random changes on both sides

    const QString price = QStringLiteral("UPDATE cadprod SET punit = punit + 0.01 WHERE codprod = 1234;");
    const QString k1234 = QStringLiteral("1234");
    // One row per column kind from CheckFixture: its schemas, its four-byte flag and its central
    // change, always naming 1234 and ending with random rounds.
    for (const CheckFixture::Kind &kind : CheckFixture::columnKinds())
        QTest::newRow(kind.name) << kind.registerSchema << kind.centralSchema << kind.fourByte << false
                                 << kind.centralChange << QString() << k1234 << true;
    // Both sides drop the primary key, so the random rounds may insert repeated codprod values
    // (repeatedKeys is true here).
    QTest::newRow("repeated keys")
        << QStringLiteral("ALTER TABLE cadprod DROP PRIMARY KEY, ADD KEY (codprod);")
        << QStringLiteral("ALTER TABLE cadprod DROP PRIMARY KEY, ADD KEY (codprod);") << true << true << price
        << QString() << k1234 << true;
    // A cent on a price of 10,000 or more is past a FLOAT's six digits of text.
    QTest::newRow("plain FLOAT prices")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit FLOAT, MODIFY pcusto FLOAT;")
        << QStringLiteral("UPDATE cadprod SET punit = 12345.67, pcusto = 123.4567 WHERE codprod = 1234;") << true
        << false << QStringLiteral("UPDATE cadprod SET punit = 12345.68, pcusto = 123.4568 WHERE codprod = 1234;")
        << QString() << k1234 << true;
    QTest::newRow("DOUBLE prices")
        << QStringLiteral("ALTER TABLE cadprod MODIFY punit DOUBLE, MODIFY pcompra DOUBLE;")
        << QStringLiteral("UPDATE cadprod SET punit = 12345.67 WHERE codprod = 1234;") << true << false
        << QStringLiteral("UPDATE cadprod SET punit = 12345.68 WHERE codprod = 1234;") << QString() << k1234 << true;
    // The register keeps the member as its column spells it: 'un' arrives as 'UN'.
    QTest::newRow("ENUM and SET, the central in lower case")
        << QStringLiteral("ALTER TABLE cadprod MODIFY und ENUM('', 'UN', 'KG', 'L', 'CX'), MODIFY EnviaTablet SET('S', 'N');")
        << QStringLiteral("UPDATE cadprod SET und = LOWER(und), EnviaTablet = LOWER(EnviaTablet);") << true << false
        << QStringLiteral("UPDATE cadprod SET und = 'kg', EnviaTablet = 's' WHERE codprod = 1234;") << QString() << k1234
        << true;
    // The central keeps its own column types; only the registers get ZEROFILL.
    QTest::newRow("ZEROFILL")
        << QStringLiteral("ALTER TABLE cadprod MODIFY codsecao INT(6) ZEROFILL, MODIFY CFOPVenda INT(8) UNSIGNED ZEROFILL, "
                          "MODIFY percdebipi DECIMAL(9,2) ZEROFILL;")
        << QString() << true << false << QStringLiteral("UPDATE cadprod SET codsecao = 39 WHERE codprod = 1234;")
        << QString() << k1234 << true;
    // The register gains key 0 and a key past the signed INT range, and the check must name both
    // as extra rows.
    QTest::newRow("UNSIGNED keys")
        << QStringLiteral("ALTER TABLE cadprod MODIFY codprod INT UNSIGNED NOT NULL;") << QString() << true << false
        << QString() << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (0, 'ZERO'), (4000000000, 'LONGE');")
        << QStringLiteral("0,4000000000") << true;
    // A price change at the central plus two register keys above the largest signed 64-bit value.
    // All three must be named.
    QTest::newRow("BIGINT UNSIGNED keys past 2^63")
        << QStringLiteral("ALTER TABLE cadprod MODIFY codprod BIGINT UNSIGNED NOT NULL;") << QString() << true << false
        << price
        << QStringLiteral("INSERT INTO cadprod (codprod, descricao) VALUES (9223372036854775808, 'ALÉM'), "
                          "(18446744073709551615, 'FIM');")
        << QStringLiteral("1234,9223372036854775808,18446744073709551615") << true;
    QTest::newRow("text under case- and accent-insensitive collations")
        << QStringLiteral("ALTER TABLE cadprod MODIFY descricao VARCHAR(120) COLLATE utf8mb4_general_ci, "
                          "MODIFY und CHAR(3) COLLATE utf8mb4_unicode_ci, MODIFY cst VARCHAR(3) COLLATE utf8mb4_general_ci;")
        << QString() << true << false
        << QStringLiteral("UPDATE cadprod SET descricao = REPLACE(descricao, 'Í', 'I'), und = LOWER(und) WHERE codprod = 1234;")
        << QString() << k1234 << true;
    QTest::newRow("binary strings")
        << QStringLiteral("ALTER TABLE cadprod MODIFY ean13 BINARY(14), MODIFY descricao VARBINARY(200), MODIFY cst BLOB;")
        << QString() << true << false << QStringLiteral("UPDATE cadprod SET ean13 = '7890000099999' WHERE codprod = 1234;")
        << QString() << k1234 << true;
    // More than a page of changed keys, a value of the unique index moving from the second page
    // to the first (random rounds would repeat its empty value).
    QTest::newRow("a UNIQUE index whose values move between keys")
        << QStringLiteral("ALTER TABLE cadprod ADD UNIQUE KEY uk_ean13 (ean13);")
        << QStringLiteral("UPDATE cadprod SET ean13 = CONCAT('E', codprod);") << true << false
        << QStringLiteral("UPDATE cadprod SET ean13 = 'T' WHERE codprod = 101;"
                          "UPDATE cadprod SET ean13 = 'E101' WHERE codprod = 2999;"
                          "UPDATE cadprod SET ean13 = 'E2999' WHERE codprod = 101;"
                          "UPDATE cadprod SET punit = punit + 1 WHERE codprod < 1300;")
        << QString() << QStringLiteral("1") << false;
    // Equal under the collation, not byte for byte: a full copy writes the default again.
    QTest::newRow("unfilled columns holding look-alikes of their defaults")
        << QStringLiteral("ALTER TABLE cadprod ADD obs1 VARCHAR(10) NOT NULL DEFAULT 'N' COLLATE utf8mb4_general_ci, "
                          "ADD obs2 VARCHAR(10) NOT NULL DEFAULT '', ADD obs3 CHAR(1) DEFAULT 'N' COLLATE utf8mb4_unicode_ci, "
                          "ADD pvenda2 FLOAT DEFAULT 1;")
        << QString() << true << false << QString()
        << QStringLiteral("UPDATE cadprod SET obs1 = 'n' WHERE codprod = 1231; UPDATE cadprod SET obs2 = ' ' WHERE codprod = 1232;"
                          "UPDATE cadprod SET obs3 = 'Ñ' WHERE codprod = 1233; UPDATE cadprod SET pvenda2 = 1.23 WHERE codprod = 1234;")
        << QStringLiteral("1231,1232,1233,1234") << true;
    // A value's tail moved into the next column, and a value holding the old separator beside a
    // NULL.
    QTest::newRow("values holding the separator")
        << QString() << QString() << true << false
        << QStringLiteral("UPDATE cadprod SET ean13 = '78901', cst = CONCAT('A', CHAR(31), 'B') WHERE codprod = 1233;")
        << QStringLiteral("UPDATE cadprod SET ean13 = CONCAT('78901', CHAR(31), 'A'), cst = 'B' WHERE codprod = 1233;"
                          "UPDATE cadprod SET descricao = CONCAT(descricao, CHAR(31), codsecao), codsecao = NULL WHERE codprod = 1234;")
        << QStringLiteral("1233,1234") << true;
}

// For each row: start both registers with one update, plant the faults and check that they are
// named, update again, compare both registers by fingerprint and by the check, and then, if asked,
// repeat this over random rounds.
void ChangesTest::leavesWhatTheFullCopyLeaves()
{
    QFETCH(QString, registerSchema);
    QFETCH(QString, centralSchema);
    QFETCH(bool, fourByte);
    QFETCH(bool, repeatedKeys);
    QFETCH(QString, centralFault);
    QFETCH(QString, registerFault);
    QFETCH(QString, named);
    QFETCH(bool, randomRounds);
    if (!centralSchema.isEmpty())
        TestDb::run(central(), centralSchema);
    for (const QString &host : {reg1(), reg2()})
        if (!registerSchema.isEmpty())
            TestDb::run(host, registerSchema);

    // The registers start from an earlier update.
    Pair first;
    // Both registers start from resetSchema, so this first run brings them level with the central
    // before any fault is planted.
    first.run();
    QCOMPARE(first.changes.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(first.full.report.outcome, UpdateOutcome::Succeeded);
    // Only the full copy's register is checked here: the full copy is the reference the changes
    // run is measured against.
    std::vector<update::TableCheck> checks = checkRegister(reg2());
    QVERIFY2(allEqual(checks), qPrintable(describe(checks)));

    // The change this kind of column hides from a careless comparison: the check names it, the
    // changes alone leave what the full copy leaves, and the check then finds both equal.
    if (!centralFault.isEmpty())
        TestDb::run(central(), centralFault);
    if (!registerFault.isEmpty())
        TestDb::run(reg1(), registerFault);
    // Checked on reg1, which holds the register fault. Every other table must still be equal, so a
    // fault in cadprod cannot be reported against another table.
    checks = checkRegister(reg1());
    for (const update::TableCheck &c : checks)
        if (c.table != "cadprod")
            QVERIFY2(c.equal(), qPrintable(describe(checks)));
    const QStringList keys = namedKeys(checks, "cadprod");
    for (const QString &key : named.split(QLatin1Char(',')))
        QVERIFY2(keys.contains(key), qPrintable(key + QStringLiteral(" not named: ") + describe(checks)));
    Pair fixed;
    // This update must repair the faults the check just named.
    fixed.run();
    QVERIFY2(fixed.changes.report.outcome == UpdateOutcome::Succeeded, qPrintable(fixed.changes.report.error));
    QVERIFY2(fixed.full.report.outcome == UpdateOutcome::Succeeded, qPrintable(fixed.full.report.error));
    // The faults must be repaired by taking changes: a whole copy of cadprod here would pass the
    // comparison without testing the changes path.
    QVERIFY2(fixed.wholeCopies().filter(QStringLiteral("tabela cadprod")).isEmpty(),
             qPrintable(fixed.wholeCopies().join(QLatin1Char('\n'))));
    // The servers' own fingerprints of all six tables must match between the register that took
    // changes and the one that took the full copy.
    QCOMPARE(TestDb::fingerprints(reg1(), kEveryTableName), TestDb::fingerprints(reg2(), kEveryTableName));
    for (const QString &host : {reg1(), reg2()}) {
        checks = checkRegister(host);
        QVERIFY2(allEqual(checks), qPrintable(host + QLatin1Char('\n') + describe(checks)));
    }
    if (!randomRounds)
        return;

    // Put into every failure message below, so a failing round can be run again with
    // VARELO_TEST_SEED.
    const quint64 seed = roundSeed();
    const QByteArray replay = "VARELO_TEST_SEED=" + QByteArray::number(seed);
    Changes changes(seed, fourByte, repeatedKeys);
    // Each round then changes both sides, with a last round where nearly every row differs.
    for (const double share : {0.02, 0.1, 0.0, 0.3, 1.0}) {
        TestDb::run(central(), changes.central(keysOf(central()), share));
        if (share >= 1.0)
            TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = punit + 1, descricao = CONCAT('X', descricao)"));
        if (share > 0)
            TestDb::run(reg1(), changes.onRegister(keysOf(reg1()), share));

        Pair round;
        round.run();
        const QByteArray where = replay + " share " + QByteArray::number(share) + ": ";
        QVERIFY2(round.changes.report.outcome == UpdateOutcome::Succeeded,
                 (where + round.changes.report.error.toUtf8()).constData());
        QVERIFY2(round.full.report.outcome == UpdateOutcome::Succeeded,
                 (where + round.full.report.error.toUtf8()).constData());
        QVERIFY2(TestDb::fingerprints(reg1(), kEveryTableName) == TestDb::fingerprints(reg2(), kEveryTableName),
                 (where + TestDb::fingerprints(reg1(), kEveryTableName).join(QLatin1Char(' ')).toUtf8() + " against "
                  + TestDb::fingerprints(reg2(), kEveryTableName).join(QLatin1Char(' ')).toUtf8())
                     .constData());
        // Both runs must report the same rows per table.
        QCOMPARE(round.changes.report.tableRows, round.full.report.tableRows);
        checks = checkRegister(reg1());
        QVERIFY2(allEqual(checks), (where + describe(checks).toUtf8()).constData());
        // The products took only their changes, but where nearly all of them differ.
        const bool productsWhole = !round.wholeCopies().filter(QStringLiteral("tabela cadprod")).isEmpty();
        QVERIFY2(productsWhole == (share >= 1.0), (where + round.wholeCopies().join(QLatin1Char('\n')).toUtf8()).constData());
        // The other tables have no key to page by, or (NCM) none the register keeps.
        QCOMPARE(round.wholeCopies().size(), productsWhole ? 6 : 5);
    }
}

void ChangesTest::copiesWholeWhereItCannotBeSure_data()
{
    QTest::addColumn<QString>("registerSchema");
    QTest::addColumn<QString>("why");
    // False for the auto-numbered column: two full copies number its rows differently, so the
    // fingerprints are not compared.
    QTest::addColumn<bool>("comparable"); // false: two full copies differ there too

    QTest::newRow("key kept as text")
        << QStringLiteral("ALTER TABLE cadprod MODIFY codprod VARCHAR(12) NOT NULL;")
        << QStringLiteral("a coluna codprod da tabela cadprod do caixa não é de números inteiros, como a chave da cópia") << true;
    QTest::newRow("no index on the key")
        << QStringLiteral("ALTER TABLE cadprod DROP PRIMARY KEY;")
        << QStringLiteral("a tabela cadprod do caixa não tem índice pela coluna codprod, a chave da cópia") << true;
    QTest::newRow("another primary key")
        << QStringLiteral("ALTER TABLE cadprod DROP PRIMARY KEY, ADD PRIMARY KEY (ean13, codprod), ADD KEY (codprod);")
        << QStringLiteral("a chave primária da tabela cadprod do caixa não começa pela coluna codprod, a chave da cópia") << true;
    QTest::newRow("a numbered column of the register's own")
        << QStringLiteral("ALTER TABLE cadprod DROP PRIMARY KEY, ADD seq INT AUTO_INCREMENT PRIMARY KEY, ADD KEY (codprod);")
        << QStringLiteral("a coluna seq da tabela cadprod do caixa, que a cópia não preenche, é numerada pelo servidor") << false;
    QTest::newRow("a computed default of the register's own")
        << QStringLiteral("ALTER TABLE cadprod ADD lote INT DEFAULT (2 * 3);")
        << QStringLiteral("a coluna lote da tabela cadprod do caixa, que a cópia não preenche, tem valor padrão calculado ((2 * 3))") << true;
    QTest::newRow("DELETE triggers")
        << QStringLiteral("CREATE TABLE log_apagados (codprod INT);"
                          "CREATE TRIGGER cadprod_apagado AFTER DELETE ON cadprod FOR EACH ROW "
                          "INSERT INTO log_apagados VALUES (OLD.codprod);")
        << QStringLiteral("a tabela cadprod do caixa tem gatilhos de DELETE") << true;
    QTest::newRow("a copied column of a kind that cannot be compared exactly")
        << QStringLiteral("ALTER TABLE cadprod MODIFY foradelinha BIT(8);")
        << QStringLiteral("a coluna foradelinha da tabela cadprod do caixa é do tipo bit, que não se compara com exatidão")
        << true;
    QTest::newRow("not transactional")
        << QStringLiteral("ALTER TABLE cadprod ENGINE = MyISAM;")
        << QStringLiteral("a tabela cadprod do caixa (MyISAM) não é transacional") << true;
}

// Each row gives the registers a schema that rules out taking changes, then checks that cadprod is
// copied whole, with exactly the expected reason.
void ChangesTest::copiesWholeWhereItCannotBeSure()
{
    QFETCH(QString, registerSchema);
    QFETCH(QString, why);
    QFETCH(bool, comparable);
    for (const QString &host : {reg1(), reg2()})
        TestDb::run(host, registerSchema);
    // A stray row on reg1 and one price changed at the central, so that both updates have
    // something to write.
    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadprod (codprod, descricao, ean13) VALUES (999999, 'SOBRA', '1');"));
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 7.77 WHERE codprod = 10;"));

    Pair pair;
    pair.run({Table::Produtos});
    QCOMPARE(pair.changes.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(pair.full.report.outcome, UpdateOutcome::Succeeded);
    // Only cadprod was asked for, so exactly one whole-copy line is expected, and its text must
    // match the row's reason word for word.
    QCOMPARE(pair.wholeCopies(), QStringList{QStringLiteral("copyingWhole tabela cadprod copiada por inteiro: ") + why});
    if (comparable)
        QCOMPARE(TestDb::fingerprint(reg1(), QStringLiteral("cadprod")), TestDb::fingerprint(reg2(), QStringLiteral("cadprod")));
    // Apart from the one whole-copy line, inserted after the first two entries, the changes run
    // must report the very same events as the full copy.
    QCOMPARE(pair.changes.events.log(), pair.full.events.log().mid(0, 2) + pair.wholeCopies() + pair.full.events.log().mid(2));
}

void ChangesTest::severalRegistersAtOnce()
{
    // Two registers in one run, both taking their changes with the central's digests computed
    // once: the first with a few rows of its own changed, the second with most of them.
    Pair start;
    start.run({Table::Produtos});
    // One product in fifty at the central, 60 of 3000.
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = punit * 2 WHERE codprod % 50 = 1;"));
    // About 43 rows edited on reg1, few enough to take as changes.
    TestDb::run(reg1(), QStringLiteral("UPDATE cadprod SET descricao = 'EDITADO' WHERE codprod % 70 = 3;"));
    // Two thirds of reg2's rows edited, more than half, so reg2 falls back on the whole copy.
    TestDb::run(reg2(), QStringLiteral("UPDATE cadprod SET descricao = 'EDITADO' WHERE codprod % 3 <> 0;"));

    const auto products = [](Table t) { return t == Table::Produtos; };
    UpdateFixture::FleetRun one(UpdateFixture::request(reg1(), false, changesOnly()), products);
    UpdateFixture::FleetRun two(UpdateFixture::request(reg2(), false, changesOnly()), products);
    // Both registers update in one run.
    UpdateFixture::runSeveral({&one, &two});
    QCOMPARE(one.member.report.outcome, UpdateOutcome::Succeeded);
    QCOMPARE(two.member.report.outcome, UpdateOutcome::Succeeded);
    QVERIFY(one.events.log().filter(QStringLiteral("copyingWhole")).isEmpty());
    QCOMPARE(two.events.log().filter(QStringLiteral("copiada por inteiro: mais da metade das linhas difere")).size(), 1);
    const QString changed = TestDb::fingerprint(reg1(), QStringLiteral("cadprod"));
    // Both registers must end the same, whether by changes (reg1) or whole (reg2).
    QCOMPARE(TestDb::fingerprint(reg2(), QStringLiteral("cadprod")), changed);
    // A full copy into reg2 must leave it exactly where it already is, which shows the fleet run
    // left what a full copy leaves.
    UpdateFixture::runUpdate(start.full, reg2(), {Table::Produtos});
    QCOMPARE(TestDb::fingerprint(reg2(), QStringLiteral("cadprod")), changed);
}

void ChangesTest::registerKilledKeepsItsTable()
{
    // A third of the products differ: taken as changes, written in pages of a thousand keys.
    QVERIFY(TestDb::generateCatalogue(central(), 20000));
    Pair start;
    start.run({Table::Produtos});
    // One key in three changes, about 6666 of 20000, under half, so cadprod is taken as changes.
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = punit + 1 WHERE codprod % 3 = 0"));
    // reg2 after the first full copy, the state it must be back to after the kill.
    const QString before = TestDb::fingerprint(reg2(), QStringLiteral("cadprod"));

    // Gives the test control of reg2's server process: kill it during the update, then start it
    // again.
    ServerProcess server(ServerProcess::Register2);
    UpdateFixture::Outcome out;
    bool killed = false;
    // Called on every progress change. It tries the kill until server.kill() reports success, and
    // never again after that.
    out.progress.onChange = [&] {
        // A page of changed rows is in: its label names a product.
        if (!killed && out.progress.label().startsWith(QStringLiteral("PRODUTO: "))
            && out.progress.label() != QStringLiteral("PRODUTO: "))
            killed = server.kill();
    };
    UpdateFixture::runUpdate(out, reg2(), {Table::Produtos}, false, changesOnly());
    QVERIFY(killed);
    // The update must fail with an error naming the table, without falling back on a whole copy.
    QCOMPARE(out.report.outcome, UpdateOutcome::CopyFailed);
    QVERIFY2(out.report.error.contains(QStringLiteral("cadprod")), qPrintable(out.report.error));
    QVERIFY(out.events.log().filter(QStringLiteral("copyingWhole")).isEmpty());

    QVERIFY(server.start());
    // After the restart, the table is exactly as it was before the update: none of the pages
    // written before the kill remain.
    QCOMPARE(TestDb::fingerprint(reg2(), QStringLiteral("cadprod")), before);
    UpdateFixture::Outcome again;
    UpdateFixture::runUpdate(again, reg2(), {Table::Produtos}, false, changesOnly());
    QCOMPARE(again.report.outcome, UpdateOutcome::Succeeded);
    // The full copy into reg1 gives the reference for reg2's second, successful run.
    UpdateFixture::runUpdate(start.full, reg1(), {Table::Produtos});
    QCOMPARE(TestDb::fingerprint(reg2(), QStringLiteral("cadprod")), TestDb::fingerprint(reg1(), QStringLiteral("cadprod")));
}

void ChangesTest::refusesAndWaitsAsTheFullCopy()
{
    // A sale of the register's own table points at the products: the same refusal, word for word.
    for (const QString &host : {reg1(), reg2()})
        TestDb::run(host, QStringLiteral("CREATE TABLE itemvenda (codprod INT, FOREIGN KEY (codprod) REFERENCES cadprod (codprod));"));
    Pair refused;
    refused.run({Table::Produtos});
    QCOMPARE(refused.changes.report.outcome, UpdateOutcome::CopyFailed);
    // The two errors may differ only in the register's name.
    QCOMPARE(refused.changes.report.error, QString(refused.full.report.error).replace(reg2(), reg1()));
    QCOMPARE(refused.changes.dialogs.kinds(), refused.full.dialogs.kinds());
    for (const QString &host : {reg1(), reg2()})
        TestDb::run(host, QStringLiteral("DROP TABLE itemvenda;"));

    // A sale holds one product row: the update waits for it, then takes only the changes.
    Pair start;
    start.run({Table::Produtos});
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 1.23 WHERE codprod = 21;"));
    mysql::Connection sale;
    // A separate connection to reg1 that plays the sale. Its open transaction keeps a row lock on
    // product 31 until rollback.
    sale.open(update::registerParams(reg1(), UpdateFixture::testSettings()));
    sale.exec("start transaction");
    sale.exec("update cadprod set qtestoque = qtestoque - 1 where codprod = 31");
    UpdateFixture::Outcome out;
    // Waits up to 20 seconds for the update to report that it is waiting, then gives it 300 ms
    // more before ending the sale. The join below makes sure the rollback has run before the log
    // is checked.
    std::thread releaser([&] {
        QDeadlineTimer deadline(20000);
        while (!out.events.log().contains(QStringLiteral("waiting")) && !deadline.hasExpired())
            QThread::msleep(20);
        QThread::msleep(300);
        sale.exec("rollback");
    });
    // Runs on this thread while the sale is open, so it must report waiting and go on once the
    // sale rolls back.
    UpdateFixture::runUpdate(out, reg1(), {Table::Produtos}, false, changesOnly());
    releaser.join();
    QVERIFY2(out.events.log().contains(QStringLiteral("waiting")), qPrintable(out.events.log().join(QLatin1Char('\n')) + out.report.error));
    QCOMPARE(out.report.outcome, UpdateOutcome::Succeeded);
    QVERIFY(out.events.log().filter(QStringLiteral("copyingWhole")).isEmpty());
    QVERIFY(out.events.log().contains(QStringLiteral("tableStarted cadprod 2701")));
    UpdateFixture::runUpdate(start.full, reg2(), {Table::Produtos});
    QCOMPARE(TestDb::fingerprint(reg1(), QStringLiteral("cadprod")), TestDb::fingerprint(reg2(), QStringLiteral("cadprod")));

    // Stopped while it waits for a sale: interrupted, the table as it was.
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 3.21 WHERE codprod = 22;"));
    const QString before = TestDb::fingerprint(reg1(), QStringLiteral("cadprod"));
    // A new sale locks the same row again for the interruption case.
    sale.exec("start transaction");
    sale.exec("update cadprod set qtestoque = qtestoque - 1 where codprod = 31");
    std::atomic_bool cancel{false};
    UpdateFixture::Outcome stopped;
    // Raises cancel once the update reports that it is waiting. The update reads cancel through
    // the pointer passed to stopped.run.
    std::thread stopper([&] {
        QDeadlineTimer deadline(20000);
        while (!stopped.events.log().contains(QStringLiteral("waiting")) && !deadline.hasExpired())
            QThread::msleep(20);
        cancel = true;
    });
    stopped.run(UpdateFixture::request(reg1(), false, changesOnly()), [](Table t) { return t == Table::Produtos; }, &cancel);
    stopper.join();
    // The sale is rolled back only after the stopper has joined, so it holds its lock for as long
    // as the update could be waiting.
    sale.exec("rollback");
    QCOMPARE(stopped.report.outcome, UpdateOutcome::Interrupted);
    // An interrupted update leaves the register's products as they were, without the price change
    // to product 22.
    QCOMPARE(TestDb::fingerprint(reg1(), QStringLiteral("cadprod")), before);
}

void ChangesTest::commandLine()
{
    Pair start;
    start.run({Table::Produtos});
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 4.56 WHERE codprod = 7;"));
    // Adds reg1 to the central's PDV table for the program started below.
    TestDb::run(central(), QStringLiteral("INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1);").arg(reg1()));
    // The server's global count of deleted handler rows, read before and after to count the rows
    // the update deleted.
    const auto before = TestDb::rows(reg1(), QStringLiteral("SHOW GLOBAL STATUS LIKE 'Handler_delete'"));
    QTemporaryDir config;
    ProgramRun::writeConfig(config.path());
    // Runs the program itself on reg1 with changes only, for the products and the NCM table.
    const ProgramRun::Run run = ProgramRun::varelo({QStringLiteral("update"), QStringLiteral("--changes"),
                                                    QStringLiteral("--tables"), QStringLiteral("produtos,ncm"),
                                                    QStringLiteral("--config"), config.path(), reg1()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    // u_cadmercosul has no key column on the register, so the program copies it whole and says so
    // on stderr.
    QVERIFY2(run.err.contains(QStringLiteral("tabela u_cadmercosul copiada por inteiro: a tabela u_cadmercosul do "
                                             "caixa não tem a coluna CodNCMInt, a chave da cópia")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("tabela cadprod copiada")), qPrintable(run.err));
    // The summary tells the rows written beside the rows held: one product, the whole NCM table.
    const long long products = TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")).toLongLong();
    const long long ncmRows = TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")).toLongLong();
    // The summary line for reg1: the host, the tables, then rows held and rows written as two
    // numbers.
    const QRegularExpression line(QStringLiteral("^%1\\s+produtos,ncm\\s+(\\d+)\\s+(\\d+)\\s")
                                      .arg(QRegularExpression::escape(reg1())),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch counts = line.match(run.out);
    QVERIFY2(counts.hasMatch() && run.out.contains(QStringLiteral(" GRAVADAS ")), qPrintable(run.out));
    // Rows held: every product plus every NCM row.
    QCOMPARE(counts.captured(1).toLongLong(), products + ncmRows);
    // Rows written: the one changed product plus the whole NCM table.
    QCOMPARE(counts.captured(2).toLongLong(), 1 + ncmRows);
    const auto after = TestDb::rows(reg1(), QStringLiteral("SHOW GLOBAL STATUS LIKE 'Handler_delete'"));
    // One product rewritten, the NCM table emptied and filled again.
    const long long ncm = TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")).toLongLong();
    // The delete count grows by one for the rewritten product and by one for each NCM row emptied
    // before the refill.
    QCOMPARE(after.value(0).value(1).toLongLong() - before.value(0).value(1).toLongLong(), 1 + ncm);
    // A full copy of the same two tables into reg2 gives the reference to compare against.
    UpdateFixture::runUpdate(start.full, reg2(), {Table::Produtos, Table::NCM});
    QCOMPARE(TestDb::fingerprints(reg1(), {QStringLiteral("cadprod"), QStringLiteral("u_cadmercosul")}),
             TestDb::fingerprints(reg2(), {QStringLiteral("cadprod"), QStringLiteral("u_cadmercosul")}));
}

// The tests need no GUI: the main function creates only a core application.
QTEST_GUILESS_MAIN(ChangesTest)
#include "tst_changes.moc"
