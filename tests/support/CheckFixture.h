#pragma once

#include "support/TestDb.h"
#include "support/UpdateFixture.h"

#include "update/Check.h"

#include <QList>
#include <QString>

#include <vector>

// What the tests of the check and of the changes share: the check of one register, and the
// kinds of register column that a careless copy or comparison gets wrong (each test adds kinds
// of its own).
namespace CheckFixture {

// The check of one register, every table, through the core: "igual" for each, or what differs.
inline std::vector<update::TableCheck> checkRegister(const QString &host)
{
    mysql::Connection centralConnection;
    centralConnection.open(update::centralParams({TestDb::centralHost(), TestDb::rootPassword()},
                                                 UpdateFixture::testSettings()));
    mysql::Connection target;
    target.open(update::registerParams(host, UpdateFixture::testSettings()));
    update::Checker checker(centralConnection);
    return checker.check(target, {update::kAllTables.begin(), update::kAllTables.end()});
}

// Each table's summary, a line each.
inline QString describe(const std::vector<update::TableCheck> &checks)
{
    QString text;
    for (const update::TableCheck &c : checks)
        text += QString::fromStdString(c.table) + QStringLiteral(": ") + c.summary() + QLatin1Char('\n');
    return text;
}

// A kind of column: what the register's tables, and the central's, are changed to before a
// first update, and a change at the central, to product 1234, that this kind hides from a
// careless comparison after it.
struct Kind
{
    const char *name;
    QString registerSchema;
    QString centralSchema;
    bool fourByte; // whether the register's tables take 4-byte characters
    QString centralChange;
};

inline QList<Kind> columnKinds()
{
    const QString price = QStringLiteral("UPDATE cadprod SET punit = punit + 0.01 WHERE codprod = 1234;");
    return {
        {"same kinds as the central", QString(), QString(), true, price},
        {"numbers and dates into text columns",
         QStringLiteral("ALTER TABLE cadprod MODIFY punit VARCHAR(30), MODIFY pcompra VARCHAR(30), "
                        "MODIFY qtestoque TEXT, MODIFY codsecao VARCHAR(12), MODIFY CFOPVenda VARCHAR(12), "
                        "MODIFY dtcadastro VARCHAR(30), MODIFY custocont VARCHAR(30), MODIFY percdebipi CHAR(12);"
                        "ALTER TABLE cadmoeda MODIFY txadministrativa VARCHAR(20), MODIFY saldoatual VARCHAR(20), "
                        "MODIFY perccomiss CHAR(10), MODIFY codmoeda VARCHAR(10) NOT NULL;"
                        "ALTER TABLE cadfunc MODIFY codfunc VARCHAR(10) NOT NULL, MODIFY codtabelaprecotablet TEXT;"
                        "ALTER TABLE cadusuario MODIFY codcaixa VARCHAR(5);"),
         QString(), true, price},
        {"fractions into DECIMAL columns of fewer places",
         QStringLiteral("ALTER TABLE cadprod MODIFY punit DECIMAL(14,1), MODIFY pcompra DECIMAL(12,2), "
                        "MODIFY pcusto DECIMAL(12,0), MODIFY qtestoque DECIMAL(14,1), MODIFY custocont DECIMAL(16,3);"
                        "ALTER TABLE cadmoeda MODIFY txadministrativa DECIMAL(7,1), MODIFY perccomiss DECIMAL(5,1);"),
         QString(), true, QStringLiteral("UPDATE cadprod SET punit = 12345.67 WHERE codprod = 1234;")},
        {"dates without a time of day, text into numbers",
         QStringLiteral("ALTER TABLE cadprod MODIFY dtcadastro DATE, MODIFY CEST BIGINT, MODIFY ean13 DECIMAL(16,0), "
                        "MODIFY codsecao DOUBLE;"
                        "ALTER TABLE cadfunc MODIFY codfunc BIGINT NOT NULL;"),
         QString(), true, QStringLiteral("UPDATE cadprod SET dtcadastro = '2020-01-02 10:00:00' WHERE codprod = 1234;")},
        {"latin1 register tables",
         QStringLiteral("ALTER TABLE cadprod CONVERT TO CHARACTER SET latin1;"
                        "ALTER TABLE u_cadmercosul CONVERT TO CHARACTER SET latin1;"
                        "ALTER TABLE cadfunc CONVERT TO CHARACTER SET latin1;"
                        "ALTER TABLE cadusuario CONVERT TO CHARACTER SET latin1;"
                        "ALTER TABLE cadmoeda CONVERT TO CHARACTER SET latin1;"),
         QString(), false, QStringLiteral("UPDATE cadprod SET descricao = 'AÇAÍ ÂÊ' WHERE codprod = 1234;")},
        // Numbers whose server text and program text differ (0.1 + 0.2 is "0,3", 1e20 "1E20"),
        // and a FLOAT whose text has six digits.
        {"central prices as floating point",
         QStringLiteral("ALTER TABLE cadprod MODIFY punit VARCHAR(40), MODIFY pcusto DECIMAL(12,1);"
                        "ALTER TABLE cadmoeda MODIFY txadministrativa VARCHAR(30), MODIFY VlMin VARCHAR(30);"),
         QStringLiteral("ALTER TABLE cadprod MODIFY punit DOUBLE, MODIFY pcompra DOUBLE, MODIFY pcusto DOUBLE;"
                        "ALTER TABLE cadmoeda MODIFY txadministrativa DOUBLE, MODIFY VlMin FLOAT;"
                        "UPDATE cadprod SET punit = 0.1e0 + 0.2e0, pcusto = 1e-20 WHERE codprod = 21;"
                        "UPDATE cadprod SET punit = 1e20 WHERE codprod = 22;"
                        "UPDATE cadprod SET punit = -1234567890123456e-30 WHERE codprod = 23;"
                        "UPDATE cadmoeda SET txadministrativa = 0.1e0 + 0.2e0, VlMin = 12345.67 WHERE codmoeda = 1;"
                        "UPDATE cadmoeda SET txadministrativa = 1e20, VlMin = 0.0000015 WHERE codmoeda = 2;"
                        "UPDATE cadmoeda SET txadministrativa = 999999999999999.9, VlMin = 1e-7 WHERE codmoeda = 3;"
                        "UPDATE cadmoeda SET txadministrativa = 1234567890123456, VlMin = -0.25 WHERE codmoeda = 4;"
                        "UPDATE cadmoeda SET txadministrativa = 0.00001 WHERE codmoeda = 5;"),
         true, QStringLiteral("UPDATE cadprod SET punit = 1234567890123456 WHERE codprod = 1234;")},
    };
}

} // namespace CheckFixture
