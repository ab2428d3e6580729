// upgrade --all over a fleet of simulated dongles: 1, 4 and 8 dongles on the
// shared simulated bus, each taking at most one 1024-byte report per 125 us
// (the high-speed HID pace), one 16 MiB package. Prints the wall time of the
// whole command per fleet size and the ratio 8 dongles / 1 dongle; the links
// are independent, so the target is at most 1.25.
//
//   bench_fleet [--repetitions N] [--size-mib M] [--pace-us P] [--fleets 1,4,8]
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
    QList<int> fleets { 1, 4, 8 };
};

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

QJsonObject scenario(int dongles, int paceUs)
{
    QJsonArray list;
    for (int i = 0; i < dongles; ++i) {
        QJsonObject dongle { { "vendorId", "0x2207" }, { "productId", "0xE706" }, { "usagePage", "0xFF00" },
            { "usage", 1 }, { "path", QStringLiteral("/dev/hidraw%1").arg(i) },
            { "serial", QStringLiteral("USB%1").arg(i) }, { "serialNumber", QStringLiteral("D%1").arg(i) },
            { "version", "V1.0.0" }, { "upgrade", "check" }, { "paceUs", paceUs }, { "recording", false },
            { "fileMemoryLimit", 4096 }, // the description whole; the package only hashed
            { "restart", QJsonObject { { "goneAfterMs", 50 }, { "backAfterMs", 300 }, { "version", "V2.0.0" } } } };
        list.append(dongle);
    }
    return QJsonObject { { "dongles", list } };
}

// One run of upgrade --all over `dongles` fresh dongles; the wall time in
// seconds, or a negative number when the run failed (the reason printed).
double runOnce(const QTemporaryDir &temp, const QString &package, const QByteArray &md5, int dongles, int paceUs)
{
    const QString scenarioPath = temp.filePath(QStringLiteral("scenario-%1.json").arg(dongles));
    QFile file(scenarioPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    file.write(QJsonDocument(scenario(dongles, paceUs)).toJson());
    file.close();

    QProcess bus;
    bus.setProcessChannelMode(QProcess::SeparateChannels);
    bus.start(QStringLiteral(FLUX_SIMBUS_SERVER), { QStringLiteral("--scenario"), scenarioPath });
    if (!bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_fleet: the simulated bus did not start\n");
        return -1;
    }
    const QByteArray line = bus.readLine().trimmed();
    const QByteArray prefix = "FLUX_SIM_BUS=";
    if (!line.startsWith(prefix)) {
        std::fprintf(stderr, "bench_fleet: unexpected bus line: %s\n", line.constData());
        return -1;
    }
    const QString socket = QString::fromLocal8Bit(line.mid(prefix.size()));

    const QString data = temp.filePath(QStringLiteral("data-%1").arg(dongles));
    const QString runtime = temp.filePath(QStringLiteral("runtime-%1").arg(dongles));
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
    cli.start(QStringLiteral(FLUX_CLI_SIM),
        { QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"),
            QStringLiteral("--all"), package });
    const bool finished = cli.waitForFinished(600000);
    const double seconds = timer.nsecsElapsed() / 1e9;

    double result = seconds;
    const QJsonObject object = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    if (!finished || cli.exitCode() != 0) {
        std::fprintf(stderr, "bench_fleet: upgrade --all over %d dongle(s) failed (exit %d): %s\n", dongles,
            cli.exitCode(), qPrintable(object.value(QStringLiteral("error")).toString()));
        result = -1;
    } else if (object.value(QStringLiteral("results")).toArray().size() != dongles) {
        std::fprintf(stderr, "bench_fleet: %d result(s) for %d dongle(s)\n",
            int(object.value(QStringLiteral("results")).toArray().size()), dongles);
        result = -1;
    }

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
        if (!found && result > 0) {
            std::fprintf(stderr, "bench_fleet: a dongle did not receive the package\n");
            result = -1;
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
        if (a == QLatin1String("--repetitions"))
            settings.repetitions = std::max(1, value.toInt());
        else if (a == QLatin1String("--size-mib"))
            settings.sizeMiB = std::max(1, value.toInt());
        else if (a == QLatin1String("--pace-us"))
            settings.paceUs = std::max(0, value.toInt());
        else if (a == QLatin1String("--fleets")) {
            settings.fleets.clear();
            for (const QString &n : value.split(QLatin1Char(',')))
                settings.fleets << std::max(1, n.toInt());
        } else {
            std::fprintf(
                stderr, "usage: bench_fleet [--repetitions N] [--size-mib M] [--pace-us P] [--fleets 1,4,8]\n");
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
                "each), %d repetition(s)\n",
        settings.sizeMiB, settings.paceUs, reportsPerDongle * settings.paceUs / 1e6, settings.repetitions);
    std::printf("%-8s %-10s %-10s %-10s\n", "dongles", "median s", "min s", "max s");
    QMap<int, double> medians;
    for (int dongles : settings.fleets) {
        std::vector<double> times;
        for (int r = 0; r < settings.repetitions; ++r) {
            const double seconds = runOnce(temp, package, md5, dongles, settings.paceUs);
            if (seconds < 0)
                return 1;
            times.push_back(seconds);
        }
        medians.insert(dongles, median(times));
        std::printf("%-8d %-10.3f %-10.3f %-10.3f\n", dongles, medians.value(dongles),
            *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
        std::fflush(stdout);
    }
    if (medians.contains(1) && medians.contains(8)) {
        const double ratio = medians.value(8) / medians.value(1);
        std::printf(
            "ratio 8 dongles / 1 dongle: %.3f (target: at most 1.25) %s\n", ratio, ratio <= 1.25 ? "met" : "NOT met");
    }
    return 0;
}
