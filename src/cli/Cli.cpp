#include "cli/Cli.h"

#include "cli/Arguments.h"
#include "cli/Configuration.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Progress.h"

#include "mysql/Connection.h"
#include "startup/CentralLogin.h"
#include "startup/ProgramFormat.h"
#include "update/ConnectionMessages.h"
#include "update/Connections.h"
#include "update/History.h"
#include "update/UpdateRunner.h"
#include "update/Utf8.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cli {

using namespace startup;

namespace {

// The command line's connection to the central, by the central login's rule: the settings'
// password, then the fallback password, without a word about the first failure. Returns the
// password that worked; error gets the last failure's text otherwise.
std::optional<QString> connectCentral(mysql::Connection &central, const Configuration &config, QString &error)
{
    bool refused = false;
    return firstAcceptedPassword(config.database, [&](const QString &password) {
        // Another password cannot make the server's encryption or its demands right.
        if (refused)
            return false;
        try {
            central.close();
            update::openCentral(central, {config.centralHost, password}, config.database);
            return true;
        } catch (const mysql::Error &e) {
            error = update::connectionErrorText(e, config.centralHost);
            refused = e.code() == mysql::kTlsConnectionError || e.code() == mysql::kAuthenticationNotAllowed;
            return false;
        }
    });
}

QList<PdvRow> readRegisters(mysql::Connection &central)
{
    // The window's list shows the rows of PDV in the order the server gives them; so does this.
    mysql::Result result = central.query("select IP, Numero, Computador, Status from PDV");
    QList<PdvRow> rows;
    auto text = [&result](std::size_t column) {
        const std::string_view value = result.value(column);
        return QString::fromUtf8(value.data(), qsizetype(value.size()));
    };
    while (result.next())
        rows << PdvRow{text(0), text(1), text(2), text(3)};
    return rows;
}

int listCommand(const QList<PdvRow> &registers, bool json)
{
    if (json) {
        writeJson(listJson(registers));
        return 0;
    }
    QList<QStringList> rows;
    for (const PdvRow &row : registers)
        rows << QStringList{row.address, row.number, row.computer, row.status};
    write(stdout, formatTable({QStringLiteral("IP"), QStringLiteral("NUMERO"), QStringLiteral("COMPUTADOR"),
                               QStringLiteral("STATUS")},
                              rows));
    if (registers.isEmpty())
        fail(QStringLiteral("a tabela PDV não tem caixas"));
    return 0;
}

// Set by Ctrl+C (or a schedule's stop): running copies roll back at their next page, and
// registers not yet started are left alone.
std::atomic_bool g_interrupted{false};
static_assert(std::atomic_bool::is_always_lock_free);

extern "C" void onInterrupt(int signal)
{
    g_interrupted.store(true);
    // A second Ctrl+C ends the program at once (the register's server rolls back what it had
    // not committed). A stop request may come twice, to the process and to its group, so it
    // keeps the orderly way.
    if (signal == SIGINT)
        std::signal(SIGINT, SIG_DFL);
}

class InterruptGuard
{
public:
    InterruptGuard()
    {
        g_interrupted.store(false);
        m_previousInt = std::signal(SIGINT, onInterrupt);
        m_previousTerm = std::signal(SIGTERM, onInterrupt);
    }
    ~InterruptGuard()
    {
        std::signal(SIGINT, m_previousInt);
        std::signal(SIGTERM, m_previousTerm);
    }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    void (*m_previousInt)(int);
    void (*m_previousTerm)(int);
};

RegisterResult resultOf(const QString &address, const update::UpdateReport &report, double seconds)
{
    RegisterResult result;
    result.address = address;
    result.rows = report.rows;
    result.seconds = seconds;
    result.encryption = report.registerEncryption;
    for (qsizetype d = 0; d < report.tables.size(); ++d) {
        result.tables << update::commandWord(report.tables[d]);
        result.tableRows << report.tableRows.value(d);
        result.tableWritten << report.tableWritten.value(d);
    }
    result.ok = report.outcome == update::UpdateOutcome::Succeeded;
    result.interrupted = report.outcome == update::UpdateOutcome::Interrupted;
    if (result.ok) {
        result.result = update::commandLineWord(update::RegisterOutcome::Succeeded);
        return result;
    }
    QString error = report.error;
    if (report.outcome == update::UpdateOutcome::ConnectionFailed)
        error = update::notUpdatedText(error);
    // The summary's first column already names the register.
    else if (report.outcome == update::UpdateOutcome::CopyFailed)
        error = report.failure.text();
    result.result = oneLine(error);
    return result;
}

// The protocol alone ("TLSv1.3"), "nenhuma" or "-" (no connection): one word for a column.
QString encryptionWord(const QString &encryption)
{
    return encryption.isEmpty() ? QStringLiteral("-") : encryption.section(QLatin1Char(' '), 0, 0);
}

// changes: a column for the rows written beside the rows each register's tables hold.
QString summaryTable(const std::vector<RegisterResult> &results, const QString &centralHost,
                     const QString &centralEncryption, bool changes)
{
    QList<QStringList> rows;
    for (const RegisterResult &r : results) {
        qint64 written = 0;
        for (qint64 n : r.tableWritten)
            written += n;
        QStringList row{r.address.isEmpty() ? QStringLiteral("(vazio)") : oneLine(r.address),
                        r.tables.isEmpty() ? QStringLiteral("-") : r.tables.join(QLatin1Char(',')),
                        QString::number(r.rows)};
        if (changes)
            row << QString::number(written);
        row << startup::secondsText(r.seconds) << encryptionWord(r.encryption) << r.result;
        rows << row;
    }
    QStringList headers{QStringLiteral("CAIXA"), QStringLiteral("TABELAS"), QStringLiteral("LINHAS")};
    if (changes)
        headers << QStringLiteral("GRAVADAS");
    headers << QStringLiteral("SEGUNDOS") << QStringLiteral("CRIPTOGRAFIA") << QStringLiteral("RESULTADO");
    return formatTable(headers, rows, changes ? QList<int>{2, 3, 4} : QList<int>{2, 3})
        + centralEncryptionLine(centralHost, centralEncryption);
}

int updateCommand(const Arguments &arguments, const Configuration &config, const QString &centralPassword,
                  const QList<PdvRow> &registers)
{
    // Only rows of PDV are updated, as in the window; the address used is the row's own text.
    QStringList addresses;
    QList<bool> known;
    chooseRegisters(arguments.all, arguments.statuses, arguments.addresses, registers, addresses, known);
    if (addresses.isEmpty()) {
        fail(QStringLiteral("a tabela PDV não tem caixas: nada a atualizar"));
        if (arguments.json)
            writeJson(updateJson({}));
        return 0;
    }

    const int count = int(addresses.size());
    std::vector<RegisterResult> results;
    results.resize(std::size_t(count));
    ProgressReporter reporter(stderr, stderrIsLiveTerminal(), addresses);
    for (int i = 0; i < count; ++i) {
        if (known[i])
            continue;
        RegisterResult &refused = results[std::size_t(i)];
        refused.address = addresses[i];
        refused.result = QStringLiteral("recusado: não é um caixa da tabela PDV");
        reporter.note(i, QStringLiteral("recusado: não é um caixa da tabela PDV; nada foi feito nele"));
    }

    update::UpdateRequest base;
    base.quick = arguments.quick;
    base.engine.changes = arguments.changes;
    base.settings = config.database;
    base.central = {config.centralHost, centralPassword};

    InterruptGuard interrupts;
    // Every register takes part in one update, so each central table is read once for all of
    // them; --jobs (or varelo.ini's jobs) bounds how many write at the same moment.
    std::vector<std::unique_ptr<RegisterChannel>> channels;
    std::vector<update::FleetMember> members;
    std::vector<int> memberIndex;
    members.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        if (!known[i])
            continue;
        channels.push_back(std::make_unique<RegisterChannel>(reporter, i, addresses[i], arguments.quick));
        update::FleetMember member;
        member.request = base;
        member.request.address = addresses[i];
        member.events = channels.back().get();
        member.cancel = &g_interrupted;
        member.isSelected = [&arguments](update::Table table) { return arguments.tables.contains(table); };
        members.push_back(std::move(member));
        memberIndex.push_back(i);
        reporter.registerStarted(i);
    }
    std::vector<update::FleetMember *> pointers;
    for (update::FleetMember &member : members)
        pointers.push_back(&member);

    QElapsedTimer time;
    time.start();
    // The progress is redrawn every 100 ms; the end of the work is taken at once, not at the
    // next redraw (which would add up to 100 ms to every update).
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread worker([&] {
        update::runFleet(pointers, arguments.jobs > 0 ? arguments.jobs : config.database.jobs);
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    for (bool finished = false; !finished;) {
        {
            std::unique_lock lock(doneMutex);
            finished = doneChanged.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
        }
        reporter.refresh();
    }
    worker.join();
    const double seconds = double(time.elapsed()) / 1000.0;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const int i = memberIndex[k];
        RegisterResult &result = results[std::size_t(i)];
        // Each register's own time: one that could not be reached ends long before the others.
        const update::FleetMember &member = members[k];
        const double own = member.started.isValid() && member.finished.isValid()
            ? double(member.started.msecsTo(member.finished)) / 1000.0
            : seconds;
        result = resultOf(addresses[i], member.report, own);
        reporter.registerFinished(i, result);
    }
    reporter.finish();

    QString centralEncryption;
    for (const update::FleetMember &member : members)
        if (!member.report.centralEncryption.isEmpty())
            centralEncryption = member.report.centralEncryption;
    if (arguments.json)
        writeJson(updateJson(results, centralEncryption));
    else
        write(stdout, summaryTable(results, config.centralHost, centralEncryption, arguments.changes));
    for (const RegisterResult &result : results)
        if (!result.ok)
            return 1;
    return 0;
}

} // namespace

int runCli(const QStringList &arguments, const QString &executableFolder)
{
    markRunStart();
    Arguments parsed;
    try {
        parsed = parseArguments(arguments);
    } catch (const UsageError &e) {
        write(stderr, QStringLiteral("varelo: %1\nUse \"varelo --help\" para ver os comandos e as opções.\n").arg(e.text()));
        return 2;
    }
    if (parsed.command == Command::Help) {
        write(stdout, helpText());
        return 0;
    }
    if (parsed.command == Command::Version) {
        write(stdout, QStringLiteral("varelo %1\n").arg(QLatin1String(VARELO_VERSION)));
        return 0;
    }

    Configuration config;
    try {
        config = loadConfiguration(parsed.configFolder, executableFolder);
    } catch (const ConfigurationError &e) {
        return fatal(parsed, e.text());
    }
    for (const QString &problem : config.problems)
        fail(QStringLiteral("varelo.ini: ") + problem);
    // It informs; the run goes on.
    for (const QString &warning : config.exposure.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        fail(QStringLiteral("aviso: ") + warning);

    QList<PdvRow> registers;
    QString centralPassword;
    {
        mysql::Connection central;
        QString error;
        const std::optional<QString> password = connectCentral(central, config, error);
        if (!password)
            return fatal(parsed,
                         QStringLiteral("não foi possível conectar ao banco de dados central %1 (porta %2, usuário %3): %4")
                             .arg(config.centralHost)
                             .arg(config.database.port)
                             .arg(config.database.user, error));
        centralPassword = *password;
        try {
            registers = readRegisters(central);
        } catch (const mysql::Error &e) {
            return fatal(parsed, QStringLiteral("não foi possível ler a tabela PDV do banco de dados central %1: %2")
                                     .arg(config.centralHost, update::fromStd(e.what())));
        }
    }

    // A night's job whose filter matches no register would otherwise end "ok" having done
    // nothing, night after night.
    if (parsed.all && !parsed.statuses.isEmpty() && !registers.isEmpty()
        && selectByStatus(registers, parsed.statuses).isEmpty())
        return fatal(parsed, QStringLiteral("--status %1: nenhum caixa da tabela PDV tem esse Status (os valores de "
                                            "Status na tabela são: %2)")
                                 .arg(parsed.statuses.join(QLatin1Char(',')), statusValues(registers).join(QStringLiteral(", "))));

    int code = 0;
    if (parsed.command == Command::List)
        code = listCommand(registers, parsed.json);
    else if (parsed.command == Command::Status)
        code = statusCommand(parsed, config, centralPassword, registers);
    else if (parsed.command == Command::Check)
        code = checkCommand(parsed, config, centralPassword, registers);
    else
        code = updateCommand(parsed, config, centralPassword, registers);
    // A summary that did not reach its reader is a failure, not a silent loss.
    if (standardOutputFailed()) {
        fail(QStringLiteral("não foi possível escrever na saída padrão: %1").arg(standardOutputError()));
        return 1;
    }
    return code;
}

int runCommandLine(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Varelo"));
    update::setHistoryOrigin(QStringLiteral("linha de comando"));
#ifdef SIGPIPE
    // A reader that goes away (a closed pipe) must make the write fail, not end the program
    // before it can say so and leave its exit code.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return runCli(QCoreApplication::arguments().mid(1), QCoreApplication::applicationDirPath());
}

} // namespace cli
