// Replays one recording against the real command line (its test build, on the
// simulated dongle) and judges the run.
//
//   replay-recording --cli PROGRAM --recording FILE [--expect FILE]
//                    [--edit-reply CODE:NEWCODE | --drop-reply CODE] [--expect-output-change]
//                    [--change-package] [--change-length CODE:DELTA]
//
// The command line comes from the recording's header, without its recording
// options. An upgrade's package is rebuilt from the data the recording sent,
// so its bytes and digest are the recorded ones. The run happens in a fresh
// folder (working folder, data and config), named @WORK@ in the output.
//
// Without an edit the replay must play through (the simulated dongle ends the
// program with its own exit code at the first difference), and with --expect
// ({"exitCode": N, "stdout": TEXT}) give the same exit code and output.
//
// With an edit, a copy of the recording is broken first: the first reply with
// CODE gets NEWCODE (a one-byte change for neighbouring codes) or is dropped.
// The replay must then fail and its diagnostic name the broken frame's line;
// with --expect-output-change (a reply the tool takes the same way on the
// wire), it must play through and its output differ from --expect's.
//
// --change-length gives the first outgoing report of command CODE a recorded
// length DELTA bytes off (zero bytes added or taken from its end): the tool
// writes the report as before, so the replay must fail at that frame.
//
// --change-package sends another package of the same size (one byte differs):
// the replay must fail at the first data frame, unless FLUX_SIM_REPLAY_FREE
// frees the package data, when it must play through.

#include "SimReplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int CommandWriteFileBegin = 0x1009;
constexpr int CommandWriteFileEnd = 0x100A;
constexpr int CommandWriteFileData = 0x100B;
const QByteArray PackageTarget = "/tmp/rk1126_update.7z";
constexpr int ChangedPackageByte = 100; // past the 7z signature

int say(const QString &text, int code)
{
    std::fprintf(code == 0 ? stdout : stderr, "%s\n", text.toLocal8Bit().constData());
    return code;
}

int wordAt(const QByteArray &bytes, int offset)
{
    if (bytes.size() < offset + 4)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return static_cast<int>(static_cast<quint32>(p[0]) | static_cast<quint32>(p[1]) << 8
        | static_cast<quint32>(p[2]) << 16 | static_cast<quint32>(p[3]) << 24);
}

QByteArray reportOf(const QJsonObject &line)
{
    QByteArray bytes = QByteArray::fromHex(line.value(QStringLiteral("hex")).toString().toLatin1());
    bytes.append(QByteArray(qMax(0, line.value(QStringLiteral("len")).toInt() - bytes.size()), '\0'));
    return bytes;
}

QByteArray payloadOf(const QByteArray &report)
{
    const int length = qBound(0, wordAt(report, 36), qMax(0, report.size() - 48));
    return report.mid(48, length);
}

// The package the recording sent: the data between the begin and the end of
// the file whose target is the staged package.
QByteArray packageOf(const QList<QJsonObject> &lines, int *firstDataLine)
{
    QByteArray package;
    bool inside = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject &line = lines.at(i);
        if (line.value(QStringLiteral("dir")).toString() != QLatin1String("out"))
            continue;
        const QByteArray report = reportOf(line);
        const int command = wordAt(report, 4);
        if (command == CommandWriteFileBegin) {
            inside = payloadOf(report) == PackageTarget;
            if (inside)
                package.clear();
        } else if (command == CommandWriteFileData && inside) {
            if (package.isEmpty())
                *firstDataLine = i + 1;
            package += payloadOf(report);
        } else if (command == CommandWriteFileEnd) {
            inside = false;
        }
    }
    return package;
}

QString normalised(QString text, const QString &work)
{
    return text.replace(QDir(work).canonicalPath(), QStringLiteral("@WORK@")).replace(work, QStringLiteral("@WORK@"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    auto option = [&](const char *name) {
        const int i = args.indexOf(QLatin1String(name));
        return i > 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    // Absolute: the program runs in a fresh folder of its own.
    const QString cli = option("--cli").isEmpty() ? QString() : QFileInfo(option("--cli")).absoluteFilePath();
    const QString recordingPath = option("--recording");
    const QString expectPath = option("--expect");
    const QString editReply = option("--edit-reply");
    const QString dropReply = option("--drop-reply");
    const QString changeLength = option("--change-length");
    if (cli.isEmpty() || recordingPath.isEmpty())
        return say(QStringLiteral("usage: replay-recording --cli PROGRAM --recording FILE [--expect FILE] "
                                  "[--edit-reply CODE:NEWCODE | --drop-reply CODE]"),
            2);

    QFile file(recordingPath);
    if (!file.open(QIODevice::ReadOnly))
        return say(QStringLiteral("cannot read %1").arg(recordingPath), 2);
    const QList<QByteArray> rawLines = file.readAll().split('\n');
    QList<QJsonObject> lines;
    for (const QByteArray &raw : rawLines)
        lines << QJsonDocument::fromJson(raw).object();

    QTemporaryDir dir;
    if (!dir.isValid())
        return say(QStringLiteral("no temporary folder"), 2);
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(work);

    // The broken copy, and the line the diagnostic must name.
    QString played = recordingPath;
    int brokenLine = 0;
    if (!changeLength.isEmpty()) {
        const QStringList parts = changeLength.split(QLatin1Char(':'));
        const int code = parts.value(0).toInt(nullptr, 0);
        const int delta = parts.value(1).toInt();
        QList<QByteArray> copy = rawLines;
        for (int i = 1; i < lines.size() && !brokenLine; ++i) {
            if (lines.at(i).value(QStringLiteral("dir")).toString() != QLatin1String("out"))
                continue;
            const QByteArray report = reportOf(lines.at(i));
            if (wordAt(report, 4) != code)
                continue;
            int used = report.size();
            while (used > 0 && report.at(used - 1) == 0)
                --used;
            const int length = report.size() + delta;
            if (delta == 0 || length < used)
                return say(QStringLiteral("the report on line %1 cannot be %2 bytes long").arg(i + 1).arg(length), 2);
            brokenLine = i + 1;
            QJsonObject changed = lines.at(i);
            changed.insert(QStringLiteral("len"), length);
            changed.insert(QStringLiteral("hex"), QString::fromLatin1(report.left(used).toHex()));
            copy[i] = QJsonDocument(changed).toJson(QJsonDocument::Compact);
        }
        if (!brokenLine)
            return say(
                QStringLiteral("%1 holds no outgoing report of command %2").arg(recordingPath, parts.value(0)), 2);
        played = dir.filePath(QFileInfo(recordingPath).fileName());
        QFile out(played);
        if (!out.open(QIODevice::WriteOnly) || out.write(copy.join('\n')) < 0)
            return say(QStringLiteral("cannot write the changed copy"), 2);
    } else if (!editReply.isEmpty() || !dropReply.isEmpty()) {
        const QStringList codes = (editReply.isEmpty() ? dropReply : editReply).split(QLatin1Char(':'));
        const int code = codes.value(0).toInt(nullptr, 0);
        QList<QByteArray> copy = rawLines;
        for (int i = 1; i < lines.size() && !brokenLine; ++i) {
            if (lines.at(i).value(QStringLiteral("dir")).toString() != QLatin1String("in"))
                continue;
            QByteArray report = reportOf(lines.at(i));
            if (wordAt(report, 8) != code)
                continue;
            brokenLine = i + 1;
            if (!dropReply.isEmpty()) {
                copy.removeAt(i);
                break;
            }
            const int newCode = codes.value(1).toInt(nullptr, 0);
            for (int b = 0; b < 4; ++b)
                report[8 + b] = char((newCode >> (8 * b)) & 0xFF);
            QJsonObject edited = lines.at(i);
            int used = report.size();
            while (used > 0 && report.at(used - 1) == 0)
                --used;
            edited.insert(QStringLiteral("hex"), QString::fromLatin1(report.left(used).toHex()));
            copy[i] = QJsonDocument(edited).toJson(QJsonDocument::Compact);
        }
        if (!brokenLine)
            return say(QStringLiteral("%1 holds no reply with code %2 to break").arg(recordingPath, codes.value(0)), 2);
        played = dir.filePath(QFileInfo(recordingPath).fileName());
        QFile out(played);
        if (!out.open(QIODevice::WriteOnly) || out.write(copy.join('\n')) < 0)
            return say(QStringLiteral("cannot write the broken copy"), 2);
    }

    const bool changePackage = args.contains(QLatin1String("--change-package"));
    const bool freePackageData = qgetenv("FLUX_SIM_REPLAY_FREE") == "package-data";

    // The recorded command line, without the recording's own options.
    QStringList command;
    const QJsonArray recorded = lines.value(0).value(QStringLiteral("commandLine")).toArray();
    // A capture converted without --command names the converter: there is no
    // command to replay, and running its arguments would prove nothing.
    if (!QFileInfo(recorded.at(0).toString()).fileName().startsWith(QLatin1String("fluxmender-cli")))
        return say(QStringLiteral("FAIL: %1 names no fluxmender-cli command in its header (a converted capture "
                                  "needs fluxmender-usbmon --command)")
                       .arg(recordingPath),
            1);
    for (int i = 1; i < recorded.size(); ++i) {
        const QString a = recorded.at(i).toString();
        if (a == QLatin1String("--record-secrets") || a.startsWith(QLatin1String("--record=")))
            continue;
        if (a == QLatin1String("--record")) {
            ++i;
            continue;
        }
        command << a;
    }
    // Files named on the command line live in the fresh folder.
    for (int i = 0; i < command.size(); ++i) {
        if (command.at(i) == QLatin1String("upgrade") && i + 1 < command.size()) {
            const QString package = QDir(work).filePath(QFileInfo(command.at(i + 1)).fileName());
            int firstDataLine = 0;
            QByteArray bytes = packageOf(lines, &firstDataLine);
            if (changePackage && bytes.size() > ChangedPackageByte) {
                // Another package of the same size: the first data frame differs.
                bytes[ChangedPackageByte] = char(bytes.at(ChangedPackageByte) ^ 0x01);
                if (!freePackageData)
                    brokenLine = firstDataLine;
            }
            QFile out(package);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) < 0)
                return say(QStringLiteral("cannot rebuild the package"), 2);
            command[i + 1] = package;
        } else if ((command.at(i) == QLatin1String("--output") || command.at(i) == QLatin1String("-o"))
            && i + 1 < command.size()) {
            command[i + 1] = QDir(work).filePath(QFileInfo(command.at(i + 1)).fileName());
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLUX_SIM_REPLAY"), QFileInfo(played).absoluteFilePath());
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    // Inside the working folder, as the recording had them: paths in the
    // output read the same.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(work).filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(work).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(work);
    run.start(cli, command);
    if (!run.waitForStarted(10000))
        return say(QStringLiteral("%1 cannot be started: %2").arg(cli, run.errorString()), 2);
    if (!run.waitForFinished(120000))
        return say(QStringLiteral("%1 did not finish within two minutes").arg(cli), 1);
    const QString out = normalised(QString::fromUtf8(run.readAllStandardOutput()), work);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    const int exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    std::printf("replayed: %s %s\nexit code %d\n--- stdout\n%s--- stderr\n%s", qPrintable(cli),
        qPrintable(command.join(QLatin1Char(' '))), exitCode, qPrintable(out), qPrintable(err));

    const bool outputChange = args.contains(QLatin1String("--expect-output-change"));
    if (brokenLine && !outputChange) {
        const QString named = QStringLiteral("line %1 of").arg(brokenLine);
        if (exitCode != sim::ReplayFailedExit || !err.contains(named))
            return say(QStringLiteral("FAIL: the broken recording should fail naming %1 (exit %2 expected, got %3)")
                           .arg(named)
                           .arg(sim::ReplayFailedExit)
                           .arg(exitCode),
                1);
        return say(QStringLiteral("PASS: the broken recording fails at the broken frame"), 0);
    }
    if (exitCode == sim::ReplayFailedExit || exitCode < 0)
        return say(QStringLiteral("FAIL: the replay did not play through"), 1);
    // Refused as bad usage, the command never reached the dongle, so nothing
    // of the recording was played.
    if (exitCode == 2 && expectPath.isEmpty())
        return say(QStringLiteral("FAIL: the recorded command line was refused (exit code 2)"), 1);
    if (outputChange) {
        // The broken reply is taken the same way on the wire (the tool writes
        // what it wrote before), so only the output can tell.
        QFile expectFile(expectPath);
        if (!expectFile.open(QIODevice::ReadOnly))
            return say(QStringLiteral("cannot read %1").arg(expectPath), 2);
        const QJsonObject expect = QJsonDocument::fromJson(expectFile.readAll()).object();
        if (exitCode == expect.value(QStringLiteral("exitCode")).toInt(-1)
            && out == expect.value(QStringLiteral("stdout")).toString())
            return say(
                QStringLiteral("FAIL: the broken reply on line %1 left the output unchanged").arg(brokenLine), 1);
        return say(QStringLiteral("PASS: the broken reply on line %1 changes the output").arg(brokenLine), 0);
    }
    if (!expectPath.isEmpty()) {
        QFile expectFile(expectPath);
        if (!expectFile.open(QIODevice::ReadOnly))
            return say(QStringLiteral("cannot read %1").arg(expectPath), 2);
        const QJsonObject expect = QJsonDocument::fromJson(expectFile.readAll()).object();
        const int expectedCode = expect.value(QStringLiteral("exitCode")).toInt(-1);
        const QString expectedOut = expect.value(QStringLiteral("stdout")).toString();
        if (exitCode != expectedCode)
            return say(
                QStringLiteral("FAIL: exit code %1, the recorded run's was %2").arg(exitCode).arg(expectedCode), 1);
        if (out != expectedOut)
            return say(QStringLiteral("FAIL: the output differs from the recorded run's:\n%1").arg(expectedOut), 1);
    }
    return say(QStringLiteral("PASS"), 0);
}
