// Collecting a large dongle log through the simulated dongle with the tool's
// real logging: the logger at Trace (two lines per received frame) writing
// to a size-rotated file destination with the program's settings.
//  - BM_GetLog: the rate at full simulated speed, and how much the peak
//    resident set (VmHWM, reset through /proc/self/clear_refs) rises during
//    one retrieval; the rise should not grow with the log's size.
//  - BM_GetLogTraceVsWarn: 64 MiB at the device's pace (one report per
//    125 µs; second argument) and at full simulated speed (0), the logger at
//    Trace and at Warn taken in turn in every iteration (alternating which
//    goes first); the speed at Trace over the speed at Warn, per iteration
//    and over all.
// Every figure comes with the time per report it was measured at (the
// retrieval's wall time over the log's reports). At the device's pace the
// simulated dongle holds each answer report back until its slot, absolute
// deadlines 125 µs apart (setPaceUs), so a late wake-up of the reader does
// not slow the rate: the reports come at 125 µs each, not at 125 µs plus
// each sleep's overshoot.

#include "FluxLog.h"
#include "HidDevice.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "UpdateThread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// Takes the request to open the log folder, as the desktop would.
class FolderSink : public QObject
{
    Q_OBJECT
public slots:
    void openUrl(const QUrl &) { }
};

namespace {

// The device's pace: a high-speed HID interrupt endpoint, one report per 125 µs.
constexpr int DevicePaceUs = 125;

// The reports a retrieval of `size` bytes reads: the log's data reports and
// the one that ends it.
qint64 logReports(qint64 size)
{
    return (size + FRAME_PAYLOAD_MAX - 1) / FRAME_PAYLOAD_MAX + 1;
}

qint64 statusKiB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeak()
{
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

QTemporaryDir &logFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_getlog-XXXXXX"));
    return dir;
}

// The program's log file: 10 MiB, two backups, every line flushed.
void addProgramLogFile()
{
    FluxLog::Logger::instance().addDestination(FluxLog::createFileDestination(
        logFolder().filePath(QStringLiteral("Fluxmender.txt")), FluxLog::RotationEnabled, 10485760, 2));
}

// A simulated dongle streaming a generated log, the worker's device open,
// in a working folder of its own.
class Rig
{
public:
    // `paceUs`: the dongle's time per report each way (0: as fast as it can).
    Rig(qint64 size, int paceUs)
    {
        startDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        sim::Bus::instance().reset();
        dongle = sim::Bus::instance().plug(sim::Interface());
        dongle->setGeneratedLog(size);
        dongle->setRecording(false);
        dongle->setPaceUs(paceUs);
        if (HidDevice::instance()->openDevice() != 0)
            std::fprintf(stderr, "the simulated dongle did not open\n");
    }
    ~Rig()
    {
        HidDevice::instance()->closeDevice();
        sim::Bus::instance().reset();
        QDir::setCurrent(startDir);
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // One retrieval at the logger's given level; its wall time in seconds,
    // or a negative value when it failed.
    double retrieve(FluxLog::Level level)
    {
        QFile::remove(QStringLiteral("log/log.zip"));
        FluxLog::Logger::instance().setLevel(level);
        QElapsedTimer clock;
        clock.start();
        const bool ok = worker.getLog();
        // The lines are the logger's to write; they count while the caller waits.
        FluxLog::Logger::instance().flush();
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        FluxLog::Logger::instance().setLevel(FluxLog::Trace);
        return ok ? elapsed : -1.0;
    }

    UpdateThread worker;

private:
    QTemporaryDir workDir;
    QString startDir;
    std::shared_ptr<sim::Dongle> dongle;
};

void BM_GetLog(benchmark::State &state)
{
    const qint64 size = state.range(0) << 20;
    Rig rig(size, 0);
    qint64 peakGrowth = 0;
    double seconds = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const qint64 before = statusKiB("VmRSS:");
        state.ResumeTiming();
        const double elapsed = rig.retrieve(FluxLog::Trace);
        ok = elapsed >= 0 && ok;
        seconds += elapsed;
        state.PauseTiming();
        peakGrowth = qMax(peakGrowth, statusKiB("VmHWM:") - before);
        state.ResumeTiming();
    }
    if (!ok)
        state.SkipWithError("a retrieval failed");
    state.counters["MB/s"]
        = benchmark::Counter(double(size) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_KiB"] = double(peakGrowth);
    state.counters["us_per_report"] = 1e6 * seconds / double(state.iterations()) / double(logReports(size));
}

void BM_GetLogTraceVsWarn(benchmark::State &state)
{
    const qint64 size = state.range(0) << 20;
    Rig rig(size, int(state.range(1)));
    double traceTotal = 0;
    double warnTotal = 0;
    std::vector<double> ratios;
    bool ok = true;
    bool traceFirst = true;
    for (auto _ : state) {
        double trace = 0;
        double warn = 0;
        if (traceFirst) {
            trace = rig.retrieve(FluxLog::Trace);
            warn = rig.retrieve(FluxLog::Warn);
        } else {
            warn = rig.retrieve(FluxLog::Warn);
            trace = rig.retrieve(FluxLog::Trace);
        }
        traceFirst = !traceFirst;
        if (trace < 0 || warn < 0) {
            ok = false;
            continue;
        }
        traceTotal += trace;
        warnTotal += warn;
        ratios.push_back(warn / trace);
    }
    if (!ok || ratios.empty()) {
        state.SkipWithError("a retrieval failed");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["trace_MB/s"] = double(size) * double(ratios.size()) / 1e6 / traceTotal;
    state.counters["warn_MB/s"] = double(size) * double(ratios.size()) / 1e6 / warnTotal;
    state.counters["ratio"] = warnTotal / traceTotal;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
    const double reports = double(ratios.size()) * double(logReports(size));
    state.counters["trace_us_per_report"] = 1e6 * traceTotal / reports;
    state.counters["warn_us_per_report"] = 1e6 * warnTotal / reports;
}

BENCHMARK(BM_GetLog)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GetLogTraceVsWarn)
    ->Args({ 64, DevicePaceUs })
    ->Args({ 64, 0 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

} // namespace

int main(int argc, char **argv)
{
    // The simulated dongle's waits end as close to their deadlines as the
    // kernel allows (its default timer slack adds up to 50 µs to each).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    QCoreApplication app(argc, argv);
    FolderSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "openUrl");
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);
    addProgramLogFile();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_getlog.moc"
