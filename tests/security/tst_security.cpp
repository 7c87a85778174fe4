// Encrypted connections in each of the five modes, against servers that this run started with
// its own certificate authority and one started without encryption; the update and the check
// with accounts that hold only what the grant files give them, and the words for a missing
// grant; the warning about a varelo.ini with a password that other accounts can read.
#include "ScriptedServer.h"
#include "support/ProgramRun.h"
#include "support/Recording.h"
#include "support/StartupFolder.h"
#include "support/TestDb.h"
#include "TestConfig.h"

#include "mysql/Connection.h"
#include "startup/CentralLogin.h"
#include "startup/Settings.h"
#include "update/ConnectionMessages.h"
#include "update/UpdateRunner.h"
#include "window/MainWindow.h"
#include "window/RegisterGrid.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace ProgramRun;
using TestDb::central;
using TestDb::reg1;

namespace {

// Issued for its own address, and for another name; both signed by the run's authority.
const QString kTlsServer = QStringLiteral(VARELO_TEST_TLS_SERVER);
const QString kOtherName = QStringLiteral(VARELO_TEST_TLS_OTHER_NAME);

QString certificate(const QString &name)
{
    return QStringLiteral(VARELO_TEST_SERVERS_DIR "/certs/") + name;
}

// The least-privilege account of the grant files, on the central and on the first register.
const QString kAccount = QStringLiteral("varelo");
const QString kAccountPassword = QStringLiteral("Vr-Menor-4417");
// An account of the encrypted server that logs in only with a certificate that the run's
// authority signed.
const QString kCertificateAccount = QStringLiteral("com_certificado");

mysql::TlsMode modeNamed(const QString &name)
{
    mysql::TlsMode mode = mysql::TlsMode::Preferred;
    if (!mysql::parseTlsMode(name.toStdString(), mode))
        qFatal("unknown mode %s", qPrintable(name));
    return mode;
}

// The server's own word on the session: its cipher, or "" in plain text.
QString serverSideCipher(mysql::Connection &connection)
{
    return QString::fromStdString(connection.scalar(
        "select variable_value from information_schema.session_status where variable_name = 'Ssl_cipher'"));
}

void createAccount(const QString &host, const QString &grantFile)
{
    TestDb::run(host, QStringLiteral("DROP USER IF EXISTS '%1'@'%'; CREATE USER '%1'@'%' IDENTIFIED BY '%2';")
                          .arg(kAccount, kAccountPassword));
    QVERIFY(TestDb::runFile(host, grantFile));
}

// The lying server: on a loopback address of its own, on a port of this run's own.
const QString kLiar = QStringLiteral("127.0.0.7");
const quint16 kLiarPort = quint16(VARELO_TEST_PORT + 1000);
// What the settings tell Varelo to log in with there: none of it may reach the lying server but
// the user's name, and that only where the mode lets a server without encryption have a login.
const QByteArray kLiarUser = "conta_da_loja";
const QByteArray kLiarPassword = "Senha-Da-Loja-4417";
const QByteArray kLiarFallback = "Reserva-Da-Loja-2208";

bool requiresEncryption(const QString &mode)
{
    return mode == QLatin1String("REQUIRED") || mode.startsWith(QLatin1String("VERIFY_"));
}

// Nothing the update tells matters here but its report.
class QuietEvents : public update::UpdateEvents
{
};

// The settings of a configuration folder for the least-privilege account.
QByteArray accountSettings()
{
    return "user=" + kAccount.toUtf8() + "\npassword=" + kAccountPassword.toUtf8() + "\nfallback_password="
        + kAccountPassword.toUtf8() + "\n";
}

// The summary's line for a register.
QString summaryLine(const QString &out, const QString &address)
{
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.startsWith(address + QLatin1Char(' ')))
            return line;
    return QString();
}

} // namespace

class SecurityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void modes_data();
    void modes();
    void clientCertificate();
    void settingsKeys();
    void encryptedUpdate();
    void windowCentral_data();
    void windowCentral();

    void leastPrivilege();
    void missingGrant_data();
    void missingGrant();

    void readableSettings_data();
    void readableSettings();
    void readableSettingsInWindow();
    void readableKey();

    void lyingServer_data();
    void lyingServer();
    void preferredWithUnusableFiles_data();
    void preferredWithUnusableFiles();
    void nightlyAccount();
    void noCoreDump();

private:
    QTemporaryDir m_config;
};

void SecurityTest::initTestCase()
{
    QVERIFY(ProgramRun::noNameServerQueries());
    QVERIFY2(QFileInfo(certificate(QStringLiteral("ca.pem"))).isReadable(), "the servers fixture made no authority");
    // The encrypted server also serves as a central for the window's list.
    QVERIFY(TestDb::resetSchema(kTlsServer, true));
    TestDb::run(kTlsServer, QStringLiteral("INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1)").arg(reg1()));
    TestDb::run(kTlsServer, QStringLiteral("DROP USER IF EXISTS '%1'@'%'; CREATE USER '%1'@'%' IDENTIFIED BY '%2' "
                                           "REQUIRE X509; GRANT SELECT ON beleza.* TO '%1'@'%';")
                                .arg(kCertificateAccount, TestDb::rootPassword()));
}

void SecurityTest::init()
{
    QVERIFY(TestDb::resetSchema(central(), true));
    QVERIFY(TestDb::resetSchema(reg1(), false));
    TestDb::run(central(), QStringLiteral("DROP TABLE IF EXISTS varelo_historico;"
                                          "INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 1)").arg(reg1()));
    TestDb::plantProducts(60);
    createAccount(central(), QStringLiteral("sql/grants-central.sql"));
    createAccount(reg1(), QStringLiteral("sql/grants-register.sql"));
}

// Every mode against a server issued for its address, one issued for another name and one that
// offers no encryption; the authority of the run or another one.
void SecurityTest::modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("authority");
    // "cifrada", "aberta", or the words of the refusal.
    QTest::addColumn<QString>("expected");

    const QString plain = reg1();
    const QString ca = QStringLiteral("ca.pem");
    const QString other = QStringLiteral("outra-ca.pem");
    const QString noTls = QStringLiteral("não oferece conexão criptografada");
    const QString wrongName = QStringLiteral("foi emitido para outro nome");
    const QString wrongAuthority = QStringLiteral("não foi assinado pela autoridade certificadora");
    const QString noAuthority = QStringLiteral("exige ssl_ca");

    QTest::newRow("DISABLED, encrypted server") << "DISABLED" << kTlsServer << ca << "aberta";
    QTest::newRow("PREFERRED, encrypted server") << "PREFERRED" << kTlsServer << QString() << "cifrada";
    QTest::newRow("PREFERRED, another authority unchecked") << "PREFERRED" << kTlsServer << other << "cifrada";
    QTest::newRow("PREFERRED, plain server") << "PREFERRED" << plain << QString() << "aberta";
    QTest::newRow("REQUIRED, encrypted server") << "REQUIRED" << kTlsServer << QString() << "cifrada";
    QTest::newRow("REQUIRED, name unchecked") << "REQUIRED" << kOtherName << QString() << "cifrada";
    QTest::newRow("REQUIRED, plain server") << "REQUIRED" << plain << QString() << noTls;
    QTest::newRow("VERIFY_CA, right authority") << "VERIFY_CA" << kTlsServer << ca << "cifrada";
    QTest::newRow("VERIFY_CA, name unchecked") << "VERIFY_CA" << kOtherName << ca << "cifrada";
    QTest::newRow("VERIFY_CA, another authority") << "VERIFY_CA" << kTlsServer << other << wrongAuthority;
    QTest::newRow("VERIFY_CA, plain server") << "VERIFY_CA" << plain << ca << noTls;
    QTest::newRow("VERIFY_IDENTITY, right name") << "VERIFY_IDENTITY" << kTlsServer << ca << "cifrada";
    QTest::newRow("VERIFY_IDENTITY, another name") << "VERIFY_IDENTITY" << kOtherName << ca << wrongName;
    QTest::newRow("VERIFY_IDENTITY, another authority") << "VERIFY_IDENTITY" << kTlsServer << other << wrongAuthority;
    QTest::newRow("VERIFY_IDENTITY, plain server") << "VERIFY_IDENTITY" << plain << ca << noTls;
    // Checking against no authority would check nothing.
    QTest::newRow("VERIFY_CA, no authority given") << "VERIFY_CA" << kTlsServer << QString() << noAuthority;
    QTest::newRow("VERIFY_IDENTITY, no authority given") << "VERIFY_IDENTITY" << kTlsServer << QString() << noAuthority;
}

void SecurityTest::modes()
{
    QFETCH(QString, mode);
    QFETCH(QString, host);
    QFETCH(QString, authority);
    QFETCH(QString, expected);

    startup::DatabaseSettings settings;
    settings.port = TestDb::port();
    settings.connectTimeoutSeconds = 3;
    settings.registerTls.mode = modeNamed(mode);
    if (!authority.isEmpty())
        settings.registerTls.caFile = certificate(authority).toStdString();
    mysql::Connection connection;
    try {
        connection.open(update::registerParams(host, settings));
    } catch (const mysql::Error &e) {
        const QString text = update::connectionErrorText(e, host);
        QVERIFY2(expected != QLatin1String("cifrada") && expected != QLatin1String("aberta"), qPrintable(text));
        QVERIFY2(text.contains(expected) && text.contains(host), qPrintable(text));
        QVERIFY2(!connection.isOpen(), "a refused server must leave no connection behind");
        return;
    }
    QVERIFY2(expected == QLatin1String("cifrada") || expected == QLatin1String("aberta"),
             qPrintable(QStringLiteral("connected where %1 was expected").arg(expected)));
    const QString cipher = serverSideCipher(connection);
    const QString told = update::encryptionText(connection);
    if (expected == QLatin1String("cifrada")) {
        QVERIFY2(!cipher.isEmpty(), "the server saw no encryption");
        QVERIFY2(told.startsWith(QLatin1String("TLSv1")) && told.endsWith(cipher), qPrintable(told));
    } else {
        QCOMPARE(cipher, QString());
        QCOMPARE(told, QStringLiteral("nenhuma"));
    }
}

// The certificate and key of the settings reach a server that asks for them.
void SecurityTest::clientCertificate()
{
    mysql::ConnectionParams params;
    params.host = kTlsServer.toStdString();
    params.port = unsigned(TestDb::port());
    params.user = kCertificateAccount.toStdString();
    params.password = TestDb::rootPassword().toStdString();
    params.database = "beleza";
    params.connectTimeoutSeconds = 3;
    params.tls.mode = mysql::TlsMode::VerifyIdentity;
    params.tls.caFile = certificate(QStringLiteral("ca.pem")).toStdString();

    mysql::Connection connection;
    QVERIFY_THROWS_EXCEPTION(mysql::Error, connection.open(params));
    params.tls.certFile = certificate(QStringLiteral("cliente-cert.pem")).toStdString();
    params.tls.keyFile = certificate(QStringLiteral("cliente-key.pem")).toStdString();
    connection.open(params);
    QVERIFY(!serverSideCipher(connection).isEmpty());

    // A key that is not there is named, before anything is sent.
    params.tls.keyFile = certificate(QStringLiteral("nenhuma-key.pem")).toStdString();
    try {
        connection.open(params);
        QFAIL("connected without the key");
    } catch (const mysql::Error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("nenhuma-key.pem")), e.what());
    }
}

// One set of keys serves both sides; a side's own keys take its place; names are taken from the
// folder of varelo.ini; a mode that is none of the five makes its side refuse, and says so.
void SecurityTest::settingsKeys()
{
    QTemporaryDir folder;
    writeFile(folder.filePath(QStringLiteral("varelo.ini")),
              "[database]\nssl_mode=verify_ca\nssl_ca=certs/ca.pem\nregister_ssl_mode=REQUIRED\n"
              "register_ssl_cert=/etc/varelo/cliente.pem\ncentral_ssl_mode=VERIFY-IDENTITY\n");
    const startup::LoadedSettings loaded = startup::loadSettings(folder.path());
    const QString ca = QDir(folder.path()).filePath(QStringLiteral("certs/ca.pem"));
    QCOMPARE(int(loaded.database.centralTls.mode), int(mysql::TlsMode::VerifyCa));
    QCOMPARE(QString::fromStdString(loaded.database.centralTls.caFile), ca);
    QCOMPARE(QString::fromStdString(loaded.database.centralTls.certFile), QString());
    QCOMPARE(int(loaded.database.registerTls.mode), int(mysql::TlsMode::Required));
    QCOMPARE(QString::fromStdString(loaded.database.registerTls.caFile), ca);
    QCOMPARE(QString::fromStdString(loaded.database.registerTls.certFile), QStringLiteral("/etc/varelo/cliente.pem"));
    QCOMPARE(loaded.problems,
             QStringList{QStringLiteral("central_ssl_mode: valor inválido (aceito: DISABLED, PREFERRED, REQUIRED, "
                                        "VERIFY_CA ou VERIFY_IDENTITY); nenhuma conexão a que ele se aplica será "
                                        "aberta")});
    // The side whose mode is unusable is refused rather than connected with a weaker one.
    QVERIFY(!loaded.database.centralTls.unusable.empty());
    QVERIFY(loaded.database.registerTls.unusable.empty());

    // Without keys, every connection prefers encryption, as the MySQL clients do.
    const startup::LoadedSettings none = startup::loadSettings(QDir::tempPath() + QStringLiteral("/nenhuma"));
    QCOMPARE(int(none.database.centralTls.mode), int(mysql::TlsMode::Preferred));
    QCOMPARE(int(none.database.registerTls.mode), int(mysql::TlsMode::Preferred));
}

// One run updates the encrypted register and refuses the plain one that the settings require
// to encrypt: the summary and the history tell how each connection travelled.
void SecurityTest::encryptedUpdate()
{
    TestDb::run(central(), QStringLiteral("INSERT INTO PDV (IP, Status, Numero) VALUES ('%1', 'A', 9)").arg(kTlsServer));
    const QString before = fingerprint(reg1());
    writeConfig(m_config.path(), "register_ssl_mode=VERIFY_IDENTITY\nregister_ssl_ca="
                                     + certificate(QStringLiteral("ca.pem")).toUtf8() + "\n");
    const Run run = varelo({QStringLiteral("update"), kTlsServer, reg1(), QStringLiteral("--config"), m_config.path()});
    QCOMPARE(run.exitCode, 1);

    QCOMPARE(TestDb::scalar(kTlsServer, QStringLiteral("SELECT COUNT(*) FROM cadprod")), QStringLiteral("60"));
    QCOMPARE(fingerprint(reg1()), before);
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\n%1 .* TLSv1\\.\\d +ok\n")
                                                     .arg(QRegularExpression::escape(kTlsServer)))),
             qPrintable(run.both()));
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\n%1 .* - +Não foi possível atualizar esse caixa: O "
                                                                "servidor %1 não oferece conexão criptografada")
                                                     .arg(QRegularExpression::escape(reg1())))),
             qPrintable(run.both()));
    // The refusal names the key that was written, not the shared one.
    QVERIFY2(run.out.contains(QStringLiteral("as configurações (register_ssl_mode) a exigem")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("Central %1: criptografia nenhuma\n").arg(central())), qPrintable(run.out));

    const QList<QStringList> history = TestDb::rows(
        central(), QStringLiteral("SELECT caixa, resultado, criptografia_caixa, criptografia_central FROM "
                                  "varelo_historico ORDER BY caixa"));
    QCOMPARE(history.size(), 2);
    QCOMPARE(history[0].mid(0, 2), (QStringList{reg1(), QStringLiteral("falha")}));
    QCOMPARE(history[0].mid(2), (QStringList{QString(), QString()}));
    QCOMPARE(history[1].mid(0, 2), (QStringList{kTlsServer, QStringLiteral("sucesso")}));
    QVERIFY2(history[1][2].startsWith(QLatin1String("TLSv1")), qPrintable(history[1].join(QLatin1Char('|'))));
    QCOMPARE(history[1][3], QStringLiteral("nenhuma"));
}

// The window's list over Qt's driver: opened encrypted where the mode asks for it, refused with
// the server named where the mode cannot be met.
void SecurityTest::windowCentral_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("refusal"); // "" when the list opens

    const QByteArray ca = "ssl_ca=" + certificate(QStringLiteral("ca.pem")).toUtf8() + "\n";
    const QByteArray other = "ssl_ca=" + certificate(QStringLiteral("outra-ca.pem")).toUtf8() + "\n";
    QTest::newRow("PREFERRED, encrypted server") << kTlsServer << QByteArray() << true << QString();
    QTest::newRow("PREFERRED, plain server") << central() << QByteArray() << false << QString();
    QTest::newRow("DISABLED") << kTlsServer << QByteArray("ssl_mode=DISABLED\n") << false << QString();
    QTest::newRow("REQUIRED") << kTlsServer << QByteArray("ssl_mode=REQUIRED\n") << true << QString();
    QTest::newRow("REQUIRED, plain server") << central() << QByteArray("ssl_mode=REQUIRED\n") << false
                                            << QStringLiteral("não oferece conexão criptografada");
    QTest::newRow("VERIFY_CA") << kTlsServer << "ssl_mode=VERIFY_CA\n" + ca << true << QString();
    QTest::newRow("VERIFY_CA, another authority") << kTlsServer << "ssl_mode=VERIFY_CA\n" + other << false
                                                  << QStringLiteral("não foi assinado pela autoridade");
    QTest::newRow("VERIFY_IDENTITY") << kTlsServer << "ssl_mode=VERIFY_IDENTITY\n" + ca << true << QString();
    QTest::newRow("VERIFY_IDENTITY, another name") << kOtherName << "ssl_mode=VERIFY_IDENTITY\n" + ca << false
                                                   << QStringLiteral("foi emitido para outro nome");
}

void SecurityTest::windowCentral()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, settings);
    QFETCH(bool, encrypted);
    QFETCH(QString, refusal);

    StartupFolder folder;
    folder.writeSysTxt(StartupFolder::Beside, host.toUtf8() + "\r\n");
    folder.writeSettings(StartupFolder::Beside, QStringLiteral("root"), settings);
    RecordingDialogs dialogs;
    window::MainWindow window(folder.folders(), &dialogs);
    QStringList told;
    for (const RecordingDialogs::Shown &shown : dialogs.shown())
        told << shown.text;
    QVERIFY2(window.isListOpen() == refusal.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
    if (!refusal.isEmpty()) {
        QCOMPARE(dialogs.shown().size(), 1);
        const QString text = dialogs.shown().first().text;
        QVERIFY2(text.startsWith(QLatin1String("Erro ao conectar ao banco de dados!")) && text.contains(host)
                     && text.contains(refusal),
                 qPrintable(text));
        return;
    }
    QCOMPARE(dialogs.shown().size(), 0);
    QVERIFY(window.registerGrid()->model()->rowCount() > 0);
    bool found = false;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isOpen() || db.hostName() != host)
            continue;
        found = true;
        QCOMPARE(startup::isEncrypted(db), encrypted);
    }
    QVERIFY(found);
}

// One full update and one check with the accounts of the grant files, against a history table
// that an older Varelo made: the account upgrades it.
void SecurityTest::leastPrivilege()
{
    TestDb::run(central(), QStringLiteral(
        "CREATE TABLE varelo_historico (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, caixa VARCHAR(255) NOT NULL,"
        " operacao VARCHAR(20) NOT NULL, inicio DATETIME(3) NOT NULL, fim DATETIME(3) NOT NULL,"
        " resultado VARCHAR(20) NOT NULL, mensagem TEXT NOT NULL, tabelas VARCHAR(255) NOT NULL,"
        " linhas VARCHAR(255) NOT NULL, total_linhas BIGINT NOT NULL, maquina VARCHAR(255) NOT NULL,"
        " usuario_so VARCHAR(255) NOT NULL, origem VARCHAR(20) NOT NULL, versao VARCHAR(20) NOT NULL,"
        " PRIMARY KEY (id), KEY idx_varelo_historico_caixa (caixa, id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;"
        " INSERT INTO varelo_historico VALUES (NULL, '127.0.0.9', 'atualizacao', NOW(), NOW(), 'sucesso', '',"
        " 'Produtos', '1', 1, 'antiga', 'loja', 'janela', '0.0.9');"));
    writeConfig(m_config.path(), accountSettings());

    const Run update = varelo({QStringLiteral("update"), reg1(), QStringLiteral("--tables"),
                               QStringLiteral("produtos,ncm,funcionarios,usuarios,formapgto"), QStringLiteral("--config"),
                               m_config.path()});
    QVERIFY2(update.exitCode == 0, qPrintable(update.both()));
    QVERIFY2(!update.err.contains(QLatin1String("histórico")), qPrintable(update.err));
    for (const QString table : {"cadprod", "u_cadmercosul", "cadfunc", "cadusuario", "cadperfil", "cadmoeda"})
        QVERIFY2(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt() > 0,
                 qPrintable(table));

    const Run check = varelo({QStringLiteral("check"), reg1(), QStringLiteral("--config"), m_config.path()});
    QVERIFY2(check.exitCode == 0, qPrintable(check.both()));

    QCOMPARE(TestDb::rows(central(), QStringLiteral("SELECT caixa, operacao, resultado, criptografia_caixa FROM "
                                                    "varelo_historico ORDER BY id")),
             (QList<QStringList>{{"127.0.0.9", "atualizacao", "sucesso", ""},
                                 {reg1(), "atualizacao", "sucesso", "nenhuma"},
                                 {reg1(), "verificacao", "igual", "nenhuma"}}));

    // The update of the changes alone needs no more than the full copy.
    TestDb::run(central(), QStringLiteral("UPDATE cadprod SET punit = 7.77 WHERE codprod = 5;"));
    const Run changes = varelo({QStringLiteral("update"), reg1(), QStringLiteral("--changes"), QStringLiteral("--config"),
                                m_config.path()});
    QVERIFY2(changes.exitCode == 0, qPrintable(changes.both()));
    QVERIFY2(!changes.both().contains(QLatin1String("por inteiro")), qPrintable(changes.both()));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT punit FROM cadprod WHERE codprod = 5")).toDouble(), 7.77);
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM cadprod")),
             TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM cadprod WHERE revenda = 'S'")));
}

// Each grant that the files give, taken away: the update stops before it changes the register,
// naming the privilege, the table and the statement.
void SecurityTest::missingGrant_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("revoke");
    QTest::addColumn<QString>("tables");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("DELETE on the register")
        << reg1() << "REVOKE DELETE ON beleza.cadfunc FROM 'varelo'@'%'" << "funcionarios"
        << QStringList{"sem permissão de DELETE na tabela cadfunc", "GRANT DELETE ON beleza.cadfunc",
                       "\"delete from `cadfunc`\""};
    QTest::newRow("INSERT on the register")
        << reg1() << "REVOKE INSERT ON beleza.cadmoeda FROM 'varelo'@'%'" << "formapgto"
        << QStringList{"sem permissão de INSERT na tabela cadmoeda", "GRANT INSERT ON beleza.cadmoeda",
                       "\"insert into"};
    QTest::newRow("REFERENCES on the register database")
        << reg1() << "REVOKE REFERENCES ON beleza.* FROM 'varelo'@'%'" << "produtos"
        << QStringList{"GRANT REFERENCES ON beleza.* para a conta varelo@%"};
    QTest::newRow("SELECT at the central")
        << central() << "REVOKE SELECT ON beleza.cadperfil FROM 'varelo'@'%'" << "usuarios"
        << QStringList{"banco de dados central", "sem permissão de SELECT na tabela cadperfil",
                       "GRANT SELECT ON beleza.cadperfil"};
    // The server names the table alone when it refuses a column: the GRANT still names the
    // database.
    QTest::newRow("SELECT on u_cadmercosul at the central")
        << central() << "REVOKE SELECT ON beleza.u_cadmercosul FROM 'varelo'@'%'" << "ncm"
        << QStringList{"banco de dados central", "sem permissão de SELECT na tabela u_cadmercosul",
                       "GRANT SELECT ON beleza.u_cadmercosul"};
    QTest::newRow("ALTER at the central, the NCM key column not there yet")
        << central() << "REVOKE ALTER ON beleza.u_cadmercosul FROM 'varelo'@'%'" << "ncm"
        << QStringList{"banco de dados central", "sem permissão de ALTER na tabela u_cadmercosul",
                       "GRANT ALTER ON beleza.u_cadmercosul", "\" ALTER TABLE u_cadmercosul"};
}

void SecurityTest::missingGrant()
{
    QFETCH(QString, host);
    QFETCH(QString, revoke);
    QFETCH(QString, tables);
    QFETCH(QStringList, words);

    TestDb::run(reg1(), QStringLiteral("INSERT INTO cadfunc (codfunc, nome) VALUES (77, 'FICA');"
                                       "INSERT INTO cadmoeda (codmoeda, moeda) VALUES (7, 'FICA');"));
    TestDb::run(host, revoke);
    const QString before = fingerprint(reg1());
    writeConfig(m_config.path(), accountSettings());
    const Run run = varelo({QStringLiteral("update"), reg1(), QStringLiteral("--tables"), tables,
                            QStringLiteral("--config"), m_config.path()});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(fingerprint(reg1()), before);
    const QString line = summaryLine(run.out, reg1());
    QVERIFY2(line.contains(reg1()), qPrintable(run.both()));
    for (const QString &word : words)
        QVERIFY2(line.contains(word), qPrintable(word + QStringLiteral(" missing from\n") + run.both()));
}

// A varelo.ini with a password that other accounts can read or change gets one warning naming
// the file and the fix; the run goes on. One without a password, or only its owner's, none.
void SecurityTest::readableSettings_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<bool>("warned");

    const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("others read") << (owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther)) << true << true;
    QTest::newRow("group reads") << (owner | int(QFileDevice::ReadGroup)) << true << true;
    QTest::newRow("others write") << (owner | int(QFileDevice::WriteOther)) << true << true;
    QTest::newRow("owner only") << owner << true << false;
    QTest::newRow("no password") << (owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther)) << false << false;
}

void SecurityTest::readableSettings()
{
    QFETCH(int, permissions);
    QFETCH(bool, withPassword);
    QFETCH(bool, warned);

    writeConfig(m_config.path(), withPassword ? "password=" + TestDb::rootPassword().toUtf8() + "\n" : QByteArray());
    const QString ini = QDir(m_config.path()).filePath(QStringLiteral("varelo.ini"));
    QVERIFY(QFile::setPermissions(ini, QFileDevice::Permissions(permissions)));
    const Run run = varelo({QStringLiteral("list"), QStringLiteral("--config"), m_config.path()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.both()));
    QVERIFY2(run.out.contains(reg1()), qPrintable(run.both()));
    QVERIFY2(!run.err.contains(TestDb::rootPassword()), "the password reached the terminal");
    if (!warned) {
        QCOMPARE(run.err, QString());
        return;
    }
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.errUndated().startsWith(QStringLiteral("varelo: aviso: %1 guarda uma senha").arg(ini))
                 && run.err.contains(QStringLiteral("chmod 600 '%1'").arg(ini)),
             qPrintable(run.err));
}

void SecurityTest::readableSettingsInWindow()
{
    StartupFolder folder;
    folder.installCentral();
    const QString ini = folder.path(StartupFolder::Beside, QStringLiteral("varelo.ini"));
    folder.writeSettings(StartupFolder::Beside, QStringLiteral("root"),
                         "password=" + TestDb::rootPassword().toUtf8() + "\n");
    QVERIFY(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    RecordingDialogs dialogs;
    window::MainWindow window(folder.folders(), &dialogs);
    QVERIFY(window.isListOpen());
    QCOMPARE(dialogs.shown().size(), 1);
    const RecordingDialogs::Shown shown = dialogs.shown().first();
    QCOMPARE(shown.kind, QStringLiteral("warning"));
    QVERIFY2(shown.text.contains(ini) && shown.text.contains(QStringLiteral("chmod 600")) && !shown.text.contains(TestDb::rootPassword()),
             qPrintable(shown.text));
}

// The key of the client certificate gets the same warning as a varelo.ini with a password.
void SecurityTest::readableKey()
{
    const QString key = QDir(m_config.path()).filePath(QStringLiteral("cliente-key.pem"));
    QFile::remove(key);
    QVERIFY(QFile::copy(certificate(QStringLiteral("cliente-key.pem")), key));
    writeConfig(m_config.path(), "ssl_cert=" + certificate(QStringLiteral("cliente-cert.pem")).toUtf8()
                                     + "\nssl_key=cliente-key.pem\n");
    for (const bool open : {true, false}) {
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(key, open ? owner | QFileDevice::ReadGroup | QFileDevice::ReadOther : owner));
        const Run run = varelo({QStringLiteral("list"), QStringLiteral("--config"), m_config.path()});
        QVERIFY2(run.exitCode == 0 && run.out.contains(reg1()), qPrintable(run.both()));
        if (!open) {
            QCOMPARE(run.err, QString());
            continue;
        }
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(run.errUndated().startsWith(QStringLiteral("varelo: aviso: %1 guarda a chave privada").arg(key))
                     && run.err.contains(QStringLiteral("(permissões 644)"))
                     && run.err.contains(QStringLiteral("chmod 600 '%1'").arg(key)),
                 qPrintable(run.err));
    }
}

// A server in the middle of the network that offers no encryption (or offers it and cannot keep
// the offer) and asks for the password in clear text once a login arrives: in every mode, on
// every side, the passwords never reach it; where the mode requires encryption, not even a
// login does.
void SecurityTest::lyingServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("side");
    QTest::addColumn<bool>("offersTls");

    for (const char *mode : {"DISABLED", "PREFERRED", "REQUIRED", "VERIFY_CA", "VERIFY_IDENTITY"})
        for (const bool offersTls : {false, true})
            for (const char *side : {"register", "window's central", "command line's central"})
                QTest::addRow("%s, %s, %s", mode, side, offersTls ? "offers TLS" : "no TLS")
                    << QString::fromLatin1(mode) << QString::fromLatin1(side) << offersTls;
}

void SecurityTest::lyingServer()
{
    QFETCH(QString, mode);
    QFETCH(QString, side);
    QFETCH(bool, offersTls);

    ScriptedServer server(kLiar, kLiarPort, offersTls);
    QVERIFY2(server.isListening(), "the scripted server could not listen");
    const QByteArray ini = "[database]\nport=" + QByteArray::number(kLiarPort) + "\nconnect_timeout=3\nuser="
        + kLiarUser + "\npassword=" + kLiarPassword + "\nfallback_password=" + kLiarFallback + "\nssl_mode="
        + mode.toLatin1() + "\nssl_ca=" + certificate(QStringLiteral("ca.pem")).toUtf8() + "\n";

    QString told;
    if (side == QLatin1String("register")) {
        QTemporaryDir folder;
        writeFile(QDir(folder.path()).filePath(QStringLiteral("varelo.ini")), ini);
        update::UpdateRequest request;
        request.address = kLiar;
        request.settings = startup::loadSettings(folder.path()).database;
        request.central = {central(), QString::fromLatin1(kLiarPassword)};
        QuietEvents events;
        update::UpdateRunner runner(events, [](update::Table) { return true; });
        const update::UpdateReport report = runner.run(request);
        QCOMPARE(int(report.outcome), int(update::UpdateOutcome::ConnectionFailed));
        told = report.error;
    } else if (side == QLatin1String("window's central")) {
        StartupFolder folder;
        folder.writeSysTxt(StartupFolder::Beside, kLiar.toUtf8() + "\r\n");
        folder.writeFile(StartupFolder::Beside, QStringLiteral("varelo.ini"), ini);
        RecordingDialogs dialogs;
        window::MainWindow window(folder.folders(), &dialogs);
        QVERIFY(!window.isListOpen());
        for (const RecordingDialogs::Shown &shown : dialogs.shown())
            told += shown.text + QLatin1Char('\n');
    } else {
        QTemporaryDir folder;
        writeFile(QDir(folder.path()).filePath(QStringLiteral("sys.txt")), kLiar.toUtf8() + "\r\n");
        writeFile(QDir(folder.path()).filePath(QStringLiteral("varelo.ini")), ini);
        const Run run = varelo({QStringLiteral("list"), QStringLiteral("--config"), folder.path()});
        QCOMPARE(run.exitCode, 1);
        told = run.both();
    }

    const QList<QByteArray> received = server.received();
    QVERIFY2(!received.isEmpty(), "Varelo never reached the scripted server");
    for (const QByteArray &bytes : received) {
        QVERIFY2(!bytes.contains(kLiarPassword) && !bytes.contains(kLiarFallback),
                 "a password reached a server that was not proven");
        if (requiresEncryption(mode))
            QVERIFY2(!bytes.contains(kLiarUser), "a login reached a server that offers no encryption");
    }
    // Named as what it is: no encryption where the mode requires it; otherwise the demand for the
    // password in clear text, or the encryption that failed.
    QString words;
    if (requiresEncryption(mode))
        words = offersTls ? QStringLiteral("criptografada") : QStringLiteral("não oferece conexão criptografada");
    else if (mode == QLatin1String("DISABLED") || !offersTls)
        words = QStringLiteral("pediu a senha por um método que a enviaria sem proteção");
    else
        words = QStringLiteral("A conexão criptografada com o servidor %1 falhou").arg(kLiar);
    // The window's central says only that it failed where no check came before the driver.
    if (side == QLatin1String("window's central") && mode == QLatin1String("DISABLED"))
        words = QStringLiteral("Erro ao conectar ao banco de dados!");
    QVERIFY2(told.contains(words), qPrintable(words + QStringLiteral(" missing from\n") + told));
    QVERIFY2(!told.contains(QLatin1String(kLiarPassword)) && !told.contains(QLatin1String(kLiarFallback)),
             qPrintable(told));
}

// PREFERRED against a server that offers TLS, with client files it cannot use: refused with the
// encryption named, or encrypted as the server itself sees it, never plain text.
void SecurityTest::preferredWithUnusableFiles_data()
{
    QTest::addColumn<QString>("cert"); // a file of the run's certificates, or "<text>"
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("side");

    const struct { const char *name; const char *cert; const char *key; } cases[] = {
        {"a client certificate of another authority", "outra-ca.pem", "outra-ca-key.pem"},
        {"a certificate with another one's key", "cliente-cert.pem", "cifrado-key.pem"},
        {"a certificate that is no PEM", "<text>", "cliente-key.pem"},
        {"a key that is no PEM", "cliente-cert.pem", "<text>"},
    };
    for (const auto &c : cases)
        for (const char *side : {"register", "window's central"})
            QTest::addRow("%s, %s", c.name, side) << QString::fromLatin1(c.cert) << QString::fromLatin1(c.key)
                                                 << QString::fromLatin1(side);
}

void SecurityTest::preferredWithUnusableFiles()
{
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QString, side);

    QTemporaryDir folder;
    const QString text = QDir(folder.path()).filePath(QStringLiteral("texto.pem"));
    writeFile(text, "isto não é um certificado\n");
    const auto file = [&](const QString &name) { return name == QLatin1String("<text>") ? text : certificate(name); };

    if (side == QLatin1String("register")) {
        startup::DatabaseSettings settings;
        settings.port = TestDb::port();
        settings.connectTimeoutSeconds = 3;
        settings.registerTls.mode = mysql::TlsMode::Preferred;
        settings.registerTls.certFile = file(cert).toStdString();
        settings.registerTls.keyFile = file(key).toStdString();
        mysql::Connection connection;
        try {
            connection.open(update::registerParams(kTlsServer, settings));
        } catch (const mysql::Error &e) {
            const QString told = update::connectionErrorText(e, kTlsServer);
            QVERIFY2(e.code() == mysql::kTlsConnectionError, e.what());
            QVERIFY2(told.contains(QStringLiteral("criptografada")) && !told.contains(QStringLiteral("Acesso negado")),
                     qPrintable(told));
            return;
        }
        QVERIFY2(!serverSideCipher(connection).isEmpty(), "connected in plain text to a server that offers TLS");
        return;
    }

    StartupFolder startup;
    startup.writeSysTxt(StartupFolder::Beside, kTlsServer.toUtf8() + "\r\n");
    startup.writeSettings(StartupFolder::Beside, QStringLiteral("root"),
                          "ssl_cert=" + file(cert).toUtf8() + "\nssl_key=" + file(key).toUtf8() + "\n");
    RecordingDialogs dialogs;
    window::MainWindow window(startup.folders(), &dialogs);
    if (!window.isListOpen()) {
        QCOMPARE(dialogs.shown().size(), 1);
        const QString told = dialogs.shown().first().text;
        QVERIFY2(told.contains(QStringLiteral("criptografada")) && !told.contains(QStringLiteral("Acesso negado")),
                 qPrintable(told));
        return;
    }
    bool found = false;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isOpen() || db.hostName() != kTlsServer)
            continue;
        found = true;
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("select variable_value from information_schema.session_status where "
                                          "variable_name = 'Ssl_cipher'")) && query.next());
        QVERIFY2(!query.value(0).toString().isEmpty(), "the list opened in plain text on a server that offers TLS");
    }
    QVERIFY(found);
}

// The nightly account: after the first NCM copy with the grants of grants-central.sql,
// grants-central-nightly.sql leaves the UPDATE of the key column alone, and the NCM copy goes on.
void SecurityTest::nightlyAccount()
{
    writeConfig(m_config.path(), accountSettings());
    const QStringList update = {QStringLiteral("update"), reg1(), QStringLiteral("--tables"), QStringLiteral("ncm"),
                                QStringLiteral("--config"), m_config.path()};
    const Run first = varelo(update);
    QVERIFY2(first.exitCode == 0, qPrintable(first.both()));

    QVERIFY(TestDb::runFile(central(), QStringLiteral("sql/grants-central-nightly.sql")));
    QString grants;
    for (const QStringList &row : TestDb::rows(central(), QStringLiteral("SHOW GRANTS FOR 'varelo'@'%'")))
        grants += row.join(QLatin1Char(' ')) + QLatin1Char('\n');
    QCOMPARE(grants.split(QLatin1Char('\n')).filter(QStringLiteral("u_cadmercosul")),
             QStringList{QStringLiteral("GRANT SELECT, UPDATE (`CodNCMInt`) ON `beleza`.`u_cadmercosul` TO `varelo`@`%`")});

    TestDb::run(central(), QStringLiteral("INSERT INTO u_cadmercosul (CodNCM, NomeNCM, CEST) VALUES "
                                          "('99887766', 'NOVA DA NOITE', '');"));
    const Run nightly = varelo(update);
    QVERIFY2(nightly.exitCode == 0, qPrintable(nightly.both()));
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT NomeNCM FROM u_cadmercosul WHERE CodNCM = '99887766'")),
             QStringLiteral("NOVA DA NOITE"));
    // Every row, the new one with its key refreshed by the account's UPDATE.
    QCOMPARE(TestDb::scalar(reg1(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")),
             TestDb::scalar(central(), QStringLiteral("SELECT COUNT(*) FROM u_cadmercosul")));
    QCOMPARE(TestDb::scalar(central(), QStringLiteral("SELECT CodNCMInt FROM u_cadmercosul WHERE CodNCM = '99887766'")),
             QStringLiteral("99887766"));
}

// A core file of the program would hold its passwords: the program asks for none, even where
// the account that runs it would allow one.
void SecurityTest::noCoreDump()
{
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_CORE, &limit) == 0);
    if (limit.rlim_max == 0)
        QSKIP("this account may not write core files at all");
    const rlimit before = limit;
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(setrlimit(RLIMIT_CORE, &limit) == 0);

    QTemporaryDir folder;
    QProcess program;
    program.setWorkingDirectory(folder.path());
    program.setProgram(QStringLiteral(VARELO_BINARY_DIR "/varelo"));
    program.start();
    const bool started = program.waitForStarted(30000);
    setrlimit(RLIMIT_CORE, &before);
    QVERIFY(started);
    // The window, with no sys.txt to read, waits for its operator.
    QByteArray limits;
    for (int i = 0; i < 100 && !limits.contains("Max core file size"); ++i) {
        QTest::qWait(100);
        QFile file(QStringLiteral("/proc/%1/limits").arg(program.processId()));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray all = file.readAll();
            const QList<QByteArray> lines = all.split('\n');
            for (const QByteArray &line : lines)
                if (line.startsWith("Max core file size") && line.simplified().startsWith("Max core file size 0 0"))
                    limits = line;
        }
    }
    QVERIFY2(!limits.isEmpty(), "the program kept its permission to write a core file");
    ::kill(pid_t(program.processId()), SIGABRT);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("core*")}, QDir::Files), QStringList());
}

QTEST_MAIN(SecurityTest)
#include "tst_security.moc"
