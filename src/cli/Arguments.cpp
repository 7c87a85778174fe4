/*
 * Turns the words after the program's name into an Arguments value and throws UsageError for any
 * combination that cannot run. parseArguments walks the list once. It separates options from
 * positional words and takes each option's value either inline after "=" or from the next word.
 * Each value goes to a small parser for tables, statuses, durations or job counts. After the loop,
 * the first positional word picks the command and that command's rules are checked: check and
 * status go through checkOrStatusArguments, list refuses every update option, and update needs
 * addresses or --all but not both.
 */
#include "cli/Arguments.h"

#include "startup/ConfigFile.h"

#include <QRegularExpression>
#include <QSet>

#include <array>
#include <tuple>

namespace cli {

using namespace startup;

namespace {

// Each comma-separated piece is trimmed and must be a word that update::tableFromWord knows. An
// empty piece throws, so a trailing comma as in "produtos," is refused rather than ignored.
QList<update::Table> parseTables(const QString &value)
{
    // A set, so naming the same table twice still copies it once.
    QSet<update::Table> chosen;
    for (const QString &piece : value.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (name.isEmpty())
            throw UsageError(QStringLiteral("--tables \"%1\": nome de tabela vazio na lista").arg(value));
        const std::optional<update::Table> table = update::tableFromWord(name);
        if (!table)
            throw UsageError(QStringLiteral("--tables: tabela desconhecida \"%1\" (as tabelas são: %2)")
                                 .arg(name, update::commandWords()));
        chosen.insert(*table);
    }
    // The copies always run in the window's order, whatever order they were named in.
    QList<update::Table> ordered;
    // Walking kAllTables instead of the typed list is what makes the result follow kAllTables'
    // order.
    for (update::Table table : update::kAllTables)
        if (chosen.contains(table))
            ordered << table;
    return ordered;
}

// Keeps the typed order and drops exact repeats after trimming, so "A, A,B" gives ["A","B"]; the
// comparison is case-sensitive, so "a" and "A" both stay.
QStringList parseStatuses(const QString &value)
{
    QStringList statuses;
    for (const QString &piece : value.split(QLatin1Char(','))) {
        const QString status = piece.trimmed();
        if (status.isEmpty())
            throw UsageError(QStringLiteral("--status \"%1\": valor vazio na lista").arg(value));
        if (!statuses.contains(status))
            statuses << status;
    }
    return statuses;
}

// check takes registers like update; status takes addresses or none (every register).
Arguments checkOrStatusArguments(Arguments parsed, const QStringList &positional, bool jobsGiven)
{
    // One function serves both commands; verb only names the command in the error texts.
    const bool check = parsed.command == Command::Check;
    const QString verb = check ? QStringLiteral("check") : QStringLiteral("status");
    // --quick, --changes and --jobs are refused for both commands. jobsGiven is passed in because
    // parsed.jobs keeps 0 both when the option is absent and before it is parsed.
    if (parsed.quick)
        throw UsageError(QStringLiteral("a opção --quick só vale para update"));
    if (parsed.changes)
        throw UsageError(QStringLiteral("a opção --changes só vale para update"));
    if (jobsGiven)
        throw UsageError(QStringLiteral("a opção --jobs só vale para update"));
    // status takes neither --all nor --tables; without addresses it already covers every register.
    if (!check && (parsed.all || parsed.tablesGiven))
        throw UsageError(QStringLiteral("status mostra todos os caixas, ou os endereços dados: não aceita %1")
                             .arg(parsed.all ? QStringLiteral("--all") : QStringLiteral("--tables")));
    // check without --tables compares every table in kAllTables, replacing the Arguments default
    // of produtos alone; update keeps that default.
    if (check && !parsed.tablesGiven)
        parsed.tables = QList<update::Table>(update::kAllTables.begin(), update::kAllTables.end());
    // Addresses and --all exclude each other for both commands; only check needs one of them.
    if (parsed.all && !positional.isEmpty())
        throw UsageError(QStringLiteral("%1: informe endereços ou --all, não os dois").arg(verb));
    if (check && !parsed.all && positional.isEmpty())
        throw UsageError(QStringLiteral("check: informe o endereço de pelo menos um caixa, ou --all"));
    // A whitespace-only address is refused. Repeats are dropped, keeping the first, and each
    // address is stored untrimmed, exactly as typed.
    for (const QString &address : positional) {
        if (address.trimmed().isEmpty())
            throw UsageError(QStringLiteral("%1: endereço vazio").arg(verb));
        if (!parsed.addresses.contains(address))
            parsed.addresses << address;
    }
    return parsed;
}

// "24h", "90m", "2d", "3600s" or plain seconds.
qint64 parseDuration(const QString &value)
{
    // Accepts 1 to 9 digits and an optional unit letter in any case, with optional blanks around
    // them. Nine digits keep even 999999999d far below the qint64 limit. "1.5h" and "-3m" fail the
    // match.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,9})\\s*([smhd]?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(value);
    // Zero is refused, so "0h" throws. A successful parse is therefore always positive, which lets
    // -1 in staleSeconds mean "not given".
    if (!match.hasMatch() || match.captured(1).toLongLong() == 0)
        throw UsageError(QStringLiteral("--stale \"%1\": informe uma duração maior que zero, como 24h, 90m ou 2d")
                             .arg(value));
    const qint64 amount = match.captured(1).toLongLong();
    const QString unit = match.captured(2).toLower();
    // No unit means seconds. Example: "2D" lowers to "d", giving 2 * 86400 = 172800; "90m" gives
    // 5400.
    const qint64 scale = unit == QLatin1String("m") ? 60 : unit == QLatin1String("h") ? 3600
                       : unit == QLatin1String("d") ? 86400 : 1;
    return amount * scale;
}

// toInt fails on text such as "3x". In range, the count must lie from 1 to kMaxJobs; 0 is refused
// because Arguments uses it to mean "take varelo.ini's jobs".
int parseJobs(const QString &value)
{
    bool ok = false;
    const int jobs = value.toInt(&ok);
    if (!ok || jobs < 1 || jobs > kMaxJobs)
        throw UsageError(QStringLiteral("--jobs \"%1\": informe um número inteiro de 1 a %2").arg(value).arg(kMaxJobs));
    return jobs;
}

} // namespace

// Checks are all done here, before anything connects: every path either returns a complete
// Arguments or throws.
Arguments parseArguments(const QStringList &arguments)
{
    Arguments parsed;
    QSet<QString> seen;
    bool tablesGiven = false;
    bool jobsGiven = false;
    bool optionsEnded = false;
    QStringList positional;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // After "--", every word is positional, and so are a lone "-" and any word not starting
        // with '-'. Options and positionals may therefore be mixed in any order.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }

        QString name = argument;
        std::optional<QString> inlineValue;
        // Only long options are split at '=': "-h=x" stays whole and is refused as unknown.
        if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            if (equals > 0) {
                name = argument.left(equals);
                inlineValue = argument.mid(equals + 1);
            }
        }

        const bool takesValue = name == QLatin1String("--config") || name == QLatin1String("--tables")
            || name == QLatin1String("--jobs") || name == QLatin1String("--status") || name == QLatin1String("--stale");
        const bool isFlag = name == QLatin1String("--help") || name == QLatin1String("-h")
            || name == QLatin1String("--version") || name == QLatin1String("--all") || name == QLatin1String("--quick")
            || name == QLatin1String("--json") || name == QLatin1String("--changes");
        // Every single-dash word except -h ends up here as unknown.
        if (!takesValue && !isFlag)
            throw UsageError(QStringLiteral("opção desconhecida: %1").arg(name));
        // Example: "--all=yes" throws instead of being read as --all.
        if (isFlag && inlineValue)
            throw UsageError(QStringLiteral("a opção %1 não aceita valor").arg(name));
        // Keyed on the name without its value, so "--tables=produtos --tables produtos" counts as
        // a repeat. -h and --help are different names, but the first of them returns before the
        // second is seen.
        if (seen.contains(name))
            throw UsageError(QStringLiteral("a opção %1 foi dada mais de uma vez").arg(name));
        seen.insert(name);

        // Returns at once: words after --help are never checked, though options before it already
        // were and may have thrown.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            parsed.command = Command::Help;
            return parsed;
        }
        if (name == QLatin1String("--version")) {
            // The size is that of the whole list, so --version must be the only argument.
            if (arguments.size() > 1)
                throw UsageError(QStringLiteral("--version não aceita outros argumentos"));
            parsed.command = Command::Version;
            return parsed;
        }
        if (name == QLatin1String("--all")) {
            parsed.all = true;
            continue;
        }
        if (name == QLatin1String("--quick")) {
            parsed.quick = true;
            continue;
        }
        if (name == QLatin1String("--json")) {
            parsed.json = true;
            continue;
        }
        if (name == QLatin1String("--changes")) {
            parsed.changes = true;
            continue;
        }

        // Only the five value-taking options reach this point; every flag has continued above.
        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            // Another option where the value should be means the value was left out.
            if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
                throw UsageError(QStringLiteral("a opção %1 precisa de um valor").arg(name));
            value = arguments[++i];
        }
        // Catches both "--config=" and an empty next word such as "".
        if (value.isEmpty())
            throw UsageError(QStringLiteral("a opção %1 precisa de um valor").arg(name));

        if (name == QLatin1String("--config")) {
            parsed.configFolder = value;
        } else if (name == QLatin1String("--tables")) {
            parsed.tables = parseTables(value);
            tablesGiven = true;
        } else if (name == QLatin1String("--status")) {
            parsed.statuses = parseStatuses(value);
        } else if (name == QLatin1String("--stale")) {
            parsed.staleSeconds = parseDuration(value);
        } else {
            parsed.jobs = parseJobs(value);
            jobsGiven = true;
        }
    }

    if (positional.isEmpty())
        throw UsageError(QStringLiteral("falta o comando: list, update, check ou status"));
    // The command is the first positional word, wherever it stood, so "--all update" is read as
    // "update --all".
    const QString verb = positional.takeFirst();
    if (verb == QLatin1String("list"))
        parsed.command = Command::List;
    else if (verb == QLatin1String("update"))
        parsed.command = Command::Update;
    else if (verb == QLatin1String("check"))
        parsed.command = Command::Check;
    else if (verb == QLatin1String("status"))
        parsed.command = Command::Status;
    else
        throw UsageError(
            QStringLiteral("comando desconhecido: %1 (os comandos são list, update, check e status)").arg(verb));
    parsed.tablesGiven = tablesGiven;
    // Only a successful --stale moves staleSeconds off -1, since parseDuration never returns less
    // than 1.
    if (parsed.staleSeconds >= 0 && parsed.command != Command::Status)
        throw UsageError(QStringLiteral("a opção --stale só vale para status"));
    // Checked for every command. For status the later --all refusal then throws too, so --status
    // can only pass with update or check.
    if (!parsed.statuses.isEmpty() && !parsed.all)
        throw UsageError(QStringLiteral("a opção --status só vale com --all (em update ou check)"));
    // check and status return from checkOrStatusArguments and skip every rule below.
    if (parsed.command == Command::Check || parsed.command == Command::Status)
        return checkOrStatusArguments(parsed, positional, jobsGiven);

    if (parsed.command == Command::List) {
        if (!positional.isEmpty())
            throw UsageError(QStringLiteral("list não aceita argumentos (recebeu \"%1\")").arg(positional.first()));
        // Each entry holds whether the option was given, its name and the commands it belongs to;
        // the first one given throws. --json and --config remain allowed with list.
        const std::array<std::tuple<bool, const char *, const char *>, 6> notForList = {
            {{tablesGiven, "--tables", "update e check"},
             {jobsGiven, "--jobs", "update"},
             {parsed.all, "--all", "update e check"},
             {parsed.quick, "--quick", "update"},
             {!parsed.statuses.isEmpty(), "--status", "update e check"},
             {parsed.changes, "--changes", "update"}}};
        for (const auto &[given, option, commands] : notForList)
            if (given)
                throw UsageError(QStringLiteral("a opção %1 só vale para %2")
                                     .arg(QLatin1String(option), QLatin1String(commands)));
        return parsed;
    }

    // The quick update copies the products only: without them it would copy nothing and still
    // report every register as updated.
    if (parsed.quick && !parsed.tables.contains(update::Table::Produtos))
        throw UsageError(QStringLiteral("--quick copia só os produtos, e produtos não está em --tables: nenhuma "
                                        "tabela seria copiada (inclua produtos em --tables, ou tire --quick)"));
    // Same address rules as for check: blank addresses are refused and repeats are dropped in
    // typed order.
    if (parsed.all && !positional.isEmpty())
        throw UsageError(QStringLiteral("update: informe endereços ou --all, não os dois"));
    if (!parsed.all && positional.isEmpty())
        throw UsageError(QStringLiteral("update: informe o endereço de pelo menos um caixa, ou --all"));
    for (const QString &address : positional) {
        if (address.trimmed().isEmpty())
            throw UsageError(QStringLiteral("update: endereço vazio"));
        if (!parsed.addresses.contains(address))
            parsed.addresses << address;
    }
    return parsed;
}

// The three placeholders are filled in order: %1 with the table words, %2 with kMaxJobs, %3 with
// the fallback configuration folder.
QString helpText()
{
    return QStringLiteral(
               "Uso:\n"
               "  varelo                          abre a janela\n"
               "  varelo list [--json] [--config PASTA]\n"
               "  varelo update ENDEREÇO... [--tables LISTA] [--quick] [--changes] [--jobs N] [--json]\n"
               "                [--config PASTA]\n"
               "  varelo update --all [--status VALORES] [--tables LISTA] [--quick] [--changes] [--jobs N]\n"
               "                [--json] [--config PASTA]\n"
               "  varelo check ENDEREÇO... [--tables LISTA] [--json] [--config PASTA]\n"
               "  varelo check --all [--status VALORES] [--tables LISTA] [--json] [--config PASTA]\n"
               "  varelo status [ENDEREÇO...] [--stale DURAÇÃO] [--json] [--config PASTA]\n"
               "\n"
               "Comandos:\n"
               "  list            os caixas da tabela PDV: endereço, número, computador e status\n"
               "  update          atualiza os caixas dados pelo endereço (o IP da tabela PDV);\n"
               "                  um endereço que não está na tabela PDV é recusado\n"
               "  check           compara as tabelas dos caixas com o que uma atualização deixaria\n"
               "                  nelas agora, sem gravar nada em servidor algum (padrão: todas)\n"
               "  status          a última atualização e a última verificação de cada caixa\n"
               "\n"
               "Opções:\n"
               "  --tables LISTA  as tabelas copiadas, separadas por vírgula (padrão: produtos):\n"
               "                  %1\n"
               "  --quick         atualização rápida: copia só os produtos (produtos precisa estar\n"
               "                  em --tables)\n"
               "  --changes       regrava só as linhas que diferem do banco central; cada tabela fica\n"
               "                  como a cópia inteira a deixaria (cópia inteira quando a maior parte\n"
               "                  difere ou a tabela do caixa não tem a chave da cópia)\n"
               "  --all           todos os caixas da tabela PDV\n"
               "  --jobs N        quantos caixas gravam ao mesmo tempo, de 1 a %2 (padrão: jobs do\n"
               "                  varelo.ini, ou 3); o banco central é lido uma vez só para todos\n"
               "  --status VALORES  com --all, só os caixas cujo Status é um dos valores (ex.: A)\n"
               "  --stale DURAÇÃO status: só os caixas sem atualização com sucesso nesse tempo\n"
               "                  (ex.: 24h, 90m, 2d) ou nunca atualizados\n"
               "  --json          um documento JSON na saída padrão, em vez da tabela\n"
               "  --config PASTA  a pasta do sys.txt e do varelo.ini (padrão: a pasta do programa,\n"
               "                  depois %3)\n"
               "  -h, --help      mostra esta ajuda\n"
               "  --version       mostra a versão\n"
               "\n"
               "O progresso sai na saída de erro; o resumo de cada caixa, na saída padrão.\n"
               "Saída: 0 quando todos os caixas foram atualizados (check: estão iguais), 1 quando\n"
               "algum falhou (check: difere ou não pôde ser verificado; status: um endereço fora da\n"
               "tabela PDV, o histórico ilegível ou, com --stale, algum caixa desatualizado) ou\n"
               "quando --status não escolhe caixa algum, 2 quando os argumentos estão errados (nesse\n"
               "caso nada é feito).\n")
        .arg(update::commandWords())
        .arg(kMaxJobs)
        .arg(defaultFallbackFolder());
}

} // namespace cli
