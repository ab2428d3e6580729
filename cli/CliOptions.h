#pragma once

#include <QString>
#include <QStringList>

// Exit codes of fluxmender-cli (the manual page and the README show the same
// table).
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // the operation failed
constexpr int EXIT_USAGE = 2; // bad command line, or several dongles and none chosen
constexpr int EXIT_NO_DONGLE = 3; // no dongle within --wait
constexpr int EXIT_NOT_USABLE = 4; // a dongle is attached but cannot be opened, or another process holds it
// the dongle accepted the package but did not come back confirmed within
// --restart-wait: gone, mute, or another dongle in its place
constexpr int EXIT_NOT_BACK = 5;

// The default of --per-bus: how much of a USB bus upgrades may share. On a
// USB 2.0 high-speed bus the periodic transfers (the interrupt endpoints a
// HID dongle is spoken to through) get at most 80 % of each 125 us
// microframe, about 6,000 bytes, and a dongle takes at best one 1024-byte
// report per microframe: five dongles fill a bus, and a sixth only slows
// the others down.
constexpr int PeriodicBytesPerMicroframe = 6000;
constexpr int ReportBytes = 1024;
constexpr int DefaultTransfersPerBus = PeriodicBytesPerMicroframe / ReportBytes;

// The parsed command line of fluxmender-cli.
struct CliOptions
{
    QString command; // a name of the command table
    QString package; // upgrade: the package path as given
    QString output; // get-log: --output FILE as given, empty for the default
    QString device; // --device PATH: the dongle's interface path, as list prints it
    QString serial; // --serial SN: its USB serial or the dongle's own serial number
    QString record; // --record FILE: every report exchanged with the dongle goes there
    QString expectVersion; // upgrade --expect-version V: fails unless the dongle comes back running V
    bool recordSecrets = false; // --record-secrets: the recording keeps the pairing secrets
    double waitSeconds = 10; // --wait
    double restartWaitSeconds = 120; // --restart-wait
    bool all = false; // upgrade --all
    bool watch = false; // upgrade --watch
    QString report; // --report FILE: one JSON line per dongle of --all or --watch
    int perBus = 0; // --per-bus N: transfers at once on one USB bus; 0 for the default
    bool json = false;
    bool progressJson = false; // --progress json
    bool quiet = false; // -q
    bool yes = false; // reset --yes: erase without asking
    bool help = false;
    bool version = false;

    bool selectsDongle() const { return !device.isEmpty() || !serial.isEmpty(); }
    // upgrade --all or --watch: many dongles, a child process each.
    bool fleet() const { return all || watch; }
};

// Parses the arguments after the program name. Returns an empty string on
// success, else the sentence that explains the usage error.
QString parseCliOptions(const QStringList &arguments, CliOptions *options);

// The text printed by --help.
QString cliUsageText();
