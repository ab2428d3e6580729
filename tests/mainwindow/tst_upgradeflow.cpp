// One upgrade from end to end: the real window and worker, the simulated
// dongle on the HID side. The dongle plugs in, a package is chosen, staged
// and sent, and the update card follows the transfer to its result.

#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "Staging.h"
#include "TestHome.h"
#include "TipWatcher.h"
#include "UpdateThread.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {
constexpr int waitMs = 15000;
constexpr int packageBytes = 976 * 50 + 123;
} // namespace

class UpgradeFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void upgrade_data();
    void upgrade();

private:
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    DongleUpdateDialog *card() const { return MainWindowProbe::updateDialog(*window); }
    QString page() const
    {
        return card()->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }
    QString cardText(const char *name) const { return card()->findChild<QLabel *>(QLatin1String(name))->text(); }
    int bar() const { return card()->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(); }

    TestHome home { TestHome::Data | TestHome::WorkingDirectory };
    QTranslator english;
    std::unique_ptr<MainWindow> window;
};

void UpgradeFlowTest::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);
}

void UpgradeFlowTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

void UpgradeFlowTest::cleanup()
{
    setOpenFileNameFunction({});
    if (window) {
        window.reset();
    }
    sim::Bus::instance().reset();
}

void UpgradeFlowTest::upgrade_data()
{
    QTest::addColumn<bool>("pullOut");
    QTest::addColumn<QByteArray>("versionAfter");
    QTest::addColumn<QString>("note"); // under the connection line once the dongle is back
    QTest::newRow("the dongle accepts the package and restarts")
        << false << QByteArray("V2.0.0") << QStringLiteral("Upgraded from V1.0.0 to V2.0.0");
    QTest::newRow("the dongle restarts with its old version")
        << false << QByteArray("V1.0.0") << QStringLiteral("Upgrade accepted, but the dongle still reports V1.0.0");
    QTest::newRow("the dongle is pulled out during the transfer") << true << QByteArray() << QString();
}

void UpgradeFlowTest::upgrade()
{
    QFETCH(bool, pullOut);
    QFETCH(QByteArray, versionAfter);
    QFETCH(QString, note);

    sim::Bus::instance().reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"));

    // The dongle arrives.
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.0.0");
    dongle->setSerialNumber("sn0001");
    dongle->setMcuVersion("mcu-1");
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Check);
    if (!pullOut)
        dongle->setRestartAfterUpgrade(2000, 300, versionAfter);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_COMPARE_WITH_TIMEOUT(
        label("label_bottom_msg")->text(), QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-1)"), waitMs);
    QCOMPARE(label("label_hard_info")->text(), QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"));

    // A package is chosen.
    const QString package = home.filePath(QStringLiteral("downloads/firmware-2.0.7z"));
    QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
    QByteArray content(packageBytes, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31) ^ (i >> 8));
    content.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    setOpenFileNameFunction(
        [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
    button("btn_get_file")->click();
    QCOMPARE(label("label_name")->text(), QStringLiteral("firmware-2.0.7z"));

    // Follow the card as the worker reports; these run after the window's own slots.
    UpdateThread *worker = MainWindowProbe::worker(*window);
    QVector<int> barDuringTransfer;
    connect(worker, &UpdateThread::updateDongleProcess, this, [&](qint64, qint64) { barDuringTransfer << bar(); });
    QString pageOnFailure;
    QString textOnFailure;
    connect(worker, &UpdateThread::statusChanged, this, [&](int status) {
        if (status == 3) {
            pageOnFailure = page();
            textOnFailure = cardText("label_failure_code");
        }
    });

    if (pullOut)
        dongle->unplugAfterFrames(20);
    TipWatcher watcher;
    button("btn_update")->click();

    // Staged for the worker: the package and its description.
    QCOMPARE(QFileInfo(updateFolder() + QStringLiteral("rk1126_update.7z")).size(), qint64(packageBytes));
    {
        QSettings ini(updateFolder() + QStringLiteral("rk1126.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("rk1126_update.7z")).toByteArray(), digest);
        QCOMPARE(ini.value(QStringLiteral("Processor")).toString(), QStringLiteral("rk1126"));
    }
    QVERIFY(card()->isVisible());

    if (!pullOut) {
        QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("page_success"), waitMs);
        QCOMPARE(cardText("label_restart_tip"), QStringLiteral("Update completed, now restarting…"));
        QCOMPARE(dongle->upgradesAccepted(), 1);
        const sim::ReceivedFile received = dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z"));
        QVERIFY(received.complete);
        QCOMPARE(received.md5Hex, digest);
        QVERIFY(barDuringTransfer.size() >= 50);
        QVERIFY(barDuringTransfer.first() > 0);
        QCOMPARE(barDuringTransfer.last(), 700);
        // The restart: the dongle goes, which closes the card, and comes back.
        QTRY_VERIFY_WITH_TIMEOUT(!card()->isVisible(), waitMs);
        const QString connected = QStringLiteral("Connected(%1, MCU FW version - MCU-1)").arg(QString(versionAfter));
        QTRY_COMPARE_WITH_TIMEOUT(label("label_bottom_msg")->text(), connected, waitMs);
        // Beside the version it now reports, the one it had before.
        QCOMPARE(label("label_status_note")->text(), note);
        QVERIFY(label("label_status_note")->isVisible());
        // Pulled out, the dongle takes the note with it.
        sim::Bus::instance().unplug(dongle);
        QTRY_COMPARE_WITH_TIMEOUT(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"), waitMs);
        QVERIFY(!label("label_status_note")->isVisible());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(pageOnFailure, QStringLiteral("page_failure"), waitMs);
        QCOMPARE(textOnFailure, QStringLiteral("(Error code:3,Failed to save file)"));
        QVERIFY(!barDuringTransfer.isEmpty());
        QVERIFY(barDuringTransfer.last() > 0 && barDuringTransfer.last() < 700);
        QCOMPARE(dongle->upgradeRequests(), 0);
        // Then the worker notices the dongle is gone: no retry without it.
        QTRY_COMPARE_WITH_TIMEOUT(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"), waitMs);
        QCOMPARE(label("label_hard_info")->text(), QString());
        QVERIFY(card()->isVisible());
        QCOMPARE(page(), QStringLiteral("page_failure"));
        QCOMPARE(cardText("label_failure_code"), QStringLiteral("(No button detected！)"));
        QVERIFY(!card()->findChild<QAbstractButton *>(QStringLiteral("btn_retry"))->isEnabled());
        QVERIFY(!label("label_status_note")->isVisible());
        card()->hide();
    }
    QVERIFY(watcher.seen.isEmpty());
}

QTEST_MAIN(UpgradeFlowTest)
#include "tst_upgradeflow.moc"
