#pragma once

#include <QString>
#include <QStringList>

// Exit codes of fluxmender-cli.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // the operation failed
constexpr int EXIT_USAGE = 2; // bad command line
constexpr int EXIT_NO_DONGLE = 3; // no dongle within the wait
constexpr int EXIT_NOT_USABLE = 4; // a dongle is attached but cannot be opened

// The parsed command line of fluxmender-cli.
struct CliOptions
{
    QString command; // list, info, upgrade, get-log, pair-info or reset
    QString package; // upgrade: the package path as given
    QString output; // get-log: --output FILE as given, empty for the default
    double waitSeconds = 10; // --wait
    bool waitGiven = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Returns an empty string on
// success, else the sentence that explains the usage error.
QString parseCliOptions(const QStringList &arguments, CliOptions *options);

// The text printed by --help.
QString cliUsageText();

// Every command, in the order --help lists them.
QStringList cliCommands();
