/*
 * Answers the help and version options from the raw arguments and hands back an exit code, so main
 * can return before it builds QApplication.
 */
#include "CommandLine.h"

#include "BuildInfo.h"

#include <cstdio>
#include <cstring>

namespace {

const char usage[] = "Usage: fluxmender [--help] [--version]\n"
                     "\n"
                     "The window of Fluxmender, the firmware upgrade tool for a USB screen-casting dongle:\n"
                     "the dongle's state and versions, firmware upgrade, its log, its pairing information\n"
                     "and the factory reset. A second start brings the running window forward.\n"
                     "\n"
                     "  -h, --help     show this help and exit\n"
                     "      --version  show the version and exit\n"
                     "\n"
                     "Qt's own options (such as -platform) are passed on. For scripts and service desks:\n"
                     "fluxmender-cli --help. See man fluxmender.\n";

bool given(int argc, char *argv[], const char *option)
{
    // Starts at 1 because argv[0] is the program's name; only a whole argument matches, so
    // "--help=x" does not.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<int> answerInformationOptions(int argc, char *argv[])
{
    // Help is looked for first, wherever it stands: "--version -h" prints the help.
    if (given(argc, argv, "--help") || given(argc, argv, "-h")) {
        std::fputs(usage, stdout);
    } else if (given(argc, argv, "--version")) {
        std::printf("fluxmender %s\n", buildVersion().toUtf8().constData());
        const QString notice = exampleSettingsNotice();
        if (!notice.isEmpty())
            std::printf("%s\n", notice.toUtf8().constData());
    } else {
        // Distinct from an exit code of 0: main tests whether a value is present, so 0 still ends
        // the program.
        return std::nullopt;
    }
    // Output may still sit in the buffer, so a full disk can show only at this flush; it then
    // gives 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
