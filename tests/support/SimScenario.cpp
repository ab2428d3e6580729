// Scenario files: the dongles a separate process (the CLI, the demo) finds on
// its bus, read from the JSON file FLUX_SIM_SCENARIO names (format in SimDongle.h).

#include "SimDongle.h"

#include "SimDongleState.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// For 16-bit ids, given as JSON numbers or as strings such as "0x1A" (26). Text that does not
// parse and missing fields give the fallback; larger values keep their low 16 bits.
unsigned short parseNumber(const QJsonValue &v, int fallback)
{
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok, 0);
        return static_cast<unsigned short>(ok ? n : fallback);
    }
    return static_cast<unsigned short>(v.toInt(fallback));
}

// The same reading as parseNumber without the cut to 16 bits. It also serves for object keys,
// which JSON can only write as strings.
int parseInt(const QJsonValue &v, int fallback)
{
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok, 0);
        return ok ? n : fallback;
    }
    return v.toInt(fallback);
}

// An errno by its name ("EACCES") or number; 0 when absent.
int errnoValue(const QJsonValue &v)
{
    static const QHash<QString, int> names { { QStringLiteral("EACCES"), EACCES }, { QStringLiteral("EPERM"), EPERM },
        { QStringLiteral("EBUSY"), EBUSY }, { QStringLiteral("ENODEV"), ENODEV }, { QStringLiteral("EIO"), EIO },
        { QStringLiteral("ENOTTY"), ENOTTY } };
    // A JSON number has no string form here, so it matches no name and goes on to parseInt, as
    // does a string like "13". A name outside the table ends as 0.
    const auto it = names.constFind(v.toString());
    return it != names.constEnd() ? it.value() : parseInt(v, 0);
}

} // namespace

// Fails only when the file cannot be opened or holds no JSON object, both before the bus is
// touched. After that, odd or missing fields fall back to defaults. Each dongle is set up in full
// before it is plugged, so the tool cannot find one half configured. Nothing here removes dongles
// already on the bus.
bool Bus::loadScenario(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open ") + path;
        return false;
    }
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = parseError.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    {
        // The block ends the lock before the loop, whose body takes it again for plugging.
        SIM_LOCK;
        bus().commandLog = root.value(QStringLiteral("commandLog")).toString();
        // A negative budget counts as 0, the same as an absent one.
        bus().periodicBudget = std::max(0, parseInt(root.value(QStringLiteral("periodicBytesPerMicroframe")), 0));
    }
    int n = 0;
    for (const QJsonValue &v : root.value(QStringLiteral("dongles")).toArray()) {
        const QJsonObject o = v.toObject();
        Interface i;
        i.vendorId = parseNumber(o.value(QStringLiteral("vendorId")), i.vendorId);
        i.productId = parseNumber(o.value(QStringLiteral("productId")), i.productId);
        i.usagePage = parseNumber(o.value(QStringLiteral("usagePage")), i.usagePage);
        i.usage = parseNumber(o.value(QStringLiteral("usage")), i.usage);
        i.interfaceNumber = parseInt(o.value(QStringLiteral("interface")), 0);
        // The default is evaluated even when a path is given, so n counts every dongle: the third
        // one without a path is sim-3, whatever the first two are called.
        i.path = o.value(QStringLiteral("path")).toString(QStringLiteral("sim-%1").arg(++n));
        i.serialNumber = o.value(QStringLiteral("serial")).toString();
        for (const QJsonValue &code : o.value(QStringLiteral("serialCodePoints")).toArray())
            i.serialCodePoints.append(static_cast<quint32>(code.toDouble()));
        i.busNumber = parseInt(o.value(QStringLiteral("bus")), i.busNumber);
        i.usbPort = o.value(QStringLiteral("usbPort")).toString();
        i.node = o.value(QStringLiteral("node")).toString();

        auto dng = std::make_shared<Dongle>();
        // A missing field reads as empty text, so the optional setters below ask contains first:
        // without the key the dongle keeps its own default, while an empty string in the file is
        // passed on.
        const auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString().toUtf8(); };
        // One setter takes both values, so when the file gives only one of them the other needs a
        // value here.
        if (o.contains(QStringLiteral("mac")) || o.contains(QStringLiteral("version")))
            dng->setHardwareInfo(o.contains(QStringLiteral("mac")) ? text("mac") : QByteArray("aa:bb:cc:dd:ee:ff"),
                o.contains(QStringLiteral("version")) ? text("version") : QByteArray("V1.0.0"));
        if (o.contains(QStringLiteral("serialNumber")))
            dng->setSerialNumber(text("serialNumber"));
        if (o.contains(QStringLiteral("mcuVersion")))
            dng->setMcuVersion(text("mcuVersion"));
        if (o.contains(QStringLiteral("pairInfo")))
            dng->setPairInfo(text("pairInfo"));
        if (o.contains(QStringLiteral("log")))
            dng->setLog(text("log"));
        if (o.contains(QStringLiteral("logSize")))
            dng->setGeneratedLog(static_cast<qint64>(o.value(QStringLiteral("logSize")).toDouble()));
        QVector<int> sizes;
        for (const QJsonValue &s : o.value(QStringLiteral("logFrameSizes")).toArray())
            sizes.append(s.toInt());
        dng->setLogFrameSizes(sizes);
        dng->setStoreFolder(o.value(QStringLiteral("storeFolder")).toString());
        const QString upgrade = o.value(QStringLiteral("upgrade")).toString(QStringLiteral("check"));
        // Anything but "ok" and "error", misspellings included, means Check.
        dng->setUpgradeAnswer(upgrade == QLatin1String("ok") ? UpgradeAnswer::Ok
                : upgrade == QLatin1String("error")          ? UpgradeAnswer::Error
                                                             : UpgradeAnswer::Check);
        const QJsonObject restart = o.value(QStringLiteral("restart")).toObject();
        // An empty restart object is the same as none; a single field is enough to turn the
        // restart on, with 300 and 1500 ms for the times left out.
        if (!restart.isEmpty()) {
            dng->setRestartAfterUpgrade(restart.value(QStringLiteral("goneAfterMs")).toInt(300),
                restart.value(QStringLiteral("backAfterMs")).toInt(1500),
                restart.value(QStringLiteral("version")).toString().toUtf8());
            dng->setComeback(
                restart.value(QStringLiteral("mute")).toBool() ? Dongle::Comeback::Mute : Dongle::Comeback::Answering,
                restart.value(QStringLiteral("serialNumber")).toString().toUtf8());
        }
        if (restart.contains(QStringLiteral("path")))
            dng->setPathAfterRestart(restart.value(QStringLiteral("path")).toString());
        dng->setRefuseWrites(o.value(QStringLiteral("refuseWrites")).toBool());
        dng->setReadError(o.value(QStringLiteral("readError")).toBool());
        dng->setSilent(o.value(QStringLiteral("silent")).toBool());
        dng->unplugAfterFrames(o.value(QStringLiteral("unplugAfterFrames")).toInt(-1));
        dng->setLatencyUs(o.value(QStringLiteral("latencyUs")).toInt(0));
        dng->setPaceUs(o.value(QStringLiteral("paceUs")).toInt(0));
        dng->setOpenError(errnoValue(o.value(QStringLiteral("openError"))));
        // Gives the error a text of its own. Both calls read the same errno, which is 0 when only
        // the text is in the file.
        if (o.contains(QStringLiteral("openErrorText")))
            dng->refuseOpens(
                errnoValue(o.value(QStringLiteral("openError"))), o.value(QStringLiteral("openErrorText")).toString());
        dng->setDeviceInfoFails(o.value(QStringLiteral("deviceInfoFails")).toBool());
        const QJsonObject answers = o.value(QStringLiteral("answerCounts")).toObject();
        // Keys may be hexadecimal or decimal: "0x100B" and "4107" name the same command. A key
        // that is no number becomes 0, and a count that is no number becomes 1.
        for (auto it = answers.begin(); it != answers.end(); ++it)
            dng->setAnswerCount(parseInt(QJsonValue(it.key()), 0), parseInt(it.value(), 1));
        // On unless the file turns it off, unlike the other switches here.
        dng->setRecording(o.value(QStringLiteral("recording")).toBool(true));
        if (o.contains(QStringLiteral("fileMemoryLimit")))
            dng->setFileMemoryLimit(static_cast<qint64>(o.value(QStringLiteral("fileMemoryLimit")).toDouble()));
        // Any breakMode but "silence" means Unplug; the mode is passed even when breakLogAfter is
        // absent and -1 goes with it.
        dng->breakLogStreamAfter(o.value(QStringLiteral("breakLogAfter")).toInt(-1),
            o.value(QStringLiteral("breakMode")).toString() == QLatin1String("silence") ? BreakMode::Silence
                                                                                        : BreakMode::Unplug);
        const QJsonObject replies = o.value(QStringLiteral("replyCodes")).toObject();
        for (auto it = replies.begin(); it != replies.end(); ++it)
            dng->setReplyCode(parseInt(QJsonValue(it.key()), 0), parseInt(it.value(), 0));

        const int plugAfter = o.value(QStringLiteral("plugAfterMs")).toInt(0);
        const int unplugAfter = o.value(QStringLiteral("unplugAfterMs")).toInt(-1);
        // Held to the end of this pass of the loop, for plugLocked, startTimer and the
        // notification; the setters above run without it.
        SIM_LOCK;
        if (plugAfter <= 0) {
            plugLocked(i, dng);
        } else {
            // Captures copies, because the timer may run after this pass of the loop and its
            // variables are gone. When sleepLocked returns false the dongle is not plugged.
            startTimer([i, dng, plugAfter](std::unique_lock<std::mutex> &lock) {
                if (sleepLocked(lock, plugAfter))
                    plugLocked(i, dng);
            });
        }
        // Absent means -1 and no timer, while 0 starts one.
        if (unplugAfter >= 0) {
            startTimer([dng, unplugAfter, plugAfter](std::unique_lock<std::mutex> &lock) {
                // Both timers start now, so the plug delay is added to count from the plugging:
                // plugAfterMs 500 and unplugAfterMs 2000 unplug after 2500 ms. The captured
                // pointer keeps the dongle alive until then.
                if (sleepLocked(lock, std::max(plugAfter, 0) + unplugAfter))
                    unplugLocked(dng.get());
            });
        }
        // Wakes whoever waits on the bus, so that a dongle plugged just now is noticed without
        // waiting for a time-out.
        bus().cv.notify_all();
    }
    return true;
}

} // namespace sim
