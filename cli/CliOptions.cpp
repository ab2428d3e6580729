/*
 * Turns the words of the command line into a CliOptions and writes the help text. Qt's parser
 * splits the words, then parseCliOptions copies the flags, checks the values, and last tests the
 * command and the combinations of options against the command table. The first rule broken ends
 * the parse with one sentence for the user, so the order of the checks decides which mistake is
 * reported. Fields are filled along the way, which leaves a partly filled CliOptions behind after
 * an error.
 */
#include "CliOptions.h"

#include "CliCommands.h"
#include "CliText.h"
#include "OutsideText.h"

#include <QCommandLineParser>

#include <cmath>
#include <utility>

namespace {

// Long enough for any dongle; short enough that seconds * 1000 fits an int.
constexpr double MAX_WAIT_SECONDS = 86400;
// A USB bus holds at most 127 devices.
constexpr int MaxPerBus = 127;

// The descriptions stay empty because cliUsageText writes the help by hand. An option with a value
// name as third argument takes a value; the others are plain flags, and giving one a value, as in
// --json=1, is a parse error.
const QCommandLineOption jsonOption(QStringLiteral("json"));
const QCommandLineOption helpOption(QStringList { QStringLiteral("h"), QStringLiteral("help") });
const QCommandLineOption versionOption(QStringLiteral("version"));
const QCommandLineOption quietOption(QStringList { QStringLiteral("q"), QStringLiteral("quiet") });
const QCommandLineOption allOption(QStringLiteral("all"));
const QCommandLineOption yesOption(QStringLiteral("yes"));
const QCommandLineOption waitOption(QStringLiteral("wait"), QString(), QStringLiteral("SECONDS"));
const QCommandLineOption restartWaitOption(QStringLiteral("restart-wait"), QString(), QStringLiteral("SECONDS"));
// Both spellings are one option to the parser, so isSet and value answer for -o and --output
// alike.
const QCommandLineOption outputOption(
    QStringList { QStringLiteral("o"), QStringLiteral("output") }, QString(), QStringLiteral("FILE"));
const QCommandLineOption deviceOption(QStringLiteral("device"), QString(), QStringLiteral("PATH"));
const QCommandLineOption serialOption(QStringLiteral("serial"), QString(), QStringLiteral("SN"));
const QCommandLineOption progressOption(QStringLiteral("progress"), QString(), QStringLiteral("FORMAT"));
const QCommandLineOption recordOption(QStringLiteral("record"), QString(), QStringLiteral("FILE"));
const QCommandLineOption recordSecretsOption(QStringLiteral("record-secrets"));
const QCommandLineOption expectVersionOption(QStringLiteral("expect-version"), QString(), QStringLiteral("VERSION"));
const QCommandLineOption watchOption(QStringLiteral("watch"));
const QCommandLineOption reportOption(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
const QCommandLineOption perBusOption(QStringLiteral("per-bus"), QString(), QStringLiteral("N"));

// What a missing value of an option is called in its sentence.
QString missingValueSentence(const QString &option)
{
    // The name arrives with its dashes, either cut out of the parser's error by quotedPart or
    // spelled out by parseCliOptions when a value is empty.
    if (option == QLatin1String("--wait") || option == QLatin1String("--restart-wait"))
        return cliText("The option %1 needs a number of seconds.").arg(option);
    if (option == QLatin1String("--output") || option == QLatin1String("-o"))
        return cliText("The option --output needs a file name.");
    if (option == QLatin1String("--device"))
        return cliText("The option --device needs the path of a dongle, as list prints it.");
    if (option == QLatin1String("--serial"))
        return cliText("The option --serial needs a serial number.");
    if (option == QLatin1String("--progress"))
        return cliText("The option --progress needs a format (json).");
    if (option == QLatin1String("--record"))
        return cliText("The option --record needs a file name.");
    if (option == QLatin1String("--expect-version"))
        return cliText("The option --expect-version needs a firmware version.");
    if (option == QLatin1String("--report"))
        return cliText("The option --report needs a file name.");
    if (option == QLatin1String("--per-bus"))
        return cliText("The option --per-bus needs a number of transfers.");
    // An option with no sentence of its own above still gets a usable message here.
    return cliText("The option %1 needs a value.").arg(option);
}

// The text between the first pair of quotes of QCommandLineParser's error.
QString quotedPart(const QString &text)
{
    // For "Missing value after '--wait'." the quotes are at 20 and 27, so the six characters from
    // 21 are returned: --wait.
    const int open = text.indexOf(QLatin1Char('\''));
    const int close = text.indexOf(QLatin1Char('\''), open + 1);
    // Without a complete pair of quotes, close is not beyond open and the result is empty.
    return open >= 0 && close > open ? text.mid(open + 1, close - open - 1) : QString();
}

// Returns an empty string and writes *seconds on success; on a bad value it returns the sentence
// and leaves *seconds as it was. The name comes without dashes, since the sentence adds them.
QString secondsValue(const QString &name, const QString &value, double *seconds)
{
    bool ok = false;
    const double parsed = value.toDouble(&ok);
    if (!ok || !std::isfinite(parsed) || parsed < 0 || parsed > MAX_WAIT_SECONDS)
        return cliText("The value '%1' of --%2 is not a number of seconds from 0 to %3.")
            .arg(value, name)
            .arg(MAX_WAIT_SECONDS);
    *seconds = parsed;
    return {};
}

QString commandNames()
{
    QStringList names;
    for (const CliCommandEntry &entry : cliCommandTable())
        names << QLatin1String(entry.name);
    // The last name is taken off to stand after "and": "list, info, upgrade, get-log, pair-info
    // and reset". takeLast needs a list that is not empty, so the table must keep at least one
    // entry.
    const QString last = names.takeLast();
    return cliText("%1 and %2").arg(names.join(QStringLiteral(", ")), last);
}

} // namespace

// Works in stages: the parser's own errors, the flags, the values, then the command and which
// options go together. It never resets a field, so the caller should pass a freshly made
// CliOptions whose defaults stand for whatever is not given.
QString parseCliOptions(const QStringList &arguments, CliOptions *options)
{
    QCommandLineParser parser;
    // A single dash starts a run of one-letter options: -qh means -q -h, and -json is not read as
    // --json.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions({ jsonOption, helpOption, versionOption, quietOption, allOption, yesOption, waitOption,
        restartWaitOption, outputOption, deviceOption, serialOption, progressOption, recordOption, recordSecretsOption,
        watchOption, reportOption, perBusOption, expectVersionOption });
    // A usage error is reported in the form asked for, even when the parser
    // could not make sense of the rest.
    const int optionsEnd = arguments.indexOf(QStringLiteral("--"));
    // Words after a bare "--" are arguments, not options, so a --json there does not count. This
    // is only a first reading, for the errors returned just below.
    options->json = arguments.mid(0, optionsEnd < 0 ? arguments.size() : optionsEnd).contains(QStringLiteral("--json"));
    // The parser wants the program name first.
    if (!parser.parse(QStringList { QStringLiteral("fluxmender-cli") } + arguments)) {
        // Unknown options are reported ahead of a missing value, and only the first is named. The
        // parser gives names without dashes, so they are put back by length: "x" becomes -x, "foo"
        // becomes --foo.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.first();
            return cliText("Unknown option '%1'; try 'fluxmender-cli --help'.")
                .arg((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        }
        const QString error = parser.errorText();
        // Recognised by the wording of Qt's message; any other text goes out whole in the general
        // sentence below.
        if (error.startsWith(QLatin1String("Missing value after")))
            return missingValueSentence(quotedPart(error));
        return cliText("%1 Try 'fluxmender-cli --help'.").arg(error);
    }

    // The parser's answer replaces the first reading. In "--output --json" the second word is the
    // file name, so json turns false again.
    options->json = parser.isSet(jsonOption);
    options->help = parser.isSet(helpOption);
    options->version = parser.isSet(versionOption);
    options->quiet = parser.isSet(quietOption);
    options->all = parser.isSet(allOption);
    options->yes = parser.isSet(yesOption);
    options->watch = parser.isSet(watchOption);
    QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty())
        options->command = positional.first();
    // Help and version win over everything that follows: "--help --wait abc" succeeds, and the
    // command may be missing or unknown. Callers must look at these two flags before they use the
    // command.
    if (options->help || options->version)
        return {};

    // The isSet test keeps the default in CliOptions when the option is absent. Of an option given
    // twice, the parser's value() returns the last.
    if (parser.isSet(waitOption)) {
        const QString error = secondsValue(QStringLiteral("wait"), parser.value(waitOption), &options->waitSeconds);
        if (!error.isEmpty())
            return error;
    }
    if (parser.isSet(restartWaitOption)) {
        const QString error = secondsValue(
            QStringLiteral("restart-wait"), parser.value(restartWaitOption), &options->restartWaitSeconds);
        if (!error.isEmpty())
            return error;
    }
    if (parser.isSet(outputOption)) {
        options->output = parser.value(outputOption);
        // The parser accepts "--output=" with nothing after it. An empty field means "not given"
        // in the checks below, so an empty value has to be refused here.
        if (options->output.isEmpty())
            return missingValueSentence(QStringLiteral("--output"));
    }
    if (parser.isSet(deviceOption)) {
        options->device = parser.value(deviceOption);
        // selectsDongle() tests for an empty string, so an empty path let through would count as
        // no choice of dongle at all.
        if (options->device.isEmpty())
            return missingValueSentence(QStringLiteral("--device"));
    }
    if (parser.isSet(serialOption)) {
        options->serial = parser.value(serialOption);
        if (options->serial.isEmpty())
            return missingValueSentence(QStringLiteral("--serial"));
    }
    if (parser.isSet(progressOption)) {
        // The comparison is exact: "JSON" is refused too.
        if (parser.value(progressOption) != QLatin1String("json"))
            return cliText("The value '%1' of --progress is not a known format; the format is json.")
                .arg(parser.value(progressOption));
        options->progressJson = true;
    }

    if (parser.isSet(recordOption)) {
        options->record = parser.value(recordOption);
        if (options->record.isEmpty())
            return missingValueSentence(QStringLiteral("--record"));
    }
    if (parser.isSet(reportOption)) {
        options->report = parser.value(reportOption);
        if (options->report.isEmpty())
            return missingValueSentence(QStringLiteral("--report"));
    }
    if (parser.isSet(perBusOption)) {
        bool ok = false;
        const int value = parser.value(perBusOption).toInt(&ok);
        // Zero is refused although it fits an int, because perBus 0 stands for the default. Text
        // such as "2.5" or "4x" fails in toInt.
        if (!ok || value < 1 || value > MaxPerBus)
            return cliText("The value '%1' of --per-bus is not a number of transfers from 1 to %2.")
                .arg(parser.value(perBusOption))
                .arg(MaxPerBus);
        options->perBus = value;
    }
    // Only the package is taken by its bytes as they are.
    for (const auto &[option, name] : { std::make_pair("--output", options->output),
             std::make_pair("--record", options->record), std::make_pair("--report", options->report) }) {
        // Options that were not given pass through this loop as empty names. The first bad name is
        // reported, in the order output, record, report.
        if (hasStrayBytes(name))
            return QStringLiteral("The file name '%1' given to %2 is not UTF-8; give one that is.")
                .arg(name, QLatin1String(option));
    }
    if (parser.isSet(expectVersionOption)) {
        options->expectVersion = parser.value(expectVersionOption);
        if (options->expectVersion.isEmpty())
            return missingValueSentence(QStringLiteral("--expect-version"));
    }
    options->recordSecrets = parser.isSet(recordSecretsOption);
    // Needs options->record, so it has to stay after the --record step above.
    if (options->recordSecrets && options->record.isEmpty())
        return cliText("The option --record-secrets belongs to --record FILE.");

    if (positional.isEmpty())
        return cliText("No command given; try 'fluxmender-cli --help'.");
    // With the command name gone, positional holds only the command's own arguments.
    positional.removeFirst();
    const CliCommandEntry *entry = cliCommandEntry(options->command);
    if (!entry)
        return cliText("Unknown command '%1'; the commands are %2.").arg(options->command, commandNames());

    if (entry->takesPackage) {
        // An empty word in the package's place counts as no package.
        if (positional.isEmpty() || positional.first().isEmpty())
            return cliText("The upgrade command needs the path of a .7z package.");
        options->package = positional.takeFirst();
    }
    // Whatever is still left is one argument too many: "upgrade a.7z b.7z" stops at b.7z, "info x"
    // at x.
    if (!positional.isEmpty())
        return cliText("The command '%1' takes no argument '%2'.").arg(options->command, positional.first());
    // Compared by name because the table has no flag for it; another command that takes --output
    // must be added here.
    if (!options->output.isEmpty() && options->command != QLatin1String("get-log"))
        return cliText("The option --output belongs to get-log only.");
    // takesPackage stands in for "is upgrade", the one entry that sets it. A second entry with
    // this flag would also accept --all and --watch, and makeCliCommand would hand it to the
    // upgrade factories.
    if (options->all && !entry->takesPackage)
        return cliText("The option --all belongs to upgrade only.");
    if (options->yes && !entry->erases)
        return cliText("The option --yes belongs to reset only.");
    if (options->watch && !entry->takesPackage)
        return cliText("The option --watch belongs to upgrade only.");
    // From here on at most one of the two is set, so the order in which makeCliCommand tests them
    // does not matter.
    if (options->all && options->watch)
        return cliText("Choose --all (the dongles attached now) or --watch (each dongle as it is plugged in), "
                       "not both.");
    if (!options->report.isEmpty() && !options->fleet())
        return cliText("The option --report belongs to upgrade --all or --watch.");
    // A value above zero can only come from --per-bus itself, since zero is refused when it is
    // read.
    if (options->perBus > 0 && !options->fleet())
        return cliText("The option --per-bus belongs to upgrade --all or --watch.");
    if (options->watch && !options->record.isEmpty())
        return cliText("The option --record records one dongle; it does not go with --watch.");
    if (options->watch && options->selectsDongle())
        return cliText(
            "The option --watch upgrades every dongle plugged in; it does not go with --device or --serial.");
    if (!options->expectVersion.isEmpty() && !entry->takesPackage)
        return QStringLiteral("The option --expect-version belongs to upgrade only.");
    if (!options->expectVersion.isEmpty() && options->all)
        return QStringLiteral("The option --expect-version checks one dongle; it does not go with --all.");
    if (!options->expectVersion.isEmpty() && options->watch)
        return QStringLiteral("The option --expect-version checks one dongle; it does not go with --watch.");
    // A recording holds one process's link, and --all runs a child process per dongle.
    if (options->all && !options->record.isEmpty())
        return cliText("The option --record records one dongle; it does not go with --all.");
    if (options->all && options->selectsDongle())
        return cliText("The option --all upgrades every dongle; it does not go with --device or --serial.");
    // Of the present commands only list gets here, the one entry with actsOnDongle false.
    if (options->selectsDongle() && !entry->actsOnDongle)
        return cliText("The command '%1' does not act on one dongle; --device and --serial do not apply.")
            .arg(options->command);
    // Last of the checks, so "list" with both options gets the sentence about the command instead.
    if (!options->device.isEmpty() && !options->serial.isEmpty())
        return cliText("Choose a dongle with --device or with --serial, not both.");
    return {};
}

// The command part is built from the table, while the options and their defaults are typed into
// the text. A changed waitSeconds or restartWaitSeconds, or a new option, has to be carried over
// by hand.
QString cliUsageText()
{
    QString commands;
    for (const CliCommandEntry &entry : cliCommandTable()) {
        const QString synopsis = QLatin1String(entry.synopsis);
        // Summaries start at column 24, two spaces plus a field of 22, in line with the options
        // below. "reset [--yes]" has 13 characters and is padded to 22; "get-log [--output FILE]"
        // has 23, so its summary moves to the next line behind 24 spaces. A synopsis of exactly 22
        // moves too, as no space would be left after it.
        commands += synopsis.size() < 22
            ? QStringLiteral("  %1%2\n").arg(synopsis, -22).arg(cliText(entry.summary))
            : QStringLiteral("  %1\n  %2%3\n").arg(synopsis, QString(22, QLatin1Char(' ')), cliText(entry.summary));
    }
    // %1 takes the command lines and %2 the default of --per-bus, which works out as 6000 / 1024 =
    // 5 in whole numbers.
    return cliText("Usage: fluxmender-cli [OPTIONS] COMMAND [ARGUMENT]\n"
                   "\n"
                   "Services the screen-casting dongle without the window.\n"
                   "\n"
                   "Commands:\n"
                   "%1"
                   "\n"
                   "Options:\n"
                   "  --device PATH         act on the dongle at this path (as list prints it)\n"
                   "  --serial SN           act on the dongle with this USB or dongle serial number\n"
                   "  --wait SECONDS        how long to wait for the dongle to appear or, when\n"
                   "                        another program talks to it, to come free (default 10)\n"
                   "  --restart-wait SECONDS\n"
                   "                        after an accepted upgrade, how long to wait for the\n"
                   "                        dongle to restart and come back (default 120)\n"
                   "  --expect-version VERSION\n"
                   "                        upgrade: fail unless the dongle comes back running\n"
                   "                        this firmware version\n"
                   "  --output FILE, -o     where get-log saves the log\n"
                   "  --all                 upgrade: every attached dongle, in parallel\n"
                   "  --yes                 reset: erase without asking (required without a terminal)\n"
                   "  --watch               upgrade: keep running and upgrade each dongle as it is\n"
                   "                        plugged in; Ctrl-C finishes the transfers and stops\n"
                   "  --report FILE         with --all or --watch: append one JSON line per dongle\n"
                   "  --per-bus N           with --all or --watch: at most N transfers at once on one\n"
                   "                        USB bus (default %2, what a high-speed bus carries)\n"
                   "  --json                print one JSON object on standard output\n"
                   "  --progress json       one JSON line per progress step on standard error\n"
                   "  -q, --quiet           print nothing but errors\n"
                   "  --record FILE         write every report exchanged with the dongle to FILE\n"
                   "                        (docs/RECORDING.md); pairing secrets are masked\n"
                   "  --record-secrets      keep the pairing secrets in the recording\n"
                   "  --help, --version\n"
                   "\n"
                   "Exit codes: 0 success, 1 the operation failed, 2 bad usage or several dongles\n"
                   "and none chosen, 3 no dongle within the wait, 4 a dongle is attached but cannot be\n"
                   "used (no permission, held by another process), 5 the dongle accepted the package\n"
                   "but did not come back confirmed within the restart wait (gone, mute, or another\n"
                   "dongle in its place).\n")
        .arg(commands)
        .arg(DefaultTransfersPerBus);
}
