#pragma once

#include "CliCommand.h"

#include <QStringList>

#include <memory>

class CliOutput;

using CliCommandFactory = std::unique_ptr<CliCommand> (*)(const CliOptions &options, CliOutput *output);

// One command of the command line: its name, how --help shows it, what it
// takes, and how it is made.
struct CliCommandEntry
{
    const char *name;
    const char *synopsis;
    const char *summary;
    bool takesPackage; // a package path follows the name
    bool actsOnDongle; // talks to one dongle, chosen with --device or --serial
    bool erases; // erases the dongle's settings: asks first, or takes --yes
    CliCommandFactory make;
};

// Every command, in the order --help lists them.
const QVector<CliCommandEntry> &cliCommandTable();
// The entry of that name; nullptr for an unknown name.
const CliCommandEntry *cliCommandEntry(const QString &name);
// The command named by options.command; nullptr for an unknown name.
std::unique_ptr<CliCommand> makeCliCommand(const CliOptions &options, CliOutput *output);

// The factories, one per command file.
std::unique_ptr<CliCommand> makeListCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeInfoCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeUpgradeCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeGetLogCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makePairInfoCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeResetCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeUpgradeAllCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeUpgradeWatchCommand(const CliOptions &options, CliOutput *output);

// The reset result text with its HTML line breaks turned into lines, other
// tags removed and entities decoded; blank lines are dropped.
QString plainResetText(const QString &html);

// What a transfer error code of the worker means.
struct TransferFailure
{
    int code;
    const char *name; // its protocol name ("REPLY_RESULT_ERROR"); empty for an unknown code
    const char *clause; // what went wrong, as a clause; empty for an unknown code
    const char *meaning; // what the code stands for
    const char *hint; // what to try
};
TransferFailure transferFailure(int errorCode);

// The sentence for a failed firmware transfer with the given error code:
// what went wrong with the code, what the code means, and what to try.
QString transferFailureSentence(int errorCode);
// What went wrong as a clause without brackets ("the dongle did not answer
// the upgrade command, error 6"), for a line that names several dongles.
QString transferFailureReason(int errorCode);
