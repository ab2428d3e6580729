/*
 * Prepares a machine's kernel for USB gadget tests, serves a simulated dongle through a bridge
 * process, and runs tools under their own home with a time limit. prepareMachine comes first: it
 * loads the modules the gadgets need and sets the core file pattern by which runTool later finds a
 * crashed tool's stack. ServedDongle passes the bridge a scenario file and learns everything back
 * from files in the same temporary folder: the printed lines while it runs, the dongle's state
 * once it has ended. Its queries read the output file afresh, so they need no event loop.
 */
#include "KernelRig.h"

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/resource.h>
#include <unistd.h>

namespace kernelrig {

namespace {

constexpr int BridgeStartMs = 30000; // the gadget bound and the host's node made, on a software CPU
// Applies to each of the two waits in stop(), after the terminate and after the kill, so stopping
// can take up to 30 s.
constexpr int BridgeStopMs = 15000;
// Shared by prepareMachine, which points the kernel's core pattern here, and runTool, which looks
// for the core here; both must use the same folder and name form.
const QString CoreFolder = QStringLiteral("/tmp/cores");

// `problem` is written on failure only, with the command line and its merged output.
bool run(const QString &program, const QStringList &arguments, QString *problem)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished is also false when the program could not be started, so a missing tool
    // counts as a failure too.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *problem = QStringLiteral("%1 %2 failed: %3")
                       .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

} // namespace

bool insideMachine()
{
    return qEnvironmentVariableIsSet("FLUX_IN_VM");
}

QString prepareMachine()
{
    QString problem;
    // A tool that crashes leaves a core, and runTool shows its stack.
    QDir().mkpath(CoreFolder);
    // Child processes inherit the limit, so the tools started by runTool can leave a core of any
    // size.
    const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
    setrlimit(RLIMIT_CORE, &unlimited);
    if (!testfiles::writeFile(
            QStringLiteral("/proc/sys/kernel/core_pattern"), (CoreFolder + QStringLiteral("/core.%p")).toLocal8Bit()))
        return QStringLiteral("the core pattern cannot be set");
    const QList<QStringList> modules = {
        { QStringLiteral("dummy_hcd"), QStringLiteral("num=2") },
        { QStringLiteral("libcomposite") },
        { QStringLiteral("usb_f_hid") },
        { QStringLiteral("usbhid") },
        { QStringLiteral("hid_generic") },
        { QStringLiteral("uhid") },
        { QStringLiteral("usbmon") },
    };
    for (const QStringList &module : modules) {
        if (!run(QStringLiteral("modprobe"), module, &problem))
            return problem;
    }
    // The usb_gadget folder appears in configfs once libcomposite is loaded, so this check follows
    // the module loop. When it is already there, nothing is mounted a second time.
    if (!QFileInfo::exists(QStringLiteral("/sys/kernel/config/usb_gadget"))
        && !run(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("configfs"), QStringLiteral("none"),
                QStringLiteral("/sys/kernel/config") },
            &problem))
        return problem;
    return {};
}

QJsonObject dongle(const QVariantMap &fields)
{
    QJsonObject object { { QStringLiteral("vendorId"), QStringLiteral("0x2207") },
        { QStringLiteral("productId"), QStringLiteral("0xE706") },
        { QStringLiteral("usagePage"), QStringLiteral("0xFF00") }, { QStringLiteral("usage"), 1 },
        { QStringLiteral("path"), QStringLiteral("sim-1") }, { QStringLiteral("serial"), QStringLiteral("KSN-1") },
        { QStringLiteral("mac"), QStringLiteral("aa:bb:cc:dd:ee:01") },
        { QStringLiteral("version"), QStringLiteral("V1.0.0") },
        { QStringLiteral("serialNumber"), QStringLiteral("ab12") },
        { QStringLiteral("mcuVersion"), QStringLiteral("mcu-7") } };
    // insert replaces a value under the same key, so a test overrides a default by naming it: {
    // "version", "V1.1.0" } takes the place of V1.0.0.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return object;
}

ServedDongle::ServedDongle()
{
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ServedDongle::~ServedDongle()
{
    // Ends the bridge while its folder still exists, and with a terminate first; QProcess's own
    // destructor would kill it outright.
    if (bridge.state() != QProcess::NotRunning)
        stop();
}

void ServedDongle::readOutput()
{
    // A file rather than a pipe: what the bridge printed is there whether or
    // not this process ran an event loop meanwhile.
    printed = dir ? testfiles::readFile(dir->filePath(QStringLiteral("bridge.out"))) : QByteArray();
    for (const QByteArray &line : printed.split('\n')) {
        // "bound UDC HIDG NODES"
        const QList<QByteArray> words = line.split(' ');
        // The last matching line wins, so after a rebind this is the new node. Of several nodes
        // the first is taken: "bound dummy_udc.0 hidg0 /dev/hidraw0,/dev/hidraw1" gives
        // /dev/hidraw0.
        if (words.size() >= 4 && words.first() == "bound")
            lastNode = QString::fromLocal8Bit(words.at(3).split(',').first());
    }
}

bool ServedDongle::start(const QJsonObject &dongle, const QStringList &bridgeArguments, int controller)
{
    // A new folder for each start, so that output and state of an earlier bridge are not read as
    // this one's; replacing the pointer removes the old folder.
    dir = std::make_unique<QTemporaryDir>();
    const QString scenario = dir->filePath(QStringLiteral("scenario.json"));
    QJsonObject root;
    root.insert(QStringLiteral("dongles"), QJsonArray { dongle });
    if (!testfiles::writeFile(scenario, QJsonDocument(root).toJson()))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLUX_SIM_SCENARIO"), scenario);
    bridge.setProcessEnvironment(env);
    bridge.setStandardOutputFile(dir->filePath(QStringLiteral("bridge.out")));
    printed.clear();
    lastNode.clear();
    bridge.start(QStringLiteral(FLUX_GADGET_BRIDGE),
        QStringList { QStringLiteral("--udc"), QStringLiteral("dummy_udc.%1").arg(controller),
            QStringLiteral("--gadget"), QStringLiteral("dongle%1").arg(controller), QStringLiteral("--state-at-exit"),
            dir->filePath(QStringLiteral("state.json")) }
            + bridgeArguments);
    // The wait reads the output, and that sets lastNode; the order of the two conditions matters.
    return waitForLines(QStringLiteral("bound "), 1, BridgeStartMs) && !lastNode.isEmpty();
}

bool ServedDongle::rebindWith(unsigned vendorId, unsigned productId)
{
    // Counted before the ids are sent. Counted afterwards, the new line might already be included,
    // and the wait would be for one that never comes.
    const int bound = linesStartingWith(QStringLiteral("bound "));
    // Hexadecimal without prefix or padding: 0x2207 and 0xE706 are sent as "2207 e706".
    bridge.write(QStringLiteral("%1 %2\n").arg(vendorId, 0, 16).arg(productId, 0, 16).toLatin1());
    return bridge.waitForBytesWritten(BridgeStartMs)
        && waitForLines(QStringLiteral("bound "), bound + 1, BridgeStartMs);
}

QString ServedDongle::node()
{
    readOutput();
    return lastNode;
}

QString ServedDongle::output()
{
    readOutput();
    return QString::fromLocal8Bit(printed);
}

int ServedDongle::timesNodeWasTaken(const QString &node)
{
    return linesStartingWith(QStringLiteral("occupied ") + node)
        + linesStartingWith(QStringLiteral("held %1 ").arg(node));
}

int ServedDongle::linesStartingWith(const QString &prefix)
{
    readOutput();
    int count = 0;
    for (const QByteArray &line : printed.split('\n'))
        if (line.startsWith(prefix.toLocal8Bit()))
            ++count;
    return count;
}

bool ServedDongle::waitForLines(const QString &prefix, int count, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (linesStartingWith(prefix) < count) {
        // Looked at after the output was read: lines printed just before the bridge ended still
        // count, since the loop reads once more after the wait below notices the end.
        if (bridge.state() == QProcess::NotRunning || clock.elapsed() >= timeoutMs)
            return false;
        // Serves as the pause between reads, and lets QProcess notice the end without an event
        // loop. It lasts 20 ms or what is left of the time, but at least 1 ms, because a negative
        // value would wait without limit.
        bridge.waitForFinished(int(std::max<qint64>(1, std::min<qint64>(20, timeoutMs - clock.elapsed()))));
    }
    return true;
}

// May be called again, or without a start: a bridge that is not running is left alone. The result
// is empty when there is no folder or no readable state, as may happen after a kill.
QJsonObject ServedDongle::stop()
{
    if (bridge.state() != QProcess::NotRunning) {
        bridge.terminate();
        if (!bridge.waitForFinished(BridgeStopMs)) {
            bridge.kill();
            bridge.waitForFinished(BridgeStopMs);
        }
    }
    readOutput();
    if (!dir)
        return {};
    const QJsonObject state
        = QJsonDocument::fromJson(testfiles::readFile(dir->filePath(QStringLiteral("state.json")))).object();
    return state.value(QStringLiteral("dongles")).toArray().first().toObject();
}

int usbDeviceNumber(const QString &hidrawNode)
{
    // /sys/class/hidraw/hidrawN/device is the HID device, under the USB
    // interface, under the USB device.
    const QString hid = QFileInfo(QStringLiteral("/sys/class/hidraw/%1/device").arg(QFileInfo(hidrawNode).fileName()))
                            .canonicalFilePath();
    if (hid.isEmpty())
        return -1;
    bool ok = false;
    // Two levels up from the HID device is the USB device: from
    // .../1-1/1-1:1.0/0003:2207:E706.0001 this reads .../1-1/devnum. A HID device that is not on
    // USB yields no number there, hence -1.
    const int number = testfiles::readFile(hid + QStringLiteral("/../../devnum")).trimmed().toInt(&ok);
    return ok ? number : -1;
}

ToolHome::ToolHome()
{
    for (const char *folder : { "data", "config", "home" })
        QDir(dir.path()).mkpath(QLatin1String(folder));
    // The runtime folder has to be accessible to its owner alone, as XDG_RUNTIME_DIR requires.
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(
        dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment ToolHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// `uid` is used as the group id as well.
bool ToolHome::giveTo(uint uid) const
{
    bool ok = ::chown(dir.path().toLocal8Bit().constData(), uid, uid) == 0;
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    // lchown changes a symbolic link itself, not what it points to. The call stands before `&&
    // ok`, so after one failure the remaining entries are still handed over.
    while (it.hasNext())
        ok = ::lchown(it.next().toLocal8Bit().constData(), uid, uid) == 0 && ok;
    return ok;
}

ToolRun runTool(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs)
{
    ToolRun result;
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // Taken right after the start, as processId() returns 0 once the process has ended; the core's
    // name needs it.
    const qint64 pid = process.processId();
    const bool ended = process.waitForFinished(timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.elapsedMs = clock.elapsed();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // A program that could not be started also gives -2, because waitForFinished returns false for
    // it.
    result.exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    const QString core = QStringLiteral("%1/core.%2").arg(CoreFolder).arg(pid);
    // `ended` leaves out the tool killed above for running too long. For pid 1234 the file is
    // /tmp/cores/core.1234, as the pattern set in prepareMachine names it.
    if (ended && process.exitStatus() == QProcess::CrashExit && QFileInfo::exists(core)) {
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(QStringLiteral("gdb"),
            { QStringLiteral("-batch"), QStringLiteral("-ex"), QStringLiteral("thread apply all bt"), program, core });
        // The stack is an addition to the tool's error output; without gdb, or when it takes over
        // a minute, the result stands as it is.
        if (gdb.waitForFinished(60000))
            result.err += "\ncrashed; its stack:\n" + gdb.readAll();
    }
    return result;
}

} // namespace kernelrig
