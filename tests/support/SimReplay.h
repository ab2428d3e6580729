#pragma once

// Plays a recording of the dongle link (docs/RECORDING.md) on the simulated
// bus: the recorded dongle is plugged, every report the tool writes must equal
// the next recorded outgoing report byte for byte, and the dongle answers with
// the recorded incoming reports that followed, at once or at their recorded
// pace. The dongle leaves and comes back where the recording has it absent.
//
// The first difference fails the replay: the diagnostic names the outgoing
// report's index, its line in the file, the offset and the expected and
// actual bytes. A tool that reads where the recording has it write (or the
// other way round), or stops before the recording's end, fails the same way.
//
// From the environment (the first hid_init of a process, before any scenario):
//   FLUX_SIM_REPLAY=FILE              the recording to play
//   FLUX_SIM_REPLAY_PACE=recorded     answers at their recorded pace (default: at once)
//   FLUX_SIM_REPLAY_FREE=package-data the payload of COMMAND_WRITE_FILE_DATA
//                                     frames is not compared (their header is)
// Played that way, a failure prints its diagnostic on standard error and ends
// the process with ReplayFailedExit, at once or, for a recording not played to
// its end, at exit.

#include "SimDongle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sim {

constexpr int ReplayFailedExit = 70;

struct ReplayEvent
{
    enum Kind { Out, In, Timeout, ReadError, Open, Absent, Close };
    Kind kind = Out;
    qint64 t = 0; // microseconds since the recording started
    int line = 0; // in the file, from 1
    QByteArray bytes; // Out and In: the whole report
    int result = 0; // Out: the write's result; ReadError: the read's
    Interface iface; // Open: the dongle opened
};

class Replay : public Player, public std::enable_shared_from_this<Replay>
{
public:
    enum class Pace { AtOnce, Recorded };
    struct Options
    {
        Pace pace = Pace::AtOnce;
        bool freePackageData = false;
        bool exitOnFailure = false; // print and _Exit (a separate process)
    };

    // Reads a recording. Empty, with *error set, when it cannot be read.
    static std::shared_ptr<Replay> load(const QString &path, const Options &options, QString *error = nullptr);

    // Plugs the recorded dongle (unless the recording starts with it absent)
    // and takes its part on the bus.
    void start();

    bool failed() const;
    QString diagnostic() const; // the first failure, empty while none
    // Empty when every recorded report was played, else the sentence naming
    // the first one left.
    QString unplayed() const;

    // The header line's fields as read.
    QString header(const QString &key) const;
    QStringList commandLine() const;

    int write(const unsigned char *data, size_t length) override;
    int read(unsigned char *data, size_t length, int milliseconds) override;
    void enumerating() override;

private:
    using Clock = std::chrono::steady_clock;

    Replay() = default;
    void fail(const QString &sentence); // lock held
    bool skip(bool timeouts); // past close and open events (and time-outs): false at the end
    Clock::time_point due(const ReplayEvent &event) const;
    QString where(int index) const;
    int lastReportBefore(int index) const;

    QString path;
    Options options;
    QVector<ReplayEvent> events;
    QJsonObject headerObject;
    Interface firstIface;
    bool startsAbsent = false;
    bool hasDongle = false;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::shared_ptr<Dongle> dongle;
    int cursor = 0;
    int outgoing = 0; // outgoing reports matched
    bool away = false;
    bool awaySeen = false;
    Clock::time_point awaySince;
    qint64 anchorT = 0;
    Clock::time_point anchorAt;
    QString failure;
};

// Plays the recording FLUX_SIM_REPLAY names; false when the variable is unset.
bool startReplayFromEnvironment();

} // namespace sim
