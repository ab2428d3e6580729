#include "DemoRig.h"

#include "SimDongle.h"
#include "UpdateThread.h"
#include "UserSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSettings>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray makeDongleLog()
{
    QByteArray text;
    for (int i = 0; i < 200; ++i) {
        text += QByteArray("[") + QByteArray::number(1000 + i * 37) + "] screencast: frame pipeline ok, encoder "
            + QByteArray::number(i % 3) + " idle\n";
    }
    return text;
}

} // namespace

DemoRig::DemoRig(bool keepFolder)
    : folder(QDir::tempPath() + QStringLiteral("/fluxmender-demo-XXXXXX"))
{
    folder.setAutoRemove(!keepFolder);
}

void DemoRig::prepareEnvironment()
{
    // The window's data folder, update folder, log file and settings, away from the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(dongleRoot()));
}

DemoRig::SetUp DemoRig::setUp(const QString &packageSource)
{
    const auto failed = [](SetUp::Problem problem, const QString &message) {
        SetUp refused;
        refused.problem = problem;
        refused.message = message;
        return refused;
    };
    // The dongle's user data before the reset: a recording to delete and old
    // settings the defaults replace.
    const QString root = dongleRoot();
    if (!writeFile(root + QStringLiteral("/userdata/pcmaudio.pcm"), QByteArray(4096, '\x11'))
        || !writeFile(
            root + QStringLiteral("/userdata/wifi/wpa_supplicant.config"), "network={\n\tssid=\"OldHomeNetwork\"\n}\n")
        || !writeFile(
            root + QStringLiteral("/userdata/screencast/parieddevice.conf"), "{\"ssid\":\"OldHomeNetwork\"}\n")) {
        return failed(SetUp::DongleRootUnwritable, QStringLiteral("cannot write the dongle root under ") + root);
    }
    QDir().mkpath(folder.filePath(QStringLiteral("data")));

    // The demo runs in its own folder (nothing is written into it but the sample package).
    if (!QDir::setCurrent(folder.path())) {
        return failed(SetUp::NoWorkFolder, QStringLiteral("cannot change into ") + folder.path());
    }
    package = folder.filePath(QFileInfo(packageSource).fileName());
    if (!QFile::copy(packageSource, package)) {
        return failed(SetUp::PackageNotCopied, QStringLiteral("cannot copy the sample package ") + packageSource);
    }
    // The file dialog opens where the sample package is.
    if (!UserSettings::setValue(QStringLiteral("file_path"), folder.path())) {
        return failed(SetUp::SettingsUnwritable, QStringLiteral("cannot write ") + UserSettings::path());
    }

    UpdateThread::setAdbProgramSource(QStringLiteral(FLUX_FAKE_ADB_PROGRAM));

    log = makeDongleLog();
    simulated = std::make_shared<sim::Dongle>();
    simulated->setHardwareInfo("3c:6a:2c:10:20:30", oldVersion);
    simulated->setSerialNumber("FMD20261231001");
    simulated->setMcuVersion("MCU-2.4");
    simulated->setPairInfo(QByteArray("{\"ap_macAddress\":\"3c:6a:2c:10:20:31\",\"countryCode\":\"CN\","
                                      "\"dev_ipAddr\":\"192.168.49.1\",\"judge_ifp\":true,"
                                      "\"password\":\"demo-pass-1234\",\"ssid\":\"")
        + pairingNetwork + "\"}");
    simulated->setLog(log);
    simulated->setStoreFolder(folder.filePath(QStringLiteral("dongle-store")));
    simulated->setUpgradeAnswer(sim::UpgradeAnswer::Check);
    // After an accepted upgrade the dongle leaves the bus, installs and comes
    // back with its new version, as the real one does.
    simulated->setRestartAfterUpgrade(500, 1500, newVersion);

    return {};
}

sim::Interface DemoRig::demoInterface() const
{
    sim::Interface iface;
    iface.vendorId = 0x2207;
    iface.productId = 0xE706;
    iface.usagePage = 0xFF00;
    iface.usage = 0x0001;
    iface.path = QStringLiteral("sim-demo-1");
    iface.serialNumber = QStringLiteral("FMD20261231001");
    return iface;
}

void DemoRig::plugDongle()
{
    sim::Bus::instance().plug(demoInterface(), simulated);
}

bool DemoRig::togglePlug()
{
    sim::Bus &bus = sim::Bus::instance();
    if (bus.isPlugged(simulated)) {
        bus.unplug(simulated);
        return false;
    }
    plugDongle();
    return true;
}

PlugKey::PlugKey(DemoRig &demoRig)
    : rig(demoRig)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool PlugKey::eventFilter(QObject *watched, QEvent *event)
{
    // Seen once per press, by the window it went to, before any other handling.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    if (press->key() != key || press->isAutoRepeat())
        return false;
    const bool plugged = rig.togglePlug();
    std::printf("demo: F8: simulated dongle %s\n", plugged ? "plugged in again" : "pulled out");
    std::fflush(stdout);
    return true;
}
