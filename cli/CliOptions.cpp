#include "CliOptions.h"

#include "CliCommands.h"

#include <cmath>

namespace {

// Long enough for any dongle; short enough that seconds * 1000 fits an int.
constexpr double MAX_WAIT_SECONDS = 86400;

bool takesPackage(const QString &command)
{
    return command == QLatin1String("upgrade");
}

// Splits "--name=value" into its two halves; other arguments are left whole.
bool splitInlineValue(const QString &argument, QString *name, QString *value)
{
    const int eq = argument.indexOf(QLatin1Char('='));
    if (!argument.startsWith(QLatin1String("--")) || eq < 0)
        return false;
    *value = argument.mid(eq + 1);
    *name = argument.left(eq); // may be the argument itself
    return true;
}

} // namespace

QStringList cliCommands()
{
    QStringList names;
    for (const CliCommandEntry &entry : cliCommandTable())
        names << QLatin1String(entry.name);
    return names;
}

QString parseCliOptions(const QStringList &arguments, CliOptions *options)
{
    QStringList positional;
    bool optionsEnded = false;
    bool outputGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString value;
        bool hasInlineValue = splitInlineValue(argument, &argument, &value);
        auto takeValue = [&]() -> bool {
            if (hasInlineValue)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            value = arguments.at(++i);
            return true;
        };

        if (argument == QLatin1String("--json") && !hasInlineValue) {
            options->json = true;
        } else if ((argument == QLatin1String("--help") || argument == QLatin1String("-h")) && !hasInlineValue) {
            options->help = true;
        } else if (argument == QLatin1String("--version") && !hasInlineValue) {
            options->version = true;
        } else if (argument == QLatin1String("--wait")) {
            if (!takeValue())
                return QStringLiteral("The option --wait needs a number of seconds.");
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > MAX_WAIT_SECONDS)
                return QStringLiteral("The value '%1' of --wait is not a number of seconds from 0 to %2.")
                    .arg(value)
                    .arg(MAX_WAIT_SECONDS);
            options->waitSeconds = seconds;
            options->waitGiven = true;
        } else if (argument == QLatin1String("--output") || argument == QLatin1String("-o")) {
            if (!takeValue() || value.isEmpty())
                return QStringLiteral("The option --output needs a file name.");
            options->output = value;
            outputGiven = true;
        } else {
            return QStringLiteral("Unknown option '%1'; try 'fluxmender-cli --help'.").arg(arguments.at(i));
        }
    }

    if (options->help || options->version)
        return {};

    if (positional.isEmpty())
        return QStringLiteral("No command given; try 'fluxmender-cli --help'.");
    options->command = positional.takeFirst();
    if (!cliCommands().contains(options->command))
        return QStringLiteral("Unknown command '%1'; the commands are list, info, upgrade, get-log, pair-info and "
                              "reset.")
            .arg(options->command);

    if (takesPackage(options->command)) {
        if (positional.isEmpty())
            return QStringLiteral("The upgrade command needs the path of a .7z package.");
        options->package = positional.takeFirst();
        if (options->package.isEmpty())
            return QStringLiteral("The upgrade command needs the path of a .7z package.");
    }
    if (!positional.isEmpty())
        return QStringLiteral("The command '%1' takes no argument '%2'.").arg(options->command, positional.first());
    if (outputGiven && options->command != QLatin1String("get-log"))
        return QStringLiteral("The option --output belongs to get-log only.");
    return {};
}

QString cliUsageText()
{
    return QStringLiteral(
        "Usage: fluxmender-cli [--json] [--wait SECONDS] COMMAND [ARGUMENT]\n"
        "\n"
        "Services the screen-casting dongle without the window.\n"
        "\n"
        "Commands:\n"
        "  list                  list the HID interfaces that match a dongle identity\n"
        "  info                  print firmware version, MCU version, serial number and MAC\n"
        "  upgrade PACKAGE.7z    send a firmware package, then wait for the dongle to come back\n"
        "  get-log [--output FILE]\n"
        "                        fetch the dongle's log (default: log/log.zip in the working folder)\n"
        "  pair-info             print the dongle's pairing settings\n"
        "  reset                 reset the dongle's user data through adb\n"
        "\n"
        "Options:\n"
        "  --wait SECONDS        how long to wait for the dongle (default 10); for upgrade also\n"
        "                        how long to wait for it to restart and come back\n"
        "  --output FILE         where get-log saves the log\n"
        "  --json                print one JSON object on standard output\n"
        "  --help, --version\n"
        "\n"
        "Exit codes: 0 success, 1 the operation failed, 2 bad usage, 3 no dongle within the wait.\n");
}
