// upgrade --all over a fleet of simulated dongles on the shared simulated
// bus: one dongle; eight, each on a bus of its own; eight on two buses; eight
// on one bus with the default --per-bus (five) and with no limit (--per-bus
// 8). Every dongle takes at most one 1024-byte report per 125 us (the
// high-speed HID pace) and every bus carries at most 6,000 bytes of reports
// per 125 us microframe (its periodic budget), one 16 MiB package. Prints the
// wall time of the whole command and each dongle's own time (its child's
// start to its end) per case, and the ratio eight independent dongles / one;
// the independent links' target is at most 1.25.
//
//   bench_fleet [--repetitions N] [--size-mib M] [--pace-us P]
//
// Options of other benchmark programs (--benchmark_*) are ignored, so that
// bench/run-benchmarks.sh can run it with the others.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Settings
{
    int repetitions = 3;
    int sizeMiB = 16;
    int paceUs = 125;
};

// A USB 2.0 high-speed bus: 80 % of a microframe's 7,500 bytes for periodic transfers.
constexpr int PeriodicBytesPerMicroframe = 6000;

struct Case
{
    const char *name;
    QList<int> buses; // each dongle's bus
    int perBus; // 0: the default
};

const Case Cases[] = {
    { "1 dongle", { 1 }, 0 },
    { "8 dongles, a bus each", { 1, 2, 3, 4, 5, 6, 7, 8 }, 0 },
    { "8 dongles on two buses", { 1, 2, 1, 2, 1, 2, 1, 2 }, 0 },
    { "8 dongles on one bus, --per-bus 5 (default)", { 1, 1, 1, 1, 1, 1, 1, 1 }, 0 },
    { "8 dongles on one bus, --per-bus 8", { 1, 1, 1, 1, 1, 1, 1, 1 }, 8 },
};

struct Timing
{
    double wall = -1; // the whole command; negative when it failed
    double meanDongle = 0; // mean of each dongle's own time (its child's start to its end)
    double meanFinish = 0; // mean time from the command's start to a dongle's end
    double lastFinish = 0;
};

constexpr int PollMs = 20;

// A package: the 7z signature, then bytes that do not repeat in short runs.
QByteArray packageBytes(qint64 size)
{
    QByteArray bytes(int(size), '\0');
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[int(i)] = char(x & 0xFF);
    }
    return bytes.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
}

QJsonObject scenario(const QList<int> &buses, int paceUs)
{
    QJsonArray list;
    for (int i = 0; i < buses.size(); ++i) {
        QJsonObject dongle { { "vendorId", "0x2207" }, { "productId", "0xE706" }, { "usagePage", "0xFF00" },
            { "usage", 1 }, { "path", QStringLiteral("/dev/hidraw%1").arg(i) },
            { "serial", QStringLiteral("USB%1").arg(i) }, { "serialNumber", QStringLiteral("D%1").arg(i) },
            { "bus", buses.at(i) }, { "usbPort", QStringLiteral("%1-%2").arg(buses.at(i)).arg(i + 1) },
            { "version", "V1.0.0" }, { "upgrade", "check" }, { "paceUs", paceUs }, { "recording", false },
            { "fileMemoryLimit", 4096 }, // the description whole; the package only hashed
            { "restart", QJsonObject { { "goneAfterMs", 50 }, { "backAfterMs", 300 }, { "version", "V2.0.0" } } } };
        list.append(dongle);
    }
    return QJsonObject { { "dongles", list }, { "periodicBytesPerMicroframe", PeriodicBytesPerMicroframe } };
}

// One run of upgrade --all over the case's fresh dongles; its wall time is
// negative when the run failed (the reason printed).
Timing runOnce(const QTemporaryDir &temp, const QString &package, const QByteArray &md5, const Case &fleet, int paceUs)
{
    Timing failed;
    const int dongles = int(fleet.buses.size());
    const QString scenarioPath = temp.filePath(QStringLiteral("scenario.json"));
    QFile file(scenarioPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed;
    file.write(QJsonDocument(scenario(fleet.buses, paceUs)).toJson());
    file.close();

    QProcess bus;
    bus.setProcessChannelMode(QProcess::SeparateChannels);
    bus.start(QStringLiteral(FLUX_SIMBUS_SERVER), { QStringLiteral("--scenario"), scenarioPath });
    if (!bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_fleet: the simulated bus did not start\n");
        return failed;
    }
    const QByteArray line = bus.readLine().trimmed();
    const QByteArray prefix = "FLUX_SIM_BUS=";
    if (!line.startsWith(prefix)) {
        std::fprintf(stderr, "bench_fleet: unexpected bus line: %s\n", line.constData());
        return failed;
    }
    const QString socket = QString::fromLocal8Bit(line.mid(prefix.size()));

    const QString data = temp.filePath(QStringLiteral("data"));
    const QString runtime = temp.filePath(QStringLiteral("runtime"));
    QDir().mkpath(data);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLUX_SIM_BUS"), socket);
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(temp.path());
    QElapsedTimer timer;
    timer.start();
    QStringList arguments { QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json"),
        QStringLiteral("--wait"), QStringLiteral("20") };
    if (fleet.perBus > 0)
        arguments << QStringLiteral("--per-bus") << QString::number(fleet.perBus);
    cli.start(QStringLiteral(FLUX_CLI_SIM),
        arguments + QStringList { QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    // When each dongle is done, from the command's start: its "finished" step.
    Timing result;
    QByteArray steps;
    const auto readSteps = [&] {
        steps += cli.readAllStandardError();
        int end;
        while ((end = steps.indexOf('\n')) >= 0) {
            const QJsonObject step = QJsonDocument::fromJson(steps.left(end)).object();
            steps.remove(0, end + 1);
            if (step.value(QStringLiteral("step")).toString() == QLatin1String("finished")) {
                const double at = timer.nsecsElapsed() / 1e9;
                result.meanFinish += at / dongles;
                result.lastFinish = std::max(result.lastFinish, at);
            }
        }
    };
    while (cli.state() != QProcess::NotRunning && timer.elapsed() < 600000) {
        cli.waitForReadyRead(PollMs);
        readSteps();
    }
    const bool finished = cli.state() == QProcess::NotRunning;
    result.wall = timer.nsecsElapsed() / 1e9;
    readSteps();

    const QJsonObject object = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    const QJsonArray results = object.value(QStringLiteral("results")).toArray();
    if (!finished || cli.exitCode() != 0) {
        std::fprintf(stderr, "bench_fleet: upgrade --all over %d dongle(s) failed (exit %d): %s\n", dongles,
            cli.exitCode(), qPrintable(object.value(QStringLiteral("error")).toString()));
        result.wall = -1;
    } else if (results.size() != dongles) {
        std::fprintf(stderr, "bench_fleet: %d result(s) for %d dongle(s)\n", int(results.size()), dongles);
        result.wall = -1;
    }
    for (const QJsonValue &value : results)
        result.meanDongle += value.toObject().value(QStringLiteral("seconds")).toDouble() / dongles;

    // Every dongle got the whole package (the dongles also checked its digest).
    QProcess query;
    query.start(QStringLiteral(FLUX_SIMBUS_SERVER), { QStringLiteral("--query"), socket });
    query.waitForFinished(10000);
    const QJsonArray state
        = QJsonDocument::fromJson(query.readAllStandardOutput()).object().value(QStringLiteral("dongles")).toArray();
    for (const QJsonValue &value : state) {
        bool found = false;
        for (const QJsonValue &received : value.toObject().value(QStringLiteral("files")).toArray()) {
            if (received.toObject().value(QStringLiteral("md5")).toString().toLatin1() == md5)
                found = true;
        }
        if (!found && result.wall > 0) {
            std::fprintf(stderr, "bench_fleet: a dongle did not receive the package\n");
            result.wall = -1;
        }
    }
    bus.terminate();
    bus.waitForFinished(10000);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Settings settings;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a.startsWith(QLatin1String("--benchmark")))
            continue;
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--repetitions")) {
            settings.repetitions = std::max(1, value.toInt());
        } else if (a == QLatin1String("--size-mib")) {
            settings.sizeMiB = std::max(1, value.toInt());
        } else if (a == QLatin1String("--pace-us")) {
            settings.paceUs = std::max(0, value.toInt());
        } else {
            std::fprintf(stderr, "usage: bench_fleet [--repetitions N] [--size-mib M] [--pace-us P]\n");
            return 2;
        }
        ++i;
    }

    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    const QByteArray bytes = packageBytes(qint64(settings.sizeMiB) << 20);
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    const QString package = temp.filePath(QStringLiteral("fw.7z"));
    QFile file(package);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();

    const double reportsPerDongle = double(bytes.size()) / 1024;
    std::printf("upgrade --all, %d MiB package, one report per %d us per dongle (at least %.2f s of reports "
                "each), %d bytes per microframe per bus, %d repetition(s)\n",
        settings.sizeMiB, settings.paceUs, reportsPerDongle * settings.paceUs / 1e6, PeriodicBytesPerMicroframe,
        settings.repetitions);
    // Medians over the repetitions: the whole command (min and max beside it),
    // each dongle's own time, when a dongle is done on average, the last one.
    std::printf(
        "%-46s %-9s %-9s %-9s %-9s %-9s %-9s\n", "case", "wall s", "min s", "max s", "own s", "done s", "last s");
    std::vector<double> medians;
    for (const Case &fleet : Cases) {
        std::vector<double> walls;
        std::vector<double> own;
        std::vector<double> done;
        std::vector<double> last;
        for (int r = 0; r < settings.repetitions; ++r) {
            const Timing timing = runOnce(temp, package, md5, fleet, settings.paceUs);
            if (timing.wall < 0)
                return 1;
            walls.push_back(timing.wall);
            own.push_back(timing.meanDongle);
            done.push_back(timing.meanFinish);
            last.push_back(timing.lastFinish);
        }
        medians.push_back(median(walls));
        std::printf("%-46s %-9.3f %-9.3f %-9.3f %-9.3f %-9.3f %-9.3f\n", fleet.name, medians.back(),
            *std::min_element(walls.begin(), walls.end()), *std::max_element(walls.begin(), walls.end()), median(own),
            median(done), median(last));
        std::fflush(stdout);
    }
    const double ratio = medians.at(1) / medians.at(0);
    std::printf("ratio 8 dongles on buses of their own / 1 dongle: %.3f (target: at most 1.25) %s\n", ratio,
        ratio <= 1.25 ? "met" : "NOT met");
    return 0;
}
