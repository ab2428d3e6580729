// The cost of logging, side by side with spdlog's asynchronous logger:
//  - EnabledStatement: what the calling thread pays for one statement that
//    produces a line (format and queue; the writer thread does the file work);
//  - SilencedStatement: a statement below the threshold;
//  - Sustained: N lines submitted and then waited for until all are in the
//    file, one flush per line on both sides.
// Both write the same kind of line: level, time stamp, three items.

#include "FluxLog.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace {

constexpr int SustainedLines = 100000;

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

// One writer thread, a queue of queueSize messages, blocking when full (spdlog's
// default), level text and time stamp like ours, flushed after every line.
SpdlogSetup makeSpdlog(const char *file, size_t queueSize)
{
    SpdlogSetup s;
    s.pool = std::make_shared<spdlog::details::thread_pool>(queueSize, 1);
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

const QString PackageName = QStringLiteral("rk1126_update.7z");
const std::string PackageNameStd = "rk1126_update.7z";

void EnabledStatement_FluxLog(benchmark::State &state)
{
    FluxLog::Logger &logger = fluxLogger();
    int i = 0;
    for (auto _ : state)
        FLOG_DEBUG() << "UpdateThread::sendGetLog" << ++i << PackageName;
    logger.flush();
}

void EnabledStatement_spdlog(benchmark::State &state)
{
    // Room for every measured line, so the caller never waits for the writer.
    SpdlogSetup s = makeSpdlog("spdlog-enabled.txt", size_t(state.max_iterations) + 16);
    int i = 0;
    for (auto _ : state)
        s.logger->debug("UpdateThread::sendGetLog {} \"{}\" ", ++i, PackageNameStd);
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
    SpdlogSetup s = makeSpdlog("spdlog-silenced.txt", 8192);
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
        SpdlogSetup s = makeSpdlog("spdlog-sustained.txt", 8192);
        for (int i = 0; i < SustainedLines; ++i)
            s.logger->debug("UpdateThread::sendGetLog {} \"{}\" ", i, PackageNameStd);
        finish(s);
    }
    state.SetItemsProcessed(state.iterations() * SustainedLines);
}

} // namespace

// Fixed iteration counts keep the queued lines (and so the memory) bounded.
BENCHMARK(EnabledStatement_FluxLog)->Iterations(200000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EnabledStatement_spdlog)->Iterations(200000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SilencedStatement_FluxLog)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SilencedStatement_spdlog)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Sustained_FluxLog)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(Sustained_spdlog)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

BENCHMARK_MAIN();
