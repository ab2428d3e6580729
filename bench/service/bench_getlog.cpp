// Collecting a large dongle log through the simulated dongle: the rate, and
// how much the peak resident set (VmHWM, reset through /proc/self/clear_refs)
// rises during one retrieval. The retrieval keeps one frame at a time and
// QFile's write buffer, so the rise should not grow with the log's size.

#include "FluxLog.h"
#include "HidDevice.h"
#include "SimDongle.h"
#include "UpdateThread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

// Takes the request to open the log folder, as the desktop would.
class FolderSink : public QObject
{
    Q_OBJECT
public slots:
    void openUrl(const QUrl &) { }
};

namespace {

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

void BM_GetLog(benchmark::State &state)
{
    const qint64 size = state.range(0) << 20;
    QTemporaryDir workDir;
    const QString startDir = QDir::currentPath();
    QDir::setCurrent(workDir.path());

    sim::Bus::instance().reset();
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setGeneratedLog(size);
    dongle->setRecording(false);
    // The per-frame Debug and Info lines are the logger's cost, not the retrieval's.
    FluxLog::Logger::instance().setLevel(FluxLog::Warn);
    HidDevice::instance()->openDevice();
    UpdateThread worker;

    qint64 peakGrowth = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(QStringLiteral("log/log.zip"));
        resetPeak();
        const qint64 before = statusKiB("VmRSS:");
        state.ResumeTiming();
        ok = worker.getLog() && ok;
        state.PauseTiming();
        peakGrowth = qMax(peakGrowth, statusKiB("VmHWM:") - before);
        state.ResumeTiming();
    }
    HidDevice::instance()->closeDevice();
    sim::Bus::instance().reset();
    QDir::setCurrent(startDir);

    if (!ok)
        state.SkipWithError("a retrieval failed");
    state.counters["MB/s"]
        = benchmark::Counter(double(size) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_KiB"] = double(peakGrowth);
}

BENCHMARK(BM_GetLog)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FolderSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "openUrl");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_getlog.moc"
