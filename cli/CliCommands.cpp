/*
 * Holds the table that the rest of the command line is driven by, and turns parsed options into a
 * command object. parseCliOptions reads an entry's flags to decide which options fit, cliUsageText
 * prints the same entries, and makeCliCommand looks the name up again and calls a factory.
 */
#include "CliCommands.h"

#include <QCoreApplication>

const QVector<CliCommandEntry> &cliCommandTable()
{
    // Built on the first call and kept until the program ends, so the pointers cliCommandEntry
    // hands out stay valid. QT_TRANSLATE_NOOP only marks a summary for extraction; cliUsageText
    // passes it through cliText when printing.
    static const QVector<CliCommandEntry> table {
        { "list", "list",
            QT_TRANSLATE_NOOP("CommandLine", "list the attached dongles: path, ids, versions, serial, MAC"), false,
            false, false, makeListCommand },
        { "info", "info",
            QT_TRANSLATE_NOOP("CommandLine", "print firmware version, MCU version, serial number and MAC"), false, true,
            false, makeInfoCommand },
        { "upgrade", "upgrade [--all|--watch] PACKAGE.7z",
            QT_TRANSLATE_NOOP("CommandLine",
                "send a firmware package, then wait for the dongle to come back; --all: every dongle, --watch: each "
                "one "
                "plugged in"),
            true, true, false, makeUpgradeCommand },
        { "get-log", "get-log [--output FILE]",
            QT_TRANSLATE_NOOP("CommandLine", "fetch the dongle's log (default: log/log.zip in the data folder)"), false,
            true, false, makeGetLogCommand },
        { "pair-info", "pair-info", QT_TRANSLATE_NOOP("CommandLine", "print the dongle's pairing settings"), false,
            true, false, makePairInfoCommand },
        { "reset", "reset [--yes]",
            QT_TRANSLATE_NOOP("CommandLine", "reset the dongle's user data through adb, after asking"), false, true,
            true, makeResetCommand },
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
    // Neither flag is checked against the command here: parseCliOptions has already limited them
    // to package commands and refused both together.
    if (options.watch)
        return makeUpgradeWatchCommand(options, output);
    return entry->make(options, output);
}
