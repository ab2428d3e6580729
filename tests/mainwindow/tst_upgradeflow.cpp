// One upgrade from end to end: the real window and worker, the simulated
// dongle on the HID side. The dongle plugs in, a package is chosen, staged
// and sent, and the update card follows the transfer to its result.

#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "LogCollector.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "Staging.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TipWatcher.h"
#include "UpdateThread.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <memory>

namespace {
constexpr int waitMs = 15000;
constexpr int packageBytes = 976 * 50 + 123;

// Counts the queued calls delivered on the GUI thread (an application filter
// sees the events of every object there).
class QueuedCallCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};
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
    void versionNoteInEachLanguage_data();
    void versionNoteInEachLanguage();
    void progressIsNotShownPerChunk();
    void stagingKeepsTheWindowServing();
    void restartRightAfterSuccessIsASuccess();
    void cardHoldsWhileBytesGoOut();
    void requestRightAfterUnplug_data();
    void requestRightAfterUnplug();

private:
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    DongleUpdateDialog *card() const { return MainWindowProbe::updateDialog(*window); }
    QString page() const
    {
        return card()->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }
    QString cardText(const char *name) const { return card()->findChild<QLabel *>(QLatin1String(name))->text(); }
    QProgressBar *barWidget() const { return card()->findChild<QProgressBar *>(QStringLiteral("progressBar")); }
    int bar() const { return barWidget()->value(); }
    QString choosePackage(const QByteArray &content);
    // A new window and `dongle` plugged in; false when it is not shown as connected.
    bool openWithDongle(const std::shared_ptr<sim::Dongle> &dongle);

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
    QByteArray content(packageBytes, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31) ^ (i >> 8));
    content.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    QVERIFY(!choosePackage(content).isEmpty());
    QCOMPARE(label("label_name")->text(), QStringLiteral("firmware-2.0.7z"));

    // Follow the card as the worker reports; these run after the window's own slots.
    UpdateThread *worker = MainWindowProbe::worker(*window);
    QVector<int> barShown;
    connect(barWidget(), &QProgressBar::valueChanged, this, [&](int value) { barShown << value; });
    QString pageOnFailure;
    QString textOnFailure;
    int barOnFailure = -1;
    connect(worker, &UpdateThread::statusChanged, this, [&](int status) {
        if (status == 3) {
            pageOnFailure = page();
            textOnFailure = cardText("label_failure_code");
            barOnFailure = bar();
        }
    });

    if (pullOut)
        dongle->unplugAfterFrames(20);
    TipWatcher watcher;
    button("btn_update")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowProbe::staging(*window), waitMs);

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
        // The bar rose to the transfer's 70 % before the success filled it.
        QVERIFY(barShown.contains(700));
        QCOMPARE(barShown.last(), 1000);
        QVERIFY(std::is_sorted(barShown.begin(), barShown.end()));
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
        // Where the transfer stopped, shown before the failure page.
        QVERIFY2(barOnFailure > 0 && barOnFailure < 700, qPrintable(QString::number(barOnFailure)));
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

QString UpgradeFlowTest::choosePackage(const QByteArray &content)
{
    const QString package = home.filePath(QStringLiteral("downloads/firmware-2.0.7z"));
    if (!QDir().mkpath(QFileInfo(package).absolutePath()) || !testfiles::writeFile(package, content))
        return {};
    setOpenFileNameFunction(
        [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
    button("btn_get_file")->click();
    return package;
}

// The dongle back after an accepted upgrade: the status line's note puts the
// version it reports beside the one before, in the window's language.
void UpgradeFlowTest::versionNoteInEachLanguage_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QByteArray>("versionAfter");
    QTest::addColumn<QString>("note");
    QTest::newRow("English, a new version")
        << QStringLiteral(":/lang/en.qm") << QByteArray("V2.1.0") << QStringLiteral("Upgraded from V1.0.0 to V2.1.0");
    QTest::newRow("Chinese, a new version")
        << QStringLiteral(":/lang/zh.qm") << QByteArray("V2.1.0") << QStringLiteral("已从 V1.0.0 升级到 V2.1.0");
    QTest::newRow("Chinese, the same version") << QStringLiteral(":/lang/zh.qm") << QByteArray("V1.0.0")
                                               << QStringLiteral("升级已完成，但传屏器仍报告版本 V1.0.0");
}

void UpgradeFlowTest::versionNoteInEachLanguage()
{
    QFETCH(QString, catalogue);
    QFETCH(QByteArray, versionAfter);
    QFETCH(QString, note);
    QTranslator language;
    QVERIFY(language.load(catalogue));
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::installTranslator(&language);
    const auto restore = qScopeGuard([&] {
        window.reset();
        QCoreApplication::removeTranslator(&language);
        QCoreApplication::installTranslator(&english);
    });

    sim::Bus::instance().reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.0.0");
    dongle->setSerialNumber("sn0001");
    dongle->setMcuVersion("mcu-1");
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Check);
    dongle->setRestartAfterUpgrade(300, 800, versionAfter);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_VERIFY_WITH_TIMEOUT(label("label_bottom_msg")->text().contains(QLatin1String("V1.0.0")), waitMs);
    QVERIFY(!label("label_status_note")->isVisible());

    QByteArray content(packageBytes, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 17) ^ (i >> 7));
    content.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
    QVERIFY(!choosePackage(content).isEmpty());
    button("btn_update")->click();
    QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("page_success"), waitMs);
    QCOMPARE(dongle->upgradesAccepted(), 1);
    // Gone for the restart, then back with the version it now reports.
    QTRY_VERIFY_WITH_TIMEOUT(!card()->isVisible(), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(label("label_status_note")->isVisible(), waitMs);
    QCOMPARE(label("label_status_note")->text(), note);
    QVERIFY(label("label_bottom_msg")->text().contains(QLatin1String(versionAfter)));
}

// Thousands of chunks, one progress report each: the window shows the newest
// report a few times a second instead of taking every one on the GUI thread,
// and still shows where the transfer ended before its result.
void UpgradeFlowTest::progressIsNotShownPerChunk()
{
    constexpr int chunks = 4000;
    sim::Bus::instance().reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Check);
    // Slow enough that the transfer lasts several display ticks.
    dongle->setLatencyUs(100);
    dongle->setRecording(false);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe::worker(*window)->isConnected(), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(label("label_bottom_msg")->text().startsWith(QStringLiteral("Connected")), waitMs);

    const QByteArray content = testfiles::packageBytes(qint64(chunks) * 976);
    QVERIFY(!choosePackage(content).isEmpty());

    QVector<int> barShown;
    connect(barWidget(), &QProgressBar::valueChanged, this, [&](int value) { barShown << value; });
    QueuedCallCounter queued;
    qApp->installEventFilter(&queued);
    TipWatcher watcher;
    button("btn_update")->click();
    QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("page_success"), waitMs);
    qApp->removeEventFilter(&queued);

    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex, testfiles::md5Hex(content));
    // Only the status reports arrive queued; a report per chunk would be thousands.
    QVERIFY2(queued.count < chunks / 40, qPrintable(QString::number(queued.count)));
    QVERIFY2(barShown.size() < chunks / 40, qPrintable(QString::number(barShown.size())));
    // Shown while it ran, and at its end (70 % of the bar, as the window
    // rounds it) before the success.
    const qint64 total = UpdateThread::totalFileSize(UpdateThread::updateFileList(testfiles::windowPackage()));
    const int last = int(qint64(double(total) * 0.7) * 1000 / total);
    QVERIFY(std::any_of(barShown.begin(), barShown.end(), [last](int value) { return value > 0 && value < last; }));
    QVERIFY2(barShown.contains(last), qPrintable(QString::number(barShown.value(barShown.size() - 2))));
    QCOMPARE(barShown.last(), 1000);
    QVERIFY(watcher.seen.isEmpty());
}

// Half a gigabyte takes a while to copy and digest: the window keeps serving
// its event loop meanwhile, shows how far it is, and Cancel stops the staging
// without leaving a package behind or starting an upgrade.
void UpgradeFlowTest::stagingKeepsTheWindowServing()
{
    sim::Bus::instance().reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    QTRY_VERIFY_WITH_TIMEOUT(label("label_bottom_msg")->text().startsWith(QStringLiteral("Connected")), waitMs);

    // A sparse file with the archive signature: large, but no disk for the source.
    const QString package = home.filePath(QStringLiteral("downloads/large.7z"));
    QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write("7z\xBC\xAF\x27\x1C", 6), qint64(6));
        QVERIFY(file.resize(qint64(512) * 1024 * 1024));
    }
    setOpenFileNameFunction(
        [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
    button("btn_get_file")->click();
    QDir(updateFolder()).removeRecursively();

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, [&] { ticks += MainWindowProbe::staging(*window) ? 1 : 0; });
    ticker.start();
    TipWatcher watcher;
    LogCollector::install().clear();
    button("btn_update")->click();
    // The press returned at once, with the staging still under way.
    QVERIFY(MainWindowProbe::staging(*window));
    QVERIFY(card()->isVisible());
    QCOMPARE(page(), QStringLiteral("page_preparing"));
    QCOMPARE(cardText("label_preparing_title"), QStringLiteral("Preparing the firmware…"));
    const auto *preparingBar = card()->findChild<QProgressBar *>(QStringLiteral("progressBar_preparing"));
    QVERIFY(preparingBar);
    QTRY_VERIFY_WITH_TIMEOUT(preparingBar->value() > 0, waitMs);
    QVERIFY(ticks > 0);

    card()->findChild<QPushButton *>(QStringLiteral("btn_cancel_preparing"))->click();
    QVERIFY(!card()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowProbe::staging(*window), waitMs);
    QVERIFY(preparingBar->value() < 1000);
    // Nothing staged, nothing half-written left, nothing asked of the dongle.
    QCOMPARE(QDir(updateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // A few passes of the worker loop, to be sure no upgrade was asked for.
    const int opens = sim::Bus::instance().openCount();
    QTRY_VERIFY_WITH_TIMEOUT(sim::Bus::instance().openCount() >= opens + 3, waitMs);
    QVERIFY(!dongle->commands().contains(COMMAND_WRITE_FILE_BEGIN));
    QVERIFY(watcher.seen.isEmpty());
    QVERIFY(!LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  0 ")));
}

bool UpgradeFlowTest::openWithDongle(const std::shared_ptr<sim::Dongle> &dongle)
{
    sim::Bus::instance().reset();
    window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return false;
    sim::Bus::instance().plug(sim::Interface(), dongle);
    return QTest::qWaitFor(
        [this] { return label("label_bottom_msg")->text().startsWith(QLatin1String("Connected")); }, waitMs);
}

// The dongle restarts within the second before the success page comes up:
// its departure closes the card as the success it was, never as a failure.
void UpgradeFlowTest::restartRightAfterSuccessIsASuccess()
{
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setRestartAfterUpgrade(20, 300, "V2.0.0");
    QVERIFY(openWithDongle(dongle));
    QVERIFY(!choosePackage(testfiles::packageBytes(976 * 4)).isEmpty());
    QStringList pages;
    QObject listening; // the card outlives this test
    connect(card()->findChild<QStackedWidget *>(QStringLiteral("stackedWidget")), &QStackedWidget::currentChanged,
        &listening, [&] { pages << page(); });
    TipWatcher watcher;
    button("btn_update")->click();
    QTRY_COMPARE_WITH_TIMEOUT(dongle->upgradesAccepted(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!card()->isVisible(), waitMs);
    QVERIFY2(!pages.contains(QStringLiteral("page_failure")), qPrintable(pages.join(QLatin1Char(' '))));
    QVERIFY(!pages.contains(QStringLiteral("page_success"))); // it went before its page was up
    QTRY_COMPARE_WITH_TIMEOUT(
        label("label_status_note")->text(), QStringLiteral("Upgraded from V1.0.0 to V2.0.0"), waitMs);
    QVERIFY(watcher.seen.isEmpty());
}

// While the bytes go out the card stays (Escape does nothing) and a second
// start is refused: the package being sent is never staged over.
void UpgradeFlowTest::cardHoldsWhileBytesGoOut()
{
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setLatencyUs(3000); // about a second for the package
    QVERIFY(openWithDongle(dongle));
    const QByteArray content = testfiles::packageBytes(976 * 300);
    QVERIFY(!choosePackage(content).isEmpty());
    TipWatcher watcher;
    button("btn_update")->click();
    // The event loop runs meanwhile: the staging ends on it.
    QTRY_VERIFY_WITH_TIMEOUT(dongle->commands().count(COMMAND_WRITE_FILE_DATA) >= 10, waitMs);
    const QString staged = updateFolder() + QStringLiteral("rk1126_update.7z");
    const QDateTime stagedAt = QFileInfo(staged).lastModified();

    QTest::keyClick(card(), Qt::Key_Escape);
    QVERIFY(card()->isVisible());
    QCOMPARE(page(), QStringLiteral("page_updating"));
    button("btn_update")->click();
    QVERIFY(!MainWindowProbe::staging(*window));
    QVERIFY(LogCollector::install().contains(
        QStringLiteral("MainWindow::on_btn_update_clicked  refused: an upgrade is under way ")));
    QVERIFY(dongle->receivedFiles().size() <= 1);

    QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("page_success"), waitMs);
    QCOMPARE(QFileInfo(staged).lastModified(), stagedAt);
    const sim::ReceivedFile received = dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z"));
    QVERIFY(received.complete);
    QCOMPARE(received.md5Hex, testfiles::md5Hex(content));
    QCOMPARE(dongle->upgradeRequests(), 1);
    QVERIFY(watcher.seen.isEmpty());
}

void UpgradeFlowTest::requestRightAfterUnplug_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("command"); // what the next dongle must never be sent
    QTest::newRow("start upgrading") << QStringLiteral("btn_update") << int(COMMAND_WRITE_FILE_BEGIN);
    QTest::newRow("collect log") << QStringLiteral("btn_log") << int(COMMAND_GET_LOG);
    QTest::newRow("pair info") << QStringLiteral("pushButton") << int(COMMAND_USB_READ_PAIR_INFO);
}

// Pressed in the moment after an unplug, before the window has heard of it:
// the request fails with the dongle it was meant for and never reaches the
// next one.
void UpgradeFlowTest::requestRightAfterUnplug()
{
    QFETCH(QString, button);
    QFETCH(int, command);

    auto first = std::make_shared<sim::Dongle>();
    QVERIFY(openWithDongle(first));
    QVERIFY(!choosePackage(testfiles::packageBytes(976 * 4)).isEmpty());
    LogCollector::install().clear();

    TipWatcher watcher;
    sim::Bus::instance().unplug(first);
    this->button(qPrintable(button))->click();
    QTRY_COMPARE_WITH_TIMEOUT(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowProbe::staging(*window), waitMs);
    if (button == QLatin1String("btn_update")) {
        // The window either saw the departure first (its tip) or the worker
        // failed the request (the failure page): never a card still waiting.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.texts().contains(QStringLiteral("Please plug in Button!"))
                || page() == QStringLiteral("page_failure"),
            waitMs);
    } else {
        QVERIFY(!watcher.timedOut);
        QVERIFY2(watcher.texts().size() >= 2, qPrintable(watcher.texts().join(QLatin1Char('|'))));
        QCOMPARE(watcher.texts().last(),
            button == QLatin1String("btn_log") ? QStringLiteral("Failed to open log!")
                                               : QStringLiteral("Get PairInfo failed"));
    }

    auto next = sim::Bus::instance().plug(sim::Interface());
    QTRY_VERIFY_WITH_TIMEOUT(label("label_bottom_msg")->text().startsWith(QLatin1String("Connected")), waitMs);
    const int opens = sim::Bus::instance().openCount();
    QTRY_VERIFY_WITH_TIMEOUT(sim::Bus::instance().openCount() >= opens + 3, waitMs);
    QVERIFY(!next->commands().contains(command));
    QCOMPARE(next->upgradeRequests(), 0);
    if (card()->isVisible())
        card()->hide();
}

QTEST_MAIN(UpgradeFlowTest)
#include "tst_upgradeflow.moc"
