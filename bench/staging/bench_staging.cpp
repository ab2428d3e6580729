// Staging a 1 GiB package through the real window, as the user starts an
// upgrade: the press on the update button stages the package (copy and
// digest) and the window must keep serving its event loop meanwhile.
//
// BM_Staging presses the button from inside the event loop and follows a
// 10 ms timer until the staging is done: the longest gap between two of its
// ticks is how long the window went without serving its events (target: never
// more than 50 ms). In turn with each staging it runs `cp` of the same file
// into the same folder followed by `md5sum` of the copy, the two steps the
// staging does in one pass (target: staging at most 0.8 x their time). The
// package is written once beforehand, so every run reads it from the page
// cache. Both write to a fresh file (the earlier copy is removed beforehand,
// outside the measured time) and start with nothing waiting to be written
// back (a sync before each leg). The dongle refuses the transfer that follows, so that no upgrade
// runs after the staging.
//
// FLUX_STAGING_MIB sets the package size (default 1024).

#include "BenchSpread.h"
#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "FluxLog.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "Staging.h"
#include "UpdateThread.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Varied bytes behind the archive signature, so nothing is sparse or trivially compressible.
bool writePackage(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(int(kMiB), Qt::Uninitialized);
    quint64 x = 88172645463325252ull;
    for (qint64 done = 0; done < size; done += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        if (done == 0)
            std::memcpy(block.data(), "7z\xBC\xAF\x27\x1C", 6);
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return file.flush();
}

struct StagingRun
{
    double seconds = -1;
    double longestGapMs = 0;
};

// One press on the update button, followed until the staging is done.
StagingRun stageThroughWindow(MainWindow &window)
{
    StagingRun run;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    bool started = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            run.longestGapMs = std::max(run.longestGapMs, double(now - lastTick) / 1e6);
        lastTick = now;
        if (started && !MainWindowProbe::staging(window)) {
            run.seconds = double(now) / 1e9;
            loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        lastTick = 0;
        ticker.start();
        window.findChild<QPushButton *>(QStringLiteral("btn_update"))->click();
        started = true;
        if (!MainWindowProbe::staging(window))
            loop.quit(); // refused at once: no staging to follow
    });
    loop.exec();
    return run;
}

double copyThenDigest(const QString &package, const QString &folder)
{
    const QString copy = folder + QStringLiteral("/cp-reference.7z");
    QElapsedTimer clock;
    clock.start();
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && md5sum \"$1\" > /dev/null"), package, copy });
    const bool ok
        = shell.waitForFinished(300000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QFile::remove(copy);
    return ok ? seconds : -1;
}

void BM_Staging(benchmark::State &state)
{
    const qint64 mib = qEnvironmentVariableIntValue("FLUX_STAGING_MIB") > 0
        ? qEnvironmentVariableIntValue("FLUX_STAGING_MIB")
        : 1024;
    QTemporaryDir source;
    const QString package = source.filePath(QStringLiteral("firmware.7z"));
    if (!source.isValid() || !writePackage(package, mib * kMiB)) {
        state.SkipWithError("cannot write the package");
        return;
    }

    sim::Bus::instance().reset();
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    MainWindow window;
    window.show();
    UpdateThread *worker = MainWindowProbe::worker(window);
    QElapsedTimer waiting;
    waiting.start();
    while (!worker->isConnected() && waiting.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!worker->isConnected()) {
        state.SkipWithError("the simulated dongle was not found");
        return;
    }
    // The transfer after each staging fails at its first frame.
    dongle->setRefuseWrites(true);
    setOpenFileNameFunction(
        [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
    window.findChild<QPushButton *>(QStringLiteral("btn_get_file"))->click();

    std::vector<double> staging;
    std::vector<double> reference;
    std::vector<double> gaps;
    std::vector<double> pairRatios;
    bool stagingFirst = true;
    for (auto _ : state) {
        double s = -1;
        double r = -1;
        for (int leg = 0; leg < 2; ++leg) {
            // The earlier legs' written gigabytes reach the disk first, so
            // that neither leg is slowed by writing back the other's.
            ::sync();
            if ((leg == 0) == stagingFirst) {
                // Like cp's copy, the staged copy goes to a fresh file: the
                // earlier run's 1 GiB is not freed inside the measured time.
                QFile::remove(updateFolder() + QLatin1String(Staging::packageName));
                const StagingRun run = stageThroughWindow(window);
                s = run.seconds;
                gaps.push_back(run.longestGapMs);
                MainWindowProbe::updateDialog(window)->hide();
            } else {
                r = copyThenDigest(package, updateFolder());
            }
        }
        stagingFirst = !stagingFirst;
        if (s < 0 || r < 0) {
            state.SkipWithError(s < 0 ? "the staging did not run" : "cp or md5sum failed");
            break;
        }
        staging.push_back(s);
        reference.push_back(r);
        pairRatios.push_back(s / r);
    }
    setOpenFileNameFunction({});
    if (staging.empty())
        return;
    const Spread st = spread(staging);
    const Spread re = spread(reference);
    const Spread ga = spread(gaps);
    const Spread ra = spread(pairRatios);
    state.counters["staging_s"] = st.median;
    state.counters["cp_md5sum_s"] = re.median;
    state.counters["ratio"] = st.median / re.median;
    state.counters["longest_gap_ms"] = ga.max;
    std::printf("\nStaging a %lld MiB package through the window, %d runs in turn with cp + md5sum "
                "(min / median / max):\n",
        mib, int(staging.size()));
    std::printf("  staging                     : %6.2f / %6.2f / %6.2f s\n", st.min, st.median, st.max);
    std::printf("  cp, then md5sum of the copy : %6.2f / %6.2f / %6.2f s\n", re.min, re.median, re.max);
    std::printf("  ratio per pair              : %6.2f / %6.2f / %6.2f  (target <= 0.8)\n", ra.min, ra.median, ra.max);
    std::printf(
        "  longest gap of a 10 ms timer: %6.1f / %6.1f / %6.1f ms  (target <= 50 ms)\n", ga.min, ga.median, ga.max);
}
BENCHMARK(BM_Staging)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    QDir().mkpath(dataFolder());
    // The tool's own threshold, with no destination: the lines cost what they cost.
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MainWindowProbe::releaseDialogs();
    return 0;
}
