#include "MainWindowTestCase.h"

#include "FileDialogSeam.h"
#include "LogCollector.h"
#include "RapidPress.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

void MainWindowTestCase::initTestCase()
{
    QVERIFY(home.isValid());
    workFolder = home.workPath();

    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urlRecorder, "openUrl");

    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
    UpdateThread::setAdbTimeoutMs(5000);
    LogCollector::install();
}

void MainWindowTestCase::init()
{
    sim::Bus::instance().reset();
    urlRecorder.clear();
    LogCollector::install().clear();
    QFile::remove(settingsFile());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void MainWindowTestCase::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

void MainWindowTestCase::cleanup()
{
    setOpenFileNameFunction({});
    setRapidPressTickSource({});
    if (window) {
        window.reset();
    }
    sim::Bus::instance().reset();
    qunsetenv("FAKE_ADB_ROOT");
    qunsetenv("FAKE_ADB_DEVICES");
    qunsetenv("FAKE_ADB_LOG");
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
}

void MainWindowTestCase::reopenWindow()
{
    // The old window goes first: there is only ever one worker on the dongle.
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

std::shared_ptr<sim::Dongle> MainWindowTestCase::plugDongle(
    const QByteArray &mcu, const QByteArray &serial, const QByteArray &version)
{
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", version);
    dongle->setSerialNumber(serial);
    dongle->setMcuVersion(mcu);
    return sim::Bus::instance().plug(sim::Interface(), dongle);
}

bool MainWindowTestCase::waitConnected() const
{
    return QTest::qWaitFor(
        [this] { return label("label_bottom_msg")->text().startsWith(QLatin1String("Connected(")); }, connectWaitMs);
}

QString MainWindowTestCase::makePackage(const QString &name, int bytes)
{
    const QString path = home.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray content(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    file.write(content.replace(0, 6, QByteArray::fromHex("377abcaf271c")));
    return path;
}

void MainWindowTestCase::choosePackage(const QString &path)
{
    setOpenFileNameFunction([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    button("btn_get_file")->click();
}

QStringList MainWindowTestCase::windowMessages(const QString &prefix)
{
    QStringList matching;
    for (const QString &message : LogCollector::install().messages()) {
        if (message.startsWith(prefix))
            matching << message;
    }
    return matching;
}
