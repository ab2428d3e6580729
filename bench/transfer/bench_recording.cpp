// What recording the dongle link (--record) costs a firmware transfer, against
// the simulated dongle. Every iteration sends the same 16 MiB package twice,
// once plain and once recorded to a file, in alternating order, so that both
// legs see the same machine load; the cost is the recorded leg's extra time
// over the plain one's, summed over the run. Starting the recording (the
// file's creation) and stopping it (the writer thread's last blocks and the
// file's close, at the program's end) are shown apart: they happen once per
// run of the tool, not per transfer.
//
// BM_RecordingCost/0 writes as fast as the simulator takes reports (the
// recorder's own cost per frame, the worst case); BM_RecordingCost/125 paces
// the simulated dongle at one report per 125 microseconds each way, the
// interval of a high-speed interrupt endpoint, nearer to what a real dongle
// allows. The pace is kept by absolute deadlines (setPaceUs), as in the
// transfer benchmark, so a write that wakes late does not slow the rate; each
// leg reports the time per report it was measured at.

#include "FluxLog.h"
#include "HidDevice.h"
#include "Recorder.h"
#include "SimDongle.h"
#include "Staging.h"
#include "UpdateThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr qint64 kPackage = 16 * 1024 * 1024;
const QByteArray kDescription = "[General]\nProcessor=rk1126\nrk1126_update.7z=0cc175b9c0f1b6a831c399e269772661\n";

QString recordingPath;
// Per pace: the cost in percent and each leg's time per report, in µs.
struct Cost
{
    double percent = 0;
    double plainUsPerReport = 0;
    double recordedUsPerReport = 0;
};
std::map<std::string, Cost> costs;

bool stage()
{
    QFile package(updateFolder() + QStringLiteral("rk1126_update.7z"));
    if (!package.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 done = 0; done < kPackage; done += block.size()) {
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        if (package.write(block) != block.size())
            return false;
    }
    QFile description(updateFolder() + QStringLiteral("rk1126.ini"));
    return description.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && description.write(kDescription) == kDescription.size();
}

void BM_RecordingCost(benchmark::State &state)
{
    if (!stage()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    sim::Bus::instance().reset();
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setRecording(false);
    dongle->setFileMemoryLimit(0);
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    dongle->setPaceUs(int(state.range(0)));
    HidDevice *device = HidDevice::instance();
    if (device->openDevice() != 0) {
        state.SkipWithError("no simulated dongle");
        return;
    }
    UpdateThread worker;
    using Clock = std::chrono::steady_clock;
    Clock::duration plainTime {};
    Clock::duration recordedTime {};
    Clock::duration startTime {};
    Clock::duration stopTime {};
    bool recordedFirst = false;
    int frames = 0;
    int legs = 0;
    qint64 recordingBytes = 0;
    for (auto _ : state) {
        for (int leg = 0; leg < 2; ++leg) {
            const bool recorded = (leg == 0) == recordedFirst;
            dongle->clearRecords();
            // A new file every time: emptying the last one would cost the
            // file system more than writing it did.
            const QString path = QStringLiteral("%1.%2").arg(recordingPath).arg(++legs);
            const Clock::time_point start = Clock::now();
            if (recorded && !Recorder::start(path, Recorder::Secrets::Masked, { QStringLiteral("bench") }).ok()) {
                state.SkipWithError("cannot record");
                break;
            }
            // Opened after the start, as in a run of the tool: the header is
            // written then, and the lines go to the disk as they come.
            device->closeDevice();
            if (device->openDevice() != 0) {
                state.SkipWithError("no simulated dongle");
                break;
            }
            const Clock::time_point started = Clock::now();
            const bool ok = worker.transferFirmware(StagedPackage::inFolder(updateFolder())) == 0;
            const Clock::time_point sent = Clock::now();
            (recorded ? recordedTime : plainTime) += sent - started;
            if (recorded) {
                Recorder::stop();
                startTime += started - start;
                stopTime += Clock::now() - sent;
                recordingBytes = QFileInfo(path).size();
                QFile::remove(path);
            }
            frames = dongle->writeCount();
            if (!ok) {
                state.SkipWithError("transfer failed");
                break;
            }
        }
        recordedFirst = !recordedFirst;
    }
    device->closeDevice();
    const double iterations = double(state.iterations());
    if (plainTime.count() > 0 && iterations > 0) {
        const double plain = std::chrono::duration<double>(plainTime).count();
        const double recorded = std::chrono::duration<double>(recordedTime).count();
        state.counters["cost_pct"] = 100.0 * (recorded - plain) / plain;
        state.counters["us_per_frame"] = 1e6 * (recorded - plain) / iterations / frames;
        state.counters["plain_MB/s"] = double(kPackage) * iterations / plain / 1e6;
        state.counters["recorded_MB/s"] = double(kPackage) * iterations / recorded / 1e6;
        state.counters["plain_us_per_report"] = 1e6 * plain / iterations / frames;
        state.counters["recorded_us_per_report"] = 1e6 * recorded / iterations / frames;
        costs[std::to_string(state.range(0))] = { state.counters["cost_pct"], state.counters["plain_us_per_report"],
            state.counters["recorded_us_per_report"] };
    }
    state.counters["start_ms"] = std::chrono::duration<double, std::milli>(startTime).count() / iterations;
    state.counters["stop_ms"] = std::chrono::duration<double, std::milli>(stopTime).count() / iterations;
    state.counters["frames"] = frames;
    state.counters["recording_MB"] = double(recordingBytes) / 1e6;
}
BENCHMARK(BM_RecordingCost)->Arg(0)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The recorder's own work for one full data frame, without a transfer: the
// line built on the calling thread, the file written by the writer thread.
void BM_RecordFrame(benchmark::State &state)
{
    if (!Recorder::start(recordingPath, Recorder::Secrets::Masked, { QStringLiteral("bench") }).ok()) {
        state.SkipWithError("cannot record");
        return;
    }
    Recorder *recorder = Recorder::active();
    recorder->opened(RecordedDongle()); // the header goes out, as at a run's first open
    std::vector<unsigned char> frame(1024);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<unsigned char>(i * 131 + 7);
    for (auto _ : state)
        recorder->wrote(frame.data(), int(frame.size()), int(frame.size()));
    Recorder::stop();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
    QDir().mkpath(dataFolder());
    QDir().mkpath(updateFolder());
    recordingPath = folder.filePath(QStringLiteral("transfer.jsonl"));
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto &entry : costs)
        std::printf("recording cost, simulated pace %s us per report (0: none): %.1f %% of the plain transfer "
                    "(measured %.1f us per report plain, %.1f us recorded)\n",
            entry.first.c_str(), entry.second.percent, entry.second.plainUsPerReport, entry.second.recordedUsPerReport);
    return 0;
}
