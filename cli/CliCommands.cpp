#include "CliCommands.h"

const QVector<CliCommandEntry> &cliCommandTable()
{
    static const QVector<CliCommandEntry> table {
        { "list", "list", "list the attached dongles: path, ids, versions, serial, MAC", false, false, false,
            makeListCommand },
        { "info", "info", "print firmware version, MCU version, serial number and MAC", false, true, false,
            makeInfoCommand },
        { "upgrade", "upgrade [--all|--watch] PACKAGE.7z",
            "send a firmware package, then wait for the dongle to come back; --all: every dongle, --watch: each one "
            "plugged in",
            true, true, false, makeUpgradeCommand },
        { "get-log", "get-log [--output FILE]", "fetch the dongle's log (default: log/log.zip in the data folder)",
            false, true, false, makeGetLogCommand },
        { "pair-info", "pair-info", "print the dongle's pairing settings", false, true, false, makePairInfoCommand },
        { "reset", "reset [--yes]", "reset the dongle's user data through adb, after asking", false, true, true,
            makeResetCommand },
    };
    return table;
}

const CliCommandEntry *cliCommandEntry(const QString &name)
{
    for (const CliCommandEntry &entry : cliCommandTable()) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

std::unique_ptr<CliCommand> makeCliCommand(const CliOptions &options, CliOutput *output)
{
    const CliCommandEntry *entry = cliCommandEntry(options.command);
    if (!entry)
        return nullptr;
    // Several dongles at once run as one child process per dongle.
    if (options.all)
        return makeUpgradeAllCommand(options, output);
    if (options.watch)
        return makeUpgradeWatchCommand(options, output);
    return entry->make(options, output);
}
