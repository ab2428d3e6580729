// The cost of logging, side by side with spdlog's asynchronous logger in the
// same run, both writing the same kind of line (level, local time stamp,
// three items) to a file with one flush per line:
//  - Burst: what the calling thread pays per statement in a burst of 1000
//    lines that starts from a drained writer (the writer asleep);
//  - Sparse: one statement every 50 µs, the caller's cost of each;
//  - SilencedStatement: a statement below the threshold;
//  - Sustained: N lines submitted and then waited for until all are in the
//    file.
// Burst and Sparse report the time per statement (manual timing: the drain
// and the pauses between statements are not counted).

#include "FluxLog.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SustainedLines = 100000;
constexpr int BurstLines = 1000;
constexpr int SparseLines = 2000;
constexpr auto SparseSpacing = std::chrono::microseconds(50);
// Longer than the writer's nap: after it the writer has gone to sleep.
constexpr auto DrainPause = std::chrono::milliseconds(5);

QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_logging-XXXXXX"));
    return dir;
}

std::string scratchFile(const char *name)
{
    return QDir(scratch().path()).filePath(QString::fromLatin1(name)).toStdString();
}

// The process-wide logger with the production file destination (size rotation,
// limit high enough that no rotation happens while measuring).
FluxLog::Logger &fluxLogger()
{
    static bool ready = [] {
        FluxLog::Logger &logger = FluxLog::Logger::instance();
        logger.setLevel(FluxLog::Trace);
        logger.addDestination(FluxLog::createFileDestination(
            QString::fromStdString(scratchFile("fluxlog.txt")), FluxLog::RotationEnabled, qint64(1) << 40, 2));
        return true;
    }();
    (void)ready;
    return FluxLog::Logger::instance();
}

struct SpdlogSetup
{
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
};

// One writer thread, a queue of 8192 messages (spdlog's default), blocking
// when full (spdlog's default), level text and time stamp like ours, flushed
// after every line.
SpdlogSetup makeSpdlog(const char *file)
{
    SpdlogSetup s;
    s.pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(scratchFile(file), true);
    s.logger = std::make_shared<spdlog::async_logger>("bench", sink, s.pool, spdlog::async_overflow_policy::block);
    s.logger->set_pattern("%-5!l %Y-%m-%d %H:%M:%S.%e %v");
    s.logger->set_level(spdlog::level::trace);
    s.logger->flush_on(spdlog::level::trace);
    return s;
}

// Ends the pool after its queue is drained: every line is in the file then.
void finish(SpdlogSetup &s)
{
    s.logger.reset();
    s.pool.reset();
}

void drainFluxLog()
{
    fluxLogger().flush();
    std::this_thread::sleep_for(DrainPause);
}

void drainSpdlog(SpdlogSetup &s)
{
    while (s.pool->queue_size() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(DrainPause);
}

const QString PackageName = QStringLiteral("rk1126_update.7z");
const std::string PackageNameStd = "rk1126_update.7z";

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Burst_FluxLog(benchmark::State &state)
{
    fluxLogger();
    int i = 0;
    for (auto _ : state) {
        drainFluxLog();
        const auto start = Clock::now();
        for (int k = 0; k < BurstLines; ++k)
            FLOG_DEBUG() << "UpdateThread::sendGetLog" << ++i << PackageName;
        state.SetIterationTime(seconds(Clock::now() - start) / BurstLines);
    }
    fluxLogger().flush();
}

void Burst_spdlog(benchmark::State &state)
{
    SpdlogSetup s = makeSpdlog("spdlog-burst.txt");
    int i = 0;
    for (auto _ : state) {
        drainSpdlog(s);
        const auto start = Clock::now();
        for (int k = 0; k < BurstLines; ++k)
            s.logger->debug("UpdateThread::sendGetLog {} \"{}\" ", ++i, PackageNameStd);
        state.SetIterationTime(seconds(Clock::now() - start) / BurstLines);
    }
    finish(s);
}

// Calls `statement` once every 50 µs (busy-waiting in between, so that the
// caller's core stays awake like a thread at work) and returns the mean time
// of one call.
template <typename Statement> double sparse(Statement statement)
{
    Clock::duration spent {};
    auto next = Clock::now();
    for (int k = 0; k < SparseLines; ++k) {
        next += SparseSpacing;
        while (Clock::now() < next) { }
        const auto start = Clock::now();
        statement(k);
        spent += Clock::now() - start;
    }
    return seconds(spent) / SparseLines;
}

void Sparse_FluxLog(benchmark::State &state)
{
    fluxLogger();
    for (auto _ : state) {
        drainFluxLog();
        state.SetIterationTime(sparse([](int k) { FLOG_DEBUG() << "UpdateThread::sendGetLog" << k << PackageName; }));
    }
    fluxLogger().flush();
}

void Sparse_spdlog(benchmark::State &state)
{
    SpdlogSetup s = makeSpdlog("spdlog-sparse.txt");
    for (auto _ : state) {
        drainSpdlog(s);
        state.SetIterationTime(
            sparse([&s](int k) { s.logger->debug("UpdateThread::sendGetLog {} \"{}\" ", k, PackageNameStd); }));
    }
    finish(s);
}

int sideEffects = 0;
QString expensiveItem()
{
    ++sideEffects;
    return PackageName.repeated(4);
}

void SilencedStatement_FluxLog(benchmark::State &state)
{
    FluxLog::Logger &logger = fluxLogger();
    logger.setLevel(FluxLog::Info);
    for (auto _ : state) {
        FLOG_DEBUG() << "UpdateThread::sendGetLog" << expensiveItem();
        benchmark::ClobberMemory();
    }
    logger.setLevel(FluxLog::Trace);
    if (sideEffects != 0)
        state.SkipWithError("a silenced statement evaluated its items");
}

void SilencedStatement_spdlog(benchmark::State &state)
{
    SpdlogSetup s = makeSpdlog("spdlog-silenced.txt");
    s.logger->set_level(spdlog::level::info);
    for (auto _ : state) {
        // spdlog's arguments are evaluated before the level test; pass a
        // ready value so that only the call itself is measured.
        s.logger->debug("UpdateThread::sendGetLog {}", PackageNameStd);
        benchmark::ClobberMemory();
    }
    finish(s);
}

void Sustained_FluxLog(benchmark::State &state)
{
    FluxLog::Logger &logger = fluxLogger();
    for (auto _ : state) {
        for (int i = 0; i < SustainedLines; ++i)
            FLOG_DEBUG() << "UpdateThread::sendGetLog" << i << PackageName;
        logger.flush();
    }
    state.SetItemsProcessed(state.iterations() * SustainedLines);
}

void Sustained_spdlog(benchmark::State &state)
{
    for (auto _ : state) {
        SpdlogSetup s = makeSpdlog("spdlog-sustained.txt");
        for (int i = 0; i < SustainedLines; ++i)
            s.logger->debug("UpdateThread::sendGetLog {} \"{}\" ", i, PackageNameStd);
        finish(s);
    }
    state.SetItemsProcessed(state.iterations() * SustainedLines);
}

double minimum(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}
double maximum(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

void perStatement(benchmark::internal::Benchmark *b, int iterations)
{
    b->UseManualTime()
        ->Unit(benchmark::kNanosecond)
        ->Iterations(iterations)
        ->Repetitions(7)
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum)
        ->ReportAggregatesOnly(true);
}

void sustained(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(5)
        ->UseRealTime()
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum)
        ->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(Burst_FluxLog)->Apply([](benchmark::internal::Benchmark *b) { perStatement(b, 200); });
BENCHMARK(Burst_spdlog)->Apply([](benchmark::internal::Benchmark *b) { perStatement(b, 200); });
BENCHMARK(Sparse_FluxLog)->Apply([](benchmark::internal::Benchmark *b) { perStatement(b, 5); });
BENCHMARK(Sparse_spdlog)->Apply([](benchmark::internal::Benchmark *b) { perStatement(b, 5); });
BENCHMARK(SilencedStatement_FluxLog)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true);
BENCHMARK(SilencedStatement_spdlog)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true);
BENCHMARK(Sustained_FluxLog)->Apply(sustained);
BENCHMARK(Sustained_spdlog)->Apply(sustained);

BENCHMARK_MAIN();
