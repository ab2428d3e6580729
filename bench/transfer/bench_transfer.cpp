// Firmware transfer throughput and memory, against the simulated dongle.
//
// BM_Transfer sends a staged 64 MiB package (and its description) with
// UpdateThread::transferFirmware. BM_RawFrames writes as many frames of the
// same sizes straight through the same simulated hid_write, all data frames
// from one reused buffer: the ceiling the transfer can reach. BM_TransferVsRaw
// runs the two in turn in every iteration and gives their ratio.
//
// BM_WindowVsRaw/<µs per report>/<receiver> does the same with the window
// listening, as in the tool: a real MainWindow (offscreen) with the update
// card up, its GUI thread in its event loop, the transfer on another thread.
// Receiver 0 is the window as it is (its progress relay and display timer);
// receiver 1 is a queued slot per chunk that moves the card's bar, the way the
// window used to listen, for comparison. At 125 µs per report (the dongle's
// pace, 1024-byte reports at about 8 MB/s) it reports the GUI thread's CPU
// share during the transfer; at 0 the link runs at full simulated speed.
//
// BM_PeakMemory/<MiB> sends a package of that size and reports how far the
// peak resident set (VmHWM, reset through /proc/self/clear_refs) rose during a
// send: it should not grow with the package size.
//
// BM_ReadPackageOnly reads the package the way the transfer does and sends
// nothing, to show how the gap between the first two divides up.

#include "DongleUpdateDialog.h"
#include "FluxLog.h"
#include "HidDevice.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "Staging.h"
#include "UpdateThread.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <hidapi.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <time.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kThroughputPackage = 64 * kMiB;
const QByteArray kDescription = "[General]\nProcessor=rk1126\nrk1126_update.7z=0cc175b9c0f1b6a831c399e269772661\n";

QString stagedPackage()
{
    return updateFolder() + QStringLiteral("rk1126_update.7z");
}
QString stagedDescription()
{
    return updateFolder() + QStringLiteral("rk1126.ini");
}

// A package of real, varied bytes (so the page cache holds what is read).
bool writePackage(qint64 size)
{
    QFile file(stagedPackage());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(int(kMiB), Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 done = 0; done < size; done += block.size()) {
        for (int i = 0; i < block.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            block[i] = char(x);
        }
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// A package that takes no disk space: for the memory runs, where only the
// tool's own memory matters.
bool writeSparsePackage(qint64 size)
{
    QFile file(stagedPackage());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

bool writeDescription()
{
    QFile file(stagedDescription());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(kDescription) == kDescription.size();
}

std::shared_ptr<sim::Dongle> plugQuietDongle()
{
    sim::Bus::instance().reset();
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setRecording(false);
    dongle->setFileMemoryLimit(0);
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    return dongle;
}

// One request frame as the tool builds it.
QByteArray buildFrame(int command, const QByteArray &payload, int reply = 0)
{
    QByteArray frame(FRAME_SIZE, '\0');
    const auto put = [&frame](int offset, qint32 value) {
        const qint32 le = qToLittleEndian(value);
        std::memcpy(frame.data() + offset, &le, sizeof le);
    };
    put(0, REPORT_ID);
    put(4, command);
    put(8, reply);
    put(36, payload.size());
    std::memcpy(frame.data() + FRAME_HEADER_SIZE, payload.constData(), size_t(payload.size()));
    return frame;
}

// The frames of a transfer without the package's bytes: per file a begin and
// an end frame and the number and sizes of its data frames; every data frame
// goes out of one buffer, so the reference pays no memory traffic the
// transfer does not (the package itself is read from the page cache there).
struct RawPlan
{
    struct File
    {
        QByteArray begin;
        QByteArray end;
        qint64 size = 0;
    };
    std::vector<File> files;
    QByteArray upgrade;
    // The one data frame, its length field rewritten for a file's last chunk.
    mutable std::vector<unsigned char> data;
    qint64 frames = 0;
};

RawPlan rawPlan()
{
    RawPlan plan;
    for (const QString &path : UpdateThread::updateFileList(StagedPackage::inFolder(updateFolder()))) {
        const QString name = QFileInfo(path).fileName();
        RawPlan::File file;
        file.begin = buildFrame(COMMAND_WRITE_FILE_BEGIN, QStringLiteral("/tmp/%1").arg(name).toUtf8());
        file.end = buildFrame(COMMAND_WRITE_FILE_END, name.toUtf8());
        file.size = QFileInfo(path).size();
        plan.frames += 2 + (file.size + FRAME_PAYLOAD_MAX - 1) / FRAME_PAYLOAD_MAX;
        plan.files.push_back(file);
    }
    plan.upgrade = buildFrame(COMMAND_UPGRADE, QByteArrayLiteral("/tmp/rk1126.ini"), -1);
    plan.frames += 1;
    const QByteArray data = buildFrame(COMMAND_WRITE_FILE_DATA, QByteArray(FRAME_PAYLOAD_MAX, '\x5a'));
    plan.data.assign(data.constData(), data.constData() + data.size());
    return plan;
}

bool writeFrame(hid_device *handle, const QByteArray &frame)
{
    return hid_write(handle, reinterpret_cast<const unsigned char *>(frame.constData()), size_t(frame.size())) >= 0;
}

// Writes the frames back to back and takes the upgrade answer: the link alone.
// The tool's own link and a second, raw one beside it on the same dongle, for
// the benches that take the two in turn. Null (the bench skipped) when either
// does not open.
hid_device *openBothLinks(benchmark::State &state)
{
    HidDevice *device = HidDevice::instance();
    if (device->openDevice() != 0) {
        state.SkipWithError("no simulated dongle");
        return nullptr;
    }
    const sim::Interface iface;
    hid_device *handle = hid_open_path(iface.path.toUtf8().constData());
    if (!handle) {
        device->closeDevice();
        state.SkipWithError("no simulated dongle");
    }
    return handle;
}

bool sendRawFrames(hid_device *handle, const RawPlan &plan)
{
    unsigned char *data = plan.data.data();
    const auto setLength = [data](qint32 length) {
        const qint32 le = qToLittleEndian(length);
        std::memcpy(data + 36, &le, sizeof le);
    };
    for (const RawPlan::File &file : plan.files) {
        if (!writeFrame(handle, file.begin))
            return false;
        for (qint64 left = file.size; left > 0; left -= FRAME_PAYLOAD_MAX) {
            setLength(qint32(std::min<qint64>(left, FRAME_PAYLOAD_MAX)));
            if (hid_write(handle, data, plan.data.size()) < 0)
                return false;
        }
        if (!writeFrame(handle, file.end))
            return false;
    }
    unsigned char answer[FRAME_SIZE];
    return writeFrame(handle, plan.upgrade) && hid_read_timeout(handle, answer, sizeof answer, 80000) > 0;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

qint64 vmHwmKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets the peak resident set start again from the current one. Memory freed
// by earlier runs goes back to the system first: otherwise an allocation could
// reuse pages that are already resident and go unseen.
bool resetPeakRss()
{
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

void BM_Transfer(benchmark::State &state)
{
    if (!writePackage(kThroughputPackage) || !writeDescription()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    const qint64 total
        = UpdateThread::totalFileSize(UpdateThread::updateFileList(StagedPackage::inFolder(updateFolder())));
    auto dongle = plugQuietDongle();
    HidDevice *device = HidDevice::instance();
    if (device->openDevice() != 0) {
        state.SkipWithError("no simulated dongle");
        return;
    }
    UpdateThread worker;
    int frames = 0;
    for (auto _ : state) {
        dongle->clearRecords();
        if (worker.transferFirmware(StagedPackage::inFolder(updateFolder())) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        frames = dongle->writeCount();
    }
    device->closeDevice();
    state.counters["MB/s"]
        = benchmark::Counter(double(total) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_Transfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);

void BM_RawFrames(benchmark::State &state)
{
    if (!writePackage(kThroughputPackage) || !writeDescription()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    const qint64 total
        = UpdateThread::totalFileSize(UpdateThread::updateFileList(StagedPackage::inFolder(updateFolder())));
    const RawPlan plan = rawPlan();

    auto dongle = plugQuietDongle();
    hid_init();
    const sim::Interface iface;
    hid_device *handle = hid_open_path(iface.path.toUtf8().constData());
    if (!handle) {
        state.SkipWithError("no simulated dongle");
        return;
    }
    for (auto _ : state) {
        if (!sendRawFrames(handle, plan)) {
            state.SkipWithError("write refused");
            break;
        }
        dongle->clearRecords();
    }
    hid_close(handle);
    hid_exit();
    state.counters["MB/s"]
        = benchmark::Counter(double(total) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames"] = double(plan.frames);
}
BENCHMARK(BM_RawFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);

// The two above taken in turn within every iteration, so that a change in the
// machine's load between them (other builds running) touches both alike. The
// ratio is the raw loop's time over the transfer's, summed over the run.
void BM_TransferVsRaw(benchmark::State &state)
{
    if (!writePackage(kThroughputPackage) || !writeDescription()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    const RawPlan plan = rawPlan();
    auto dongle = plugQuietDongle();
    HidDevice *device = HidDevice::instance();
    hid_device *handle = openBothLinks(state);
    if (!handle)
        return;
    UpdateThread worker;
    using Clock = std::chrono::steady_clock;
    Clock::duration rawTime {};
    Clock::duration transferTime {};
    bool rawFirst = true;
    for (auto _ : state) {
        for (int leg = 0; leg < 2; ++leg) {
            const bool raw = (leg == 0) == rawFirst;
            dongle->clearRecords();
            const Clock::time_point start = Clock::now();
            const bool ok = raw ? sendRawFrames(handle, plan)
                                : worker.transferFirmware(StagedPackage::inFolder(updateFolder())) == 0;
            (raw ? rawTime : transferTime) += Clock::now() - start;
            if (!ok) {
                state.SkipWithError(raw ? "raw frames refused" : "transfer failed");
                break;
            }
        }
        rawFirst = !rawFirst;
    }
    hid_close(handle);
    device->closeDevice();
    if (transferTime.count() > 0)
        state.counters["ratio_pct"] = 100.0 * double(rawTime.count()) / double(transferTime.count());
}
BENCHMARK(BM_TransferVsRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);

// The former way the window listened: every chunk's report queued to the GUI
// thread, each moving the card's bar.
class PerChunkReceiver : public QObject
{
public:
    explicit PerChunkReceiver(DongleUpdateDialog *shownCard)
        : card(shownCard)
    {
    }
    void show(qint64 total, qint64 sent) { card->updateProgress(qint64(double(sent) * 0.7), total); }

private:
    DongleUpdateDialog *card;
};

// Runs `leg` on a thread of its own while this (the GUI) thread serves its
// event loop; returns the leg's wall time and adds this thread's CPU time.
template <typename Leg> double runBesideEventLoop(Leg leg, bool &ok, double &guiCpu)
{
    QEventLoop loop;
    std::atomic<double> seconds { 0 };
    const double cpuBefore = threadCpuSeconds();
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        ok = leg();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    sender.join();
    guiCpu += threadCpuSeconds() - cpuBefore;
    return seconds;
}

void BM_WindowVsRaw(benchmark::State &state)
{
    const int paceUs = int(state.range(0));
    const bool perChunk = state.range(1) == 1;
    // At the device's pace a smaller package keeps the run short.
    if (!writePackage(paceUs > 0 ? 16 * kMiB : kThroughputPackage) || !writeDescription()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    const RawPlan plan = rawPlan();
    auto dongle = plugQuietDongle();

    // The window's destructor stops its worker, which cuts short every wait
    // on the link for good; the benchmarks after this one need them again.
    struct WaitsRestored
    {
        ~WaitsRestored() { HidDevice::instance()->abortWaits(false); }
    } waitsRestored;
    MainWindow window;
    window.show();
    UpdateThread *worker = MainWindowProbe::worker(window);
    // The window's own loop would poll the same dongle; the benchmark sends.
    worker->stopThread(5000);
    // The stop also cut short every wait on the link; the transfer needs them.
    HidDevice::instance()->abortWaits(false);
    DongleUpdateDialog *card = MainWindowProbe::updateDialog(window);
    std::unique_ptr<PerChunkReceiver> receiver;
    QMetaObject::Connection perChunkConnection;
    if (perChunk) {
        receiver = std::make_unique<PerChunkReceiver>(card);
        perChunkConnection = QObject::connect(
            worker, &UpdateThread::updateDongleProcess, receiver.get(), &PerChunkReceiver::show, Qt::QueuedConnection);
    }
    dongle->setPaceUs(paceUs);

    HidDevice *device = HidDevice::instance();
    hid_device *handle = openBothLinks(state);
    if (!handle)
        return;

    double rawTime = 0;
    double transferTime = 0;
    double rawGuiCpu = 0;
    double transferGuiCpu = 0;
    bool rawFirst = true;
    for (auto _ : state) {
        for (int leg = 0; leg < 2; ++leg) {
            const bool raw = (leg == 0) == rawFirst;
            dongle->clearRecords();
            // The card up and reset, as when the user starts an upgrade.
            MainWindowProbe::beginUpgrade(window);
            // The card's first paint before the clock starts, for both legs.
            {
                QEventLoop settle;
                QTimer::singleShot(30, &settle, &QEventLoop::quit);
                settle.exec();
            }
            bool ok = false;
            if (raw)
                rawTime += runBesideEventLoop([&] { return sendRawFrames(handle, plan); }, ok, rawGuiCpu);
            else
                transferTime += runBesideEventLoop(
                    [&] { return worker->transferFirmware(StagedPackage::inFolder(updateFolder())) == 0; }, ok,
                    transferGuiCpu);
            card->hide();
            if (!ok) {
                state.SkipWithError(raw ? "raw frames refused" : "transfer failed");
                break;
            }
        }
        rawFirst = !rawFirst;
    }
    QObject::disconnect(perChunkConnection);
    dongle->setPaceUs(0);
    hid_close(handle);
    device->closeDevice();
    if (transferTime > 0) {
        state.counters["ratio_pct"] = 100.0 * rawTime / transferTime;
        state.counters["gui_cpu_pct"] = 100.0 * transferGuiCpu / transferTime;
        state.counters["gui_cpu_raw_pct"] = 100.0 * rawGuiCpu / rawTime;
        state.counters["us_per_report"] = 1e6 * rawTime / double(state.iterations()) / double(plan.frames);
    }
}
BENCHMARK(BM_WindowVsRaw)
    ->Args({ 0, 0 })
    ->Args({ 0, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);
BENCHMARK(BM_WindowVsRaw)
    ->Args({ 125, 0 })
    ->Args({ 125, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// The package read alone, the way the transfer reads it (blocks of 256 chunks,
// QFile unbuffered): the part of the transfer's cost that raw frames do not pay.
void BM_ReadPackageOnly(benchmark::State &state)
{
    if (!writePackage(kThroughputPackage) || !writeDescription()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    const qint64 total
        = UpdateThread::totalFileSize(UpdateThread::updateFileList(StagedPackage::inFolder(updateFolder())));
    std::vector<char> block(size_t(256 * FRAME_PAYLOAD_MAX));
    for (auto _ : state) {
        for (const QString &path : UpdateThread::updateFileList(StagedPackage::inFolder(updateFolder()))) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                state.SkipWithError("cannot open the package");
                return;
            }
            while (file.read(block.data(), qint64(block.size())) > 0)
                benchmark::DoNotOptimize(block.data());
        }
    }
    state.counters["MB/s"]
        = benchmark::Counter(double(total) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadPackageOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);

void BM_PeakMemory(benchmark::State &state)
{
    const qint64 size = state.range(0) * kMiB;
    if (!writeSparsePackage(size) || !writeDescription()) {
        state.SkipWithError("cannot stage the package");
        return;
    }
    auto dongle = plugQuietDongle();
    HidDevice *device = HidDevice::instance();
    if (device->openDevice() != 0) {
        state.SkipWithError("no simulated dongle");
        return;
    }
    UpdateThread worker;
    // The first pass also grows the simulator's own per-frame command list
    // (4 bytes a frame); later passes reuse it and show the transfer alone.
    std::vector<qint64> growth;
    for (auto _ : state) {
        dongle->clearRecords();
        if (!resetPeakRss()) {
            state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
            break;
        }
        const qint64 before = vmHwmKiB();
        if (worker.transferFirmware(StagedPackage::inFolder(updateFolder())) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        growth.push_back(vmHwmKiB() - before);
    }
    device->closeDevice();
    if (!growth.empty()) {
        state.counters["first_pass_KiB"] = double(growth.front());
        state.counters["peak_rss_growth_KiB"] = double(*std::max_element(growth.begin() + 1, growth.end()));
    }
    state.counters["package_MiB"] = double(state.range(0));
}
BENCHMARK(BM_PeakMemory)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Shows that the measurement sees growth: touching 8 MiB must read as about 8192 KiB.
void BM_PeakMemoryCalibration(benchmark::State &state)
{
    qint64 growth = 0;
    for (auto _ : state) {
        if (!resetPeakRss()) {
            state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
            break;
        }
        const qint64 before = vmHwmKiB();
        {
            std::vector<char> block(size_t(8 * kMiB), '\1');
            benchmark::DoNotOptimize(block.data());
            growth = std::max(growth, vmHwmKiB() - before);
        }
    }
    state.counters["peak_rss_growth_KiB"] = double(growth);
}
BENCHMARK(BM_PeakMemoryCalibration)->Iterations(1);

// The console table, then the figures the targets are judged by (medians of
// the repetitions).
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            for (const auto &counter : run.counters)
                figures[key(run)][counter.first].push_back(counter.second.value);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double ours = median("BM_Transfer", "MB/s");
        const double raw = median("BM_RawFrames", "MB/s");
        std::printf("\nFirmware transfer, 64 MiB package (medians):\n");
        std::printf("  transferFirmware : %8.1f MB/s\n", ours);
        std::printf("  raw hid_write    : %8.1f MB/s\n", raw);
        if (raw > 0)
            std::printf("  ratio            : %8.1f %%  (of the medians above)\n", 100.0 * ours / raw);
        std::printf(
            "  ratio, the two taken in turn: %.1f %%  (no receiver)\n", median("BM_TransferVsRaw", "ratio_pct"));
        const struct
        {
            const char *name;
            const char *label;
        } windowRuns[] = {
            { "BM_WindowVsRaw/0/0", "full speed, the window listening (target >= 90 %)" },
            { "BM_WindowVsRaw/0/1", "full speed, a queued slot per chunk" },
            { "BM_WindowVsRaw/125/0", "device pace, the window listening (target >= 97 %, GUI <= 2 %)" },
            { "BM_WindowVsRaw/125/1", "device pace, a queued slot per chunk" },
        };
        for (const auto &run : windowRuns) {
            const Spread ratio = spread(run.name, "ratio_pct");
            const Spread gui = spread(run.name, "gui_cpu_pct");
            std::printf("  %s\n    ratio %5.1f / %5.1f / %5.1f %%, GUI thread %5.2f / %5.2f / %5.2f %% of a core "
                        "(%.2f %% beside the raw loop), %.1f us per report\n",
                run.label, ratio.min, ratio.median, ratio.max, gui.min, gui.median, gui.max,
                median(run.name, "gui_cpu_raw_pct"), median(run.name, "us_per_report"));
        }
        const double read = median("BM_ReadPackageOnly", "MB/s");
        if (raw > 0 && read > 0)
            std::printf("  package reads alone: %.1f MB/s; raw frames plus reads would give %.1f MB/s\n", read,
                1.0 / (1.0 / raw + 1.0 / read));
        for (const char *arg : { "64", "256" }) {
            const std::string name = std::string("BM_PeakMemory/") + arg;
            std::printf("  peak RSS growth while sending %3s MiB: %6.0f KiB (first pass, simulator lists "
                        "included: %.0f KiB)\n",
                arg, median(name, "peak_rss_growth_KiB"), median(name, "first_pass_KiB"));
        }
        std::printf("  (calibration: touching 8 MiB reads as %.0f KiB)\n",
            median("BM_PeakMemoryCalibration", "peak_rss_growth_KiB"));
    }

private:
    struct Spread
    {
        double min = 0, median = 0, max = 0;
    };
    Spread spread(const std::string &name, const std::string &counter)
    {
        std::vector<double> values = figures[name][counter];
        if (values.empty())
            return {};
        std::sort(values.begin(), values.end());
        return { values.front(), values[values.size() / 2], values.back() };
    }
    static std::string key(const Run &run)
    {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }
    double median(const std::string &name, const std::string &counter)
    {
        std::vector<double> values = figures[name][counter];
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;
};

} // namespace

int main(int argc, char **argv)
{
    // Sleeps as short as asked: the simulated link's pace is a sleep per report.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
    QDir().mkpath(dataFolder());
    // The tool's own threshold; the transfer logs nothing per frame.
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    MainWindowProbe::releaseDialogs();
    return 0;
}
