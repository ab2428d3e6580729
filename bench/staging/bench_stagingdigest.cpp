// What the package's digest costs a staging: Staging::stage (one read in
// 1 MiB blocks, each written to a new file and digested on a thread of its
// own) against the same copy without a digest, and the digest alone. A
// digest made while the package is sent, instead of while it is staged,
// would bring a staging down to the copy: the difference is what that could
// save an upgrade. The package (FLUX_STAGING_MIB, default 200, varied bytes
// behind the 7z signature) is in the page cache; every run writes a fresh
// file after a sync.

#include "AtomicNewFile.h"
#include "BenchSpread.h"
#include "Md5.h"
#include "Places.h"
#include "Staging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 BlockBytes = kMiB; // as staging reads

struct Fixture
{
    QTemporaryDir folder;
    QString package;
    QString staging;
    qint64 mib = 200;

    Fixture()
    {
        if (qEnvironmentVariableIntValue("FLUX_STAGING_MIB") > 0)
            mib = qEnvironmentVariableIntValue("FLUX_STAGING_MIB");
        package = folder.filePath(QStringLiteral("firmware.7z"));
        staging = folder.filePath(QStringLiteral("staged"));
        QDir().mkpath(staging);
        QFile::setPermissions(staging, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(package);
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray block(int(kMiB), Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j < block.size(); ++j) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                block[j] = char(x);
            }
            if (i == 0)
                block.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
            file.write(block);
        }
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// The staging's copy without its digest: the same reads and the same new file.
bool copyWithoutDigest(const QString &package, const QString &folder)
{
    const int in = ::open(QFile::encodeName(package).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    AtomicNewFile copy(folder, QLatin1String(Staging::packageName));
    std::vector<char> block(static_cast<size_t>(BlockBytes));
    bool ok = copy.created().ok();
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        ok = ok && copy.write(block.data(), n).ok();
    }
    ::close(in);
    return copy.commit().ok() && ok;
}

bool digestAlone(const QString &package)
{
    const int in = ::open(QFile::encodeName(package).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    Md5 md5;
    std::vector<char> block(static_cast<size_t>(BlockBytes));
    ssize_t n;
    while ((n = ::read(in, block.data(), block.size())) > 0)
        md5.addData(block.data(), n);
    ::close(in);
    return n == 0 && md5.result().size() == 16;
}

template <typename Work> void measure(benchmark::State &state, const char *label, Work work)
{
    Fixture &f = fixture();
    std::vector<double> seconds;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(f.staging + QLatin1Char('/') + QLatin1String(Staging::packageName));
        ::sync();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        if (!work(f)) {
            state.SkipWithError("the run failed");
            return;
        }
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    const Spread s = spread(seconds);
    state.counters["median_s"] = s.median;
    std::printf(
        "  %-34s %lld MiB: %6.3f / %6.3f / %6.3f s (min / median / max)\n", label, f.mib, s.min, s.median, s.max);
}

void BM_StageWithDigest(benchmark::State &state)
{
    measure(state, "staging (copy and digest)", [](Fixture &f) { return Staging::stage(f.package, f.staging).ok(); });
}
BENCHMARK(BM_StageWithDigest)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CopyWithoutDigest(benchmark::State &state)
{
    measure(
        state, "the same copy without the digest", [](Fixture &f) { return copyWithoutDigest(f.package, f.staging); });
}
BENCHMARK(BM_CopyWithoutDigest)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DigestAlone(benchmark::State &state)
{
    measure(state, "the digest alone", [](Fixture &f) { return digestAlone(f.package); });
}
BENCHMARK(BM_DigestAlone)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    QDir().mkpath(dataFolder());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
