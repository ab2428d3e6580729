#pragma once

#include "CliCommand.h"

#include <QStringList>

#include <memory>

class CliOutput;

using CliCommandFactory = std::unique_ptr<CliCommand> (*)(const CliOptions &options, CliOutput *output);

// One command of the command line: its name and how it is made.
struct CliCommandEntry
{
    const char *name;
    CliCommandFactory make;
};

// Every command, in the order --help lists them.
const QVector<CliCommandEntry> &cliCommandTable();
// The command named by options.command; nullptr for an unknown name.
std::unique_ptr<CliCommand> makeCliCommand(const CliOptions &options, CliOutput *output);

// The factories, one per command file.
std::unique_ptr<CliCommand> makeListCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeInfoCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeUpgradeCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeGetLogCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makePairInfoCommand(const CliOptions &options, CliOutput *output);
std::unique_ptr<CliCommand> makeResetCommand(const CliOptions &options, CliOutput *output);

// The reset result text with its HTML line breaks turned into lines, other
// tags removed and entities decoded; blank lines are dropped.
QString plainResetText(const QString &html);

// The sentence for a failed firmware transfer with the given error code.
QString transferFailureSentence(int errorCode);
