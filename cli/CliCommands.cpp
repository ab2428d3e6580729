#include "CliCommands.h"

const QVector<CliCommandEntry> &cliCommandTable()
{
    static const QVector<CliCommandEntry> table {
        { "list", makeListCommand },
        { "info", makeInfoCommand },
        { "upgrade", makeUpgradeCommand },
        { "get-log", makeGetLogCommand },
        { "pair-info", makePairInfoCommand },
        { "reset", makeResetCommand },
    };
    return table;
}

std::unique_ptr<CliCommand> makeCliCommand(const CliOptions &options, CliOutput *output)
{
    for (const CliCommandEntry &entry : cliCommandTable()) {
        if (options.command == QLatin1String(entry.name))
            return entry.make(options, output);
    }
    return nullptr;
}
