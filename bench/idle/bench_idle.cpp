// The cost of idling: the worker loop left alone for a while, with no dongle
// (every pass scans for one) and with a dongle that is plugged in but asked
// for nothing (every pass opens and closes it). Reported as CPU time (user +
// system, getrusage RUSAGE_SELF: the whole process, this thread sleeping) per
// second of wall time; the target is well under 1 % of one core.
//
// bench_idle runs the loop over the simulated dongle; bench_idle_hidraw over
// the real hidapi library, so its "no dongle" figure includes what scanning
// the machine's real HID devices costs. FLUX_IDLE_SECONDS sets the length of
// each measurement (default 10).

#include "SimDongleSeam.h"
#include "UpdateThread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int measuredSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("FLUX_IDLE_SECONDS");
    return seconds > 0 ? seconds : 10;
}

void idleLoop(benchmark::State &state, bool plugged)
{
    if (plugged && !idleseam::canPlug()) {
        state.SkipWithError("no simulated dongle in this build");
        return;
    }
    for (auto _ : state) {
        idleseam::reset();
        if (plugged)
            idleseam::plug();
        UpdateThread worker;
        worker.startThread();
        // Past the first connection and its identity queries.
        QThread::msleep(1000);

        const int opensBefore = idleseam::openCount();
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QThread::msleep(static_cast<unsigned long>(measuredSeconds()) * 1000);
        const double cpu = cpuSeconds() - cpuBefore;
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        const int opens = opensBefore < 0 ? -1 : idleseam::openCount() - opensBefore;

        worker.stopThread(5000);
        state.SetIterationTime(elapsed);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / elapsed;
        state.counters["cpu_ms_per_s"] = 1000.0 * cpu / elapsed;
        if (opens >= 0)
            state.counters["opens_per_s"] = double(opens) / elapsed;
        idleseam::reset();
    }
}

} // namespace

BENCHMARK_CAPTURE(idleLoop, no_dongle, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idleLoop, idle_dongle, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
