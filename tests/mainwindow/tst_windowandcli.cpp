// The window and the command line on one dongle: the real window and worker
// in this process, which also serves the simulated dongle on the shared bus,
// and the simulated fluxmender-cli as a process of its own reaching the same
// dongle. The dongle's frame record shows whose frames it got, in order: the
// two never interleave, and the window's idle polling keeps nobody waiting;
// the same with the command line in another session (its own runtime and
// temporary folders, as under sudo, cron or a second login).

#include "FileDialogSeam.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "Protocol.h"
#include "SimBus.h"
#include "SimDongle.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TipWatcher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <memory>

#include <unistd.h>

namespace {
constexpr int waitMs = 30000;
} // namespace

class WindowAndCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void cliAsksWhileTheWindowUpgrades_data();
    void cliAsksWhileTheWindowUpgrades();
    void windowWaitsForTheCliUpgrade_data();
    void windowWaitsForTheCliUpgrade();

private:
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    std::shared_ptr<sim::Dongle> plugDongle();
    // The command in the window's session, or (`ownSession`) in one of its own.
    std::unique_ptr<QProcess> startCli(const QStringList &arguments, bool ownSession);
    static void sessions();

    TestHome home { TestHome::Data | TestHome::WorkingDirectory };
    QTranslator english;
    sim::BusServer server;
    std::unique_ptr<MainWindow> window;
};

void WindowAndCliTest::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);
}

void WindowAndCliTest::init()
{
    sim::Bus::instance().reset();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void WindowAndCliTest::cleanup()
{
    setOpenFileNameFunction({});
    window.reset();
    server.stop();
    sim::Bus::instance().reset();
}

void WindowAndCliTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

std::shared_ptr<sim::Dongle> WindowAndCliTest::plugDongle()
{
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.0.0");
    dongle->setSerialNumber("sn0001");
    dongle->setMcuVersion("mcu-1");
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Check);
    // Slow enough that the other side comes in while a transfer runs.
    dongle->setPaceUs(2000);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    return dongle;
}

void WindowAndCliTest::sessions()
{
    QTest::addColumn<bool>("ownSession");
    QTest::newRow("the command in the window's session") << false;
    QTest::newRow("the command in a session of its own") << true;
}

std::unique_ptr<QProcess> WindowAndCliTest::startCli(const QStringList &arguments, bool ownSession)
{
    auto cli = std::make_unique<QProcess>();
    QProcessEnvironment env = server.clientEnvironment();
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    if (ownSession) {
        const QString runtime = home.filePath(QStringLiteral("other-session/run"));
        const QString temporary = home.filePath(QStringLiteral("other-session/tmp"));
        QDir().mkpath(runtime);
        QDir().mkpath(temporary);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), temporary);
    }
    // The window's data folder too (inherited): the command stages in a
    // folder of its own run there.
    cli->setProcessEnvironment(env);
    cli->setWorkingDirectory(home.workPath());
    cli->start(QStringLiteral(FLUX_CLI_SIM), arguments);
    cli->waitForStarted(10000);
    return cli;
}

void WindowAndCliTest::cliAsksWhileTheWindowUpgrades_data()
{
    sessions();
}

void WindowAndCliTest::cliAsksWhileTheWindowUpgrades()
{
    QFETCH(bool, ownSession);
    auto dongle = plugDongle();
    // Gone two seconds after the accepted package: time for the command's turn.
    dongle->setRestartAfterUpgrade(2000, 300, "V2.0.0");
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(label("label_bottom_msg")->text().startsWith(QLatin1String("Connected(V1.0.0")), waitMs);

    const QByteArray content = testfiles::packageBytes(976 * 600);
    const QString package = testfiles::placeFile(home.filePath(QStringLiteral("downloads/firmware-2.0.7z")), content);
    setOpenFileNameFunction(
        [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
    button("btn_get_file")->click();
    TipWatcher watcher;
    button("btn_update")->click();
    // The transfer is under way when the command starts.
    QTRY_VERIFY_WITH_TIMEOUT(dongle->writeCount() > 60, waitMs);
    auto cli
        = startCli({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("30"), QStringLiteral("info") },
            ownSession);
    const qint64 cliPid = cli->processId();
    QTRY_VERIFY_WITH_TIMEOUT(cli->state() == QProcess::NotRunning, waitMs);
    QVERIFY2(cli->exitCode() == 0, cli->readAllStandardError().constData());
    const QJsonObject info = QJsonDocument::fromJson(cli->readAllStandardOutput()).object();
    QCOMPARE(info.value("serialNumber").toString(), QStringLiteral("SN0001"));
    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex, testfiles::md5Hex(content));

    // The window's transfer is one run up to its upgrade command; the
    // command's query comes whole after it, while the window sits idle.
    const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
    int cliRun = -1;
    for (int i = 0; i < runs.size(); ++i) {
        if (runs.at(i).pid == cliPid) {
            QCOMPARE(cliRun, -1);
            cliRun = i;
        } else {
            QCOMPARE(runs.at(i).pid, qint64(::getpid()));
        }
    }
    QVERIFY(cliRun > 0);
    QCOMPARE(runs.at(cliRun).firstCommand, COMMAND_READ_HARDWARE_INFO);
    QCOMPARE(runs.at(cliRun).lastCommand, COMMAND_GET_MCU_FW);
    QCOMPARE(runs.at(cliRun - 1).lastCommand, COMMAND_UPGRADE);
    QCOMPARE(dongle->upgradesAccepted(), 1);
}

void WindowAndCliTest::windowWaitsForTheCliUpgrade_data()
{
    sessions();
}

void WindowAndCliTest::windowWaitsForTheCliUpgrade()
{
    QFETCH(bool, ownSession);
    auto dongle = plugDongle();
    dongle->setRestartAfterUpgrade(100, 300, "V2.0.0");
    const QByteArray content = testfiles::packageBytes(976 * 600);
    auto cli = startCli(
        { QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json"), QStringLiteral("upgrade"),
            testfiles::placeFile(home.filePath(QStringLiteral("downloads/cli.7z")), content) },
        ownSession);
    const qint64 cliPid = cli->processId();
    QByteArray progress;
    QTRY_VERIFY_WITH_TIMEOUT((progress += cli->readAllStandardError()).contains("\"step\":\"connected\""), waitMs);

    // The window starts while the command sends: it does not ask the dongle
    // before the whole command (its restart included) is over.
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(cli->state() == QProcess::NotRunning, waitMs);
    QVERIFY2(cli->exitCode() == 0, (progress + cli->readAllStandardError()).constData());
    QTRY_VERIFY_WITH_TIMEOUT(label("label_bottom_msg")->text().startsWith(QLatin1String("Connected(V2.0.0")), waitMs);
    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex, testfiles::md5Hex(content));

    const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).pid, cliPid);
    QCOMPARE(runs.at(1).pid, qint64(::getpid()));
    QCOMPARE(runs.at(1).firstCommand, COMMAND_READ_HARDWARE_INFO);
}

QTEST_MAIN(WindowAndCliTest)
#include "tst_windowandcli.moc"
