// The main window against the real worker and the simulated dongle: its frame
// and sizes, the connection labels, the upgrade preconditions, the progress
// mapping, the file choice, the hidden gesture, quitting and the three
// service actions.

#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "FrameScale.h"
#include "LogCollector.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "RapidPress.h"
#include "ScreenScale.h"
#include "SimDongle.h"
#include "Staging.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TipDialog.h"
#include "TipWatcher.h"
#include "UpdateThread.h"
#include "UrlRecorder.h"

#include "Language.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <cerrno>
#include <functional>
#include <memory>

namespace {
// Longest wait, in milliseconds, for changes that the worker has to notice first, such as a plug
// or an unplug. The waits end as soon as their condition holds, so the long limit costs time in a
// failing run only.
constexpr int connectWaitMs = 10000;
// The tip texts here are compared letter for letter with what the window shows under the English
// catalogue that initTestCase() installs. A change of wording in the catalogue has to be made here
// too.
const QString unplugTip = QStringLiteral("Please plug in Button!");
const QString logFailTip = QStringLiteral("Failed to open log!");
const QString resetQuestion = QStringLiteral("Factory reset erases the dongle's user settings. Continue?");
const QString refusalNote
    = QStringLiteral("A dongle is connected but cannot be opened (permission denied). Install the "
                     "udev rule (or reinstall the package), then unplug and replug the dongle.");

// Every push button of an accessibility tree, by its accessible name.
void collectButtons(QAccessibleInterface *node, QStringList *names)
{
    // A child in an accessibility tree may have no interface. The recursion passes it down
    // unchecked and relies on this return.
    if (!node)
        return;
    // An invisible button is left out, so a button on a hidden page does not count as one a user
    // can reach. Its children are still walked, as the loop below does not depend on this test.
    if (node->role() == QAccessible::Button && !node->state().invisible)
        *names << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i)
        collectButtons(node->child(i), names);
}

// Answers the next confirmation card the window runs: `answer` gets the card
// once it is up with both buttons shown.
class ConfirmationAnswer
{
public:
    // The window runs the card in an event loop of its own, so the click that raises it does not
    // return until the card is closed. The answer therefore comes from a timer that fires inside
    // that loop, and the object must be built before the click.
    explicit ConfirmationAnswer(std::function<void(TipDialog *)> answer)
        : act(std::move(answer))
    {
        // At 5 ms a pass, the 200 passes allowed for the focus below come to about a second.
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, [this] {
            // The cast gives null while no modal widget is up or another kind of dialog is. The
            // pass then does nothing and the next one looks again.
            auto *tip = qobject_cast<TipDialog *>(QApplication::activeModalWidget());
            auto *cancel = tip ? tip->findChild<QPushButton *>(QStringLiteral("btn_cancel")) : nullptr;
            // The window uses one card for all its tips, so a TipDialog alone does not prove a
            // confirmation. A visible Cancel button does.
            if (!cancel || !cancel->isVisible())
                return;
            // The focus arrives with the window's activation, which may come a
            // few passes after the show; a second is ample for it.
            if (!cancel->hasFocus() && ++focusWaits < 200)
                return;
            // Stopped before the answer is given, so that the card is answered once and the tips
            // that follow on the same card are not polled.
            poller.stop();
            // Read before the answer, because the same card may take the text of the next tip
            // afterwards.
            question = tip->findChild<QLabel *>(QStringLiteral("label_tip"))->text();
            // Stays false when the focus did not reach Cancel within the allowed passes. The test
            // then fails on this value and does not hang.
            cancelFocused = cancel->hasFocus();
            act(tip);
        });
        poller.start();
    }
    QString question; // empty: no confirmation came up
    bool cancelFocused = false;

private:
    std::function<void(TipDialog *)> act;
    QTimer poller;
    // Counts the passes that found Cancel visible but without the focus. Passes before the card is
    // up do not use up the allowance.
    int focusWaits = 0;
};
} // namespace

// Qt Test runs the private slots in the order declared and calls each test once for every row of
// its _data slot. init() builds a new window on an empty bus before each row and cleanup() takes
// it down again, while the home folder, the English catalogue and the URL recorder serve the whole
// run. Tests drive the window through its buttons or, by name, through its slots, and read the
// result from labels, MainWindowProbe and the collected log.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scaledSizes_data();
    void scaledSizes();
    void windowFrame();
    void pixelFonts_data();
    void pixelFonts();
    void connectionDisplay_data();
    void connectionDisplay();
    void upgradeStatuses_data();
    void upgradeStatuses();
    void upgradePreconditions_data();
    void upgradePreconditions();
    void progressMapping_data();
    void progressMapping();
    void progressTimerStartsOnce();
    void updateCardBuiltOnFirstUse();
    void virtualProgress_data();
    void virtualProgress();
    void fileChoice_data();
    void fileChoice();
    void fileChoiceRemembersFolder();
    void settingsInTheConfigFolder_data();
    void settingsInTheConfigFolder();
    void rapidPress_data();
    void rapidPress();
    void dragging_data();
    void dragging();
    void trayActivation_data();
    void trayActivation();
    void quitting_data();
    void quitting();
    void destructorStopsWorker();
    void logPressedTwice();
    void logResult_data();
    void logResult();
    void logTimeout();
    void floodingResetResultIsBounded();
    void outsideTextIsShownAsText_data();
    void outsideTextIsShownAsText();
    void serviceActions_data();
    void serviceActions();
    void resetConfirmation_data();
    void resetConfirmation();
    void accessibleButtons_data();
    void accessibleButtons();
    void tabOrder();
    void focusIsVisible();
    void openRefusalNote_data();
    void openRefusalNote();
    void chineseFileDialog();

private:
    // Gives null when the window has no such child, and most callers use the result unchecked. An
    // object name changed in the window must be changed in the tests as well.
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    // updateDialog() yields a card on a fresh window too, where builtUpdateDialog() gives null.
    // The test of the first use must therefore check builtUpdateDialog() before it calls this
    // helper.
    QProgressBar *progressBar() const
    {
        return MainWindowProbe::updateDialog(*window)->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    }
    QString currentPage() const
    {
        auto *stack
            = MainWindowProbe::updateDialog(*window)->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        return stack->currentWidget()->objectName();
    }
    QString dialogLabel(const char *name) const
    {
        return MainWindowProbe::updateDialog(*window)->findChild<QLabel *>(QLatin1String(name))->text();
    }
    // The defaults are in lower case on purpose: the window shows the serial number and the MCU
    // version in capitals, as "SN0001" and "MCU-1".
    std::shared_ptr<sim::Dongle> plugDongle(const QByteArray &mcu = "mcu-1", const QByteArray &serial = "sn0001");
    bool waitConnected() const;
    QString makePackage(const QString &name, int bytes = 4096);
    void choosePackage(const QString &path);
    QStringList windowMessages(const QString &prefix);
    // Where the window keeps "settings.ini": the config folder, named here
    // from the test's own config home, not asked of the code under test.
    // And the collected log: "log" in the data folder.
    QString logFolder() const
    {
        return home.dataPath() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("/log");
    }
    QString settingsFile() const
    {
        return home.configPath() + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral("/settings.ini");
    }

    // Standard paths follow these on every call: data folder (the collected
    // log), desktop, config ("settings.ini"); nothing lands in the working
    // directory.
    TestHome home { TestHome::Data | TestHome::Config | TestHome::UserHome | TestHome::WorkingDirectory };
    // The folder the process runs in. Tests look here to show that neither the settings nor the
    // log depend on where the program was started.
    QString workFolder;
    // Stays installed for the whole run. A test in Chinese installs its own translator on top, and
    // Qt asks the translator installed last first.
    QTranslator english;
    // Takes the file URLs the program wants opened and starts nothing. init() empties it, so a
    // test sees just its own.
    UrlRecorder urlRecorder;
    // Declared last, so that a window still alive at the end is destroyed before the recorder, the
    // translator and the home folder it may use.
    std::unique_ptr<MainWindow> window;
};

// The shared surroundings have to stand before the first init() builds a window: the texts, the
// URL handler, the adb program and the log collector.
void MainWindowTest::initTestCase()
{
    QVERIFY(home.isValid());
    workFolder = home.workPath();

    // The catalogue comes from the program's own resources. If it does not load, the run stops
    // here, since the expected texts would mean nothing.
    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);
    // QDesktopServices calls the slot by its name, so openUrl must stay an invokable member of the
    // recorder. Without a handler, opening a folder would depend on the platform the test runs on.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urlRecorder, "openUrl");

    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
    UpdateThread::setAdbTimeoutMs(5000);
    LogCollector::install();
}

void MainWindowTest::init()
{
    // The bus, the recorder, the log and the settings are emptied before the window is built, so
    // its worker cannot meet a dongle of the test before and its start-up messages are kept.
    sim::Bus::instance().reset();
    urlRecorder.clear();
    LogCollector::install().clear();
    // The first-use rows of the file choice need a window without a stored folder, which a
    // settings file from an earlier test would supply.
    QFile::remove(settingsFile());
    window = std::make_unique<MainWindow>();
    window->show();
    // Tests read geometry, visibility and focus, which are settled only once the window is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void MainWindowTest::cleanupTestCase()
{
    // Runs once, after the last cleanup() has destroyed the window and while the application
    // object still exists, which widgets need when they are deleted.
    MainWindowProbe::releaseDialogs();
}

// Qt Test runs this after a failed check too, so what a test leaves changed is put back here and
// not at the end of the test.
void MainWindowTest::cleanup()
{
    // An empty function brings back the real file dialog. The functions set by the tests often
    // refer to local variables of the test, so they have to go before anything could call them
    // again.
    setOpenFileNameFunction({});
    setRapidPressTickSource({});
    // The window goes before the bus is emptied, so its worker is told to stop before the dongles
    // vanish. It is already null after a test that destroyed it.
    if (window) {
        window.reset();
    }
    sim::Bus::instance().reset();
    // A row that wants adb without a device relies on this variable being unset, and the row
    // without adb has pointed the program elsewhere. Both are restored for the next test.
    qunsetenv("FAKE_ADB_ROOT");
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
}

// The answers are set before the plug, because the worker runs in its own thread and may ask the
// dongle as soon as it is on the bus. The pointer returned is the one to hand to unplug() later.
std::shared_ptr<sim::Dongle> MainWindowTest::plugDongle(const QByteArray &mcu, const QByteArray &serial)
{
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.0.0");
    dongle->setSerialNumber(serial);
    dongle->setMcuVersion(mcu);
    return sim::Bus::instance().plug(sim::Interface(), dongle);
}

// Goes by the text of the bottom line, so it shows that the worker's report has reached the window
// and not merely that the dongle was opened. The prefix is English, so the connection must be
// reported under the English catalogue.
bool MainWindowTest::waitConnected() const
{
    return QTest::qWaitFor(
        [this] { return label("label_bottom_msg")->text().startsWith(QLatin1String("Connected(")); }, connectWaitMs);
}

// Returns the full path, or an empty string when the file cannot be created. The file is closed
// when the function returns, so the caller can choose, copy or delete it at once.
QString MainWindowTest::makePackage(const QString &name, int bytes)
{
    const QString path = home.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The bytes follow a fixed pattern that wraps at 256: index 0 gives 3, index 1 gives 10, and
    // index 37 gives 262, stored as 6. A damaged copy is thus easy to tell from the original.
    QByteArray content(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    // The first six bytes become the 7z signature. Six bytes replace six, so the size stays as
    // asked, provided it is at least six.
    file.write(content.replace(0, 6, QByteArray::fromHex("377abcaf271c")));
    return path;
}

// Goes the user's way through the button. The function holds its own copy of the path, so it stays
// usable after this call, until a test sets another or cleanup() removes it.
void MainWindowTest::choosePackage(const QString &path)
{
    setOpenFileNameFunction([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    button("btn_get_file")->click();
}

// Keeps the order of logging and compares the start of a message only. Tests use it where the
// number or order of messages matters, which a plain contains() would not show.
QStringList MainWindowTest::windowMessages(const QString &prefix)
{
    QStringList matching;
    for (const QString &message : LogCollector::install().messages()) {
        if (message.startsWith(prefix))
            matching << message;
    }
    return matching;
}

// ---------------------------------------------------------------------------
// Frame

void MainWindowTest::scaledSizes_data()
{
    // The factor follows the screen and does not fall below 1: 1366x768 keeps 700x470. For
    // 2560x1440 it is 4/3, and results are cut, not rounded: 470 gives 626.67, so 626, and a font
    // of 19 gives 25.33, so 25. A portrait screen of 1440 pixels in width gets the same 4/3, from
    // 1440/1080.
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QVector<int>>("fonts"); // title, center, name, version, bottom message, update button

    QTest::newRow("full HD screen keeps the design size")
        << QSize(1920, 1080) << QSize(700, 470) << QVector<int> { 12, 19, 16, 12, 12, 19 };
    QTest::newRow("small laptop screen keeps the design size")
        << QSize(1366, 768) << QSize(700, 470) << QVector<int> { 12, 19, 16, 12, 12, 19 };
    QTest::newRow("1440p screen scales by a third")
        << QSize(2560, 1440) << QSize(933, 626) << QVector<int> { 16, 25, 21, 16, 16, 25 };
    QTest::newRow("4K screen doubles") << QSize(3840, 2160) << QSize(1400, 940)
                                       << QVector<int> { 24, 38, 32, 24, 24, 38 };
    QTest::newRow("portrait full HD screen uses its width")
        << QSize(1080, 1920) << QSize(700, 470) << QVector<int> { 12, 19, 16, 12, 12, 19 };
    QTest::newRow("portrait 1440p screen uses its width")
        << QSize(1440, 2560) << QSize(933, 626) << QVector<int> { 16, 25, 21, 16, 16, 25 };
}

void MainWindowTest::scaledSizes()
{
    QFETCH(QSize, screen);
    // This local hides the member of the same name. The test needs no window, as it calls the
    // scaling functions directly and can so cover screens the machine does not have.
    QFETCH(QSize, window);
    QFETCH(QVector<int>, fonts);

    const float factor = scaleFactorForScreen(screen);
    QCOMPARE(scaledWindowSize(factor), window);
    QVector<int> pixels;
    // The sizes are gathered in the order mainWindowPixelFonts() lists them and compared as one
    // vector, so a new or moved entry there needs the same change in each row.
    for (const PixelFont &font : mainWindowPixelFonts())
        pixels << scaledPixels(font.designPixels, factor);
    QCOMPARE(pixels, fonts);
}

void MainWindowTest::windowFrame()
{
    // The mask removes the window type and leaves the hint bits. 0xE800 is Qt's frameless hint
    // 0x800 together with the system menu 0x2000, the minimize button 0x4000 and the maximize
    // button 0x8000.
    const int hints = static_cast<int>(window->windowFlags() & ~Qt::WindowType_Mask);
    QCOMPARE(hints, 0xE800);
    QVERIFY(window->isWindow());
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

    const float factor = screenScaleFactor();
    const QSize expected = scaledWindowSize(factor);
    // Size, minimum and maximum are all the same, which is what keeps the window from being
    // resized.
    QCOMPARE(window->size(), expected);
    QCOMPARE(window->minimumSize(), expected);
    QCOMPARE(window->maximumSize(), expected);
    // The width available to the file name, 328 pixels in the design. fileChoice() measures the
    // shortened name against the same value.
    QCOMPARE(MainWindowProbe::nameWidth(*window), scaledPixels(328, factor));

    QCOMPARE(label("label_ver")->text(), QStringLiteral("v1.2.609"));
    // Without a dongle the line reads the same from the start as after a dongle was pulled out, so
    // this text alone does not prove that a connection was ever seen.
    QCOMPARE(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"));
    QCOMPARE(label("label_hard_info")->text(), QString());
    QCOMPARE(button("btn_log")->toolTip(), QStringLiteral("Log"));

    // The offscreen platform never gets a tray: no icon is made. (On X11 the
    // icon is made without a tray too, for a tray host that starts later.)
    QCOMPARE(MainWindowProbe::trayIcon(*window) != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!window->windowIcon().isNull());
    // The offscreen platform keeps the alpha channel: the translucent frame.
    QVERIFY(!window->opaqueFrame());
    // The two actions exist whether or not a tray icon was made, which lets trayActivation() and
    // quitting() trigger them without a tray.
    QCOMPARE(MainWindowProbe::openAction(*window)->text(), QStringLiteral("Open"));
    QCOMPARE(MainWindowProbe::exitAction(*window)->text(), QStringLiteral("Exit"));
}

void MainWindowTest::pixelFonts_data()
{
    // The design sizes are those of the first row of scaledSizes(). That test covers the
    // arithmetic, this one that each named widget really got its font.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("designPixels");

    QTest::newRow("title") << QStringLiteral("label_title") << 12;
    QTest::newRow("centre line") << QStringLiteral("label_center") << 19;
    QTest::newRow("file name") << QStringLiteral("label_name") << 16;
    QTest::newRow("version") << QStringLiteral("label_ver") << 12;
    QTest::newRow("connection line") << QStringLiteral("label_bottom_msg") << 12;
    QTest::newRow("update button") << QStringLiteral("btn_update") << 19;
}

void MainWindowTest::pixelFonts()
{
    QFETCH(QString, widget);
    QFETCH(int, designPixels);

    auto *target = window->findChild<QWidget *>(widget);
    QVERIFY(target);
    // Compares pixels and not points. A font set in points reports a pixel size of -1 and fails
    // here.
    QCOMPARE(target->font().pixelSize(), scaledPixels(designPixels, screenScaleFactor()));
    // 50 is the normal weight on Qt 5's scale, so no style sheet or default has made the text
    // bold.
    QCOMPARE(target->font().weight(), 50);
}

// ---------------------------------------------------------------------------
// Connection and upgrade statuses

void MainWindowTest::connectionDisplay_data()
{
    // The dongle answers in lower case and the window shows the MCU version, the serial number and
    // the MAC address in capitals: "mcu-7" becomes "MCU-7". An empty answer takes its whole part
    // of the text with it, label and brackets included.
    QTest::addColumn<QByteArray>("mcu");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<bool>("pullOut");
    QTest::addColumn<QString>("bottom");
    QTest::addColumn<QString>("hardInfo");

    QTest::newRow("dongle with an MCU version") << QByteArray("mcu-7") << QByteArray("sn0001") << false
                                                << QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-7)")
                                                << QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)");
    QTest::newRow("dongle without an MCU version")
        << QByteArray() << QByteArray("sn0001") << false << QStringLiteral("Connected(V1.0.0)")
        << QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)");
    QTest::newRow("dongle without a serial number")
        << QByteArray("mcu-7") << QByteArray() << false << QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-7)")
        << QStringLiteral("MAC(AA:BB:CC:DD:EE:FF)");
    QTest::newRow("dongle pulled out again")
        << QByteArray("mcu-7") << QByteArray("sn0001") << true << QStringLiteral("Disconnect") << QString();
}

void MainWindowTest::connectionDisplay()
{
    QFETCH(QByteArray, mcu);
    QFETCH(QByteArray, serial);
    QFETCH(bool, pullOut);
    QFETCH(QString, bottom);
    QFETCH(QString, hardInfo);

    auto dongle = plugDongle(mcu, serial);
    QVERIFY(waitConnected());
    if (pullOut) {
        // The connected state is checked before the unplug. The texts expected at the end are also
        // those of a window that never saw a dongle, so without this step the row could pass for
        // the wrong reason.
        QVERIFY(!label("label_hard_info")->text().isEmpty());
        sim::Bus::instance().unplug(dongle);
        QTRY_COMPARE_WITH_TIMEOUT(label("label_bottom_msg")->text(), bottom, connectWaitMs);
        // The hidden update card is not told; the worker still hears of it.
        QVERIFY(!MainWindowProbe::updateDialog(*window)->isVisible());
        QCOMPARE(currentPage(), QStringLiteral("page_updating"));
        // The worker logs this from its own thread, so the message is waited for and not expected
        // at once.
        QTRY_VERIFY(LogCollector::install().contains(QStringLiteral("UpdateThread::updateOTAState  state  5 ")));
    }
    QCOMPARE(label("label_bottom_msg")->text(), bottom);
    QCOMPARE(label("label_hard_info")->text(), hardInfo);
    // The probe gives null until the window has shown its first tip, so this says that no tip came
    // up at all.
    QVERIFY(!MainWindowProbe::tipDialog(*window));
}

void MainWindowTest::upgradeStatuses_data()
{
    // The window's status and the state it hands on are numbered differently: 3 is forwarded as 2
    // and 4 as 1. A status the window does not handle leaves the page, the labels and the log as
    // they were.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("page"); // empty: unchanged
    QTest::addColumn<QString>("valueLabel"); // empty: unchanged
    QTest::addColumn<QString>("failureText"); // empty: unchanged
    QTest::addColumn<int>("forwarded"); // update state handed to the worker, -1 none

    QTest::newRow("upgrade failed shows the failure page with the worker's code")
        << 3 << QStringLiteral("page_failure") << QString() << QStringLiteral("(Error code:0,Failed to read file)")
        << 2;
    QTest::newRow("upgrade succeeded fills the bar")
        << 4 << QStringLiteral("page_updating") << QStringLiteral("100%") << QString() << 1;
    QTest::newRow("status 0 is ignored") << 0 << QString() << QString() << QString() << -1;
    QTest::newRow("status 8 is ignored") << 8 << QString() << QString() << QString() << -1;
}

void MainWindowTest::upgradeStatuses()
{
    QFETCH(int, status);
    QFETCH(QString, page);
    QFETCH(QString, valueLabel);
    QFETCH(QString, failureText);
    QFETCH(int, forwarded);

    // The texts are noted first, so that an empty column can mean "unchanged" without naming a
    // starting value in the table.
    const QString pageBefore = currentPage();
    const QString valueBefore = dialogLabel("label_value");
    const QString failureBefore = dialogLabel("label_failure_code");
    const QString bottomBefore = label("label_bottom_msg")->text();

    // The slot is found by its name and argument type, and the call returns false when either does
    // not fit. Window and test share a thread, so the slot has finished when the call returns.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "statusChanged", Q_ARG(int, status)));

    QCOMPARE(currentPage(), page.isEmpty() ? pageBefore : page);
    QCOMPARE(dialogLabel("label_value"), valueLabel.isEmpty() ? valueBefore : valueLabel);
    QCOMPARE(dialogLabel("label_failure_code"), failureText.isEmpty() ? failureBefore : failureText);
    QCOMPARE(label("label_bottom_msg")->text(), bottomBefore);
    QVERIFY(!MainWindowProbe::tipDialog(*window));
    const QStringList handled = windowMessages(QStringLiteral("MainWindow::checkUpdateResult"));
    if (forwarded < 0) {
        QVERIFY2(handled.isEmpty(), qPrintable(handled.join(QLatin1Char('|'))));
    } else {
        // The whole list is compared, so the result must have been handled exactly once. The space
        // after the number belongs to the match: "state  1 " does not fit "state  10 ".
        QCOMPARE(handled, QStringList { QStringLiteral("MainWindow::checkUpdateResult  state  %1 ").arg(forwarded) });
        QTRY_VERIFY(LogCollector::install().contains(
            QStringLiteral("UpdateThread::updateOTAState  state  %1 ").arg(forwarded)));
    }
}

void MainWindowTest::upgradePreconditions_data()
{
    // The first row lacks both file and dongle and expects the tip about the file, which fixes the
    // order of the checks: the file choice comes before the connection.
    QTest::addColumn<bool>("choose");
    QTest::addColumn<bool>("plug");
    QTest::addColumn<bool>("deleteFile");
    QTest::addColumn<bool>("blockUpdateFolder");
    QTest::addColumn<QString>("tip"); // empty: no tip, the upgrade starts

    QTest::newRow("no file chosen and no dongle")
        << false << false << false << false << QStringLiteral("Can't upgrade without firmware file！");
    QTest::newRow("no file chosen with the dongle connected")
        << false << true << false << false << QStringLiteral("Can't upgrade without firmware file！");
    QTest::newRow("file chosen but no dongle") << true << false << false << false << unplugTip;
    QTest::newRow("file deleted after it was chosen")
        << true << true << true << false << QStringLiteral("Firmware file does not exist!");
    // The tip names the path that is in the way, so the expected text is built from the data
    // folder of the test's own home.
    QTest::newRow("a file where the update folder belongs")
        << true << true << false << true
        << QStringLiteral("The folder %1/update cannot be used: it is not a folder.").arg(dataFolder());
    QTest::newRow("everything in place starts the upgrade") << true << true << false << false << QString();
}

void MainWindowTest::upgradePreconditions()
{
    QFETCH(bool, choose);
    QFETCH(bool, plug);
    QFETCH(bool, deleteFile);
    QFETCH(bool, blockUpdateFolder);
    QFETCH(QString, tip);

    const QString package = makePackage(QStringLiteral("packages/fw.7z"));
    QVERIFY(!package.isEmpty());
    const QString updatePath = dataFolder() + QStringLiteral("/update");
    // An earlier row may have left either a folder with a staged package or a plain file at this
    // path. Each of the two calls removes one kind and does nothing harmful to the other.
    QDir(updatePath).removeRecursively();
    QFile::remove(updatePath);
    if (blockUpdateFolder) {
        // A plain file where the update folder belongs: nothing can be staged.
        QFile blocker(updatePath);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    if (choose)
        choosePackage(package);
    if (plug) {
        // The connection must have reached the window before the click, or the tip about the
        // dongle would hide the condition the row is about.
        plugDongle();
        QVERIFY(waitConnected());
    }
    // Deleted after the choice, so the window still holds a path that pointed to a real file when
    // it was chosen.
    if (deleteFile)
        QVERIFY(QFile::remove(package));

    // The watcher must exist before the click. A tip runs its own event loop inside the click, and
    // without something to close it the test would hang there.
    TipWatcher watcher;
    button("btn_update")->click();
    // Staging runs off the GUI thread; its outcome follows.
    QTRY_VERIFY(!MainWindowProbe::staging(*window));
    auto *dialog = MainWindowProbe::updateDialog(*window);
    if (tip.isEmpty()) {
        QVERIFY(watcher.seen.isEmpty());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        // The staged copy has a fixed name, whatever the chosen package was called: "fw.7z"
        // arrives as "rk1126_update.7z".
        QVERIFY(QFile::exists(updateFolder() + QStringLiteral("rk1126_update.7z")));
        QVERIFY(LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  0 ")));
        // Centred over the window, 20 pixels below its middle.
        const QRect w = window->geometry();
        // For a window of 700x470 at (100, 100) and a card of 300x200, the place would be x = 100
        // + 200 and y = 100 + 135 + 20, so (300, 255).
        QCOMPARE(dialog->pos(),
            QPoint(w.x() + (w.width() - dialog->width()) / 2, w.y() + (w.height() - dialog->height()) / 2 + 20));
        // The card is modal and would keep blocking input to other windows if it stayed up.
        dialog->hide();
    } else {
        // A refusal by the staging thread arrives after the click has returned, so the tip is
        // waited for. The others come within the click and satisfy the check at once.
        QTRY_COMPARE(watcher.texts(), QStringList { tip });
        QVERIFY(watcher.seen.first().okShown);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  0 ")));
    }
    // Removes the plain file of the blocking row. On a folder this fails and changes nothing, and
    // the next row clears the folder itself.
    QFile::remove(updatePath);
}

// ---------------------------------------------------------------------------
// Transfer progress

void MainWindowTest::progressMapping_data()
{
    // The bar counts in thousandths and the transfer fills the first 700 of them: 999 of 1000
    // bytes give 699.3, cut to 699. The rest belongs to the creep, whose timer starts once sent
    // equals total.
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("timerRuns");

    QTest::newRow("nothing sent yet") << qint64(1000) << qint64(0) << 0 << false;
    QTest::newRow("half sent shows 35 percent") << qint64(1000) << qint64(500) << 350 << false;
    QTest::newRow("all sent shows 70 percent and starts the creep") << qint64(1000) << qint64(1000) << 700 << true;
    QTest::newRow("odd byte counts truncate") << qint64(1000) << qint64(999) << 699 << false;
    // 3e9 x 0.7 is just below 2.1e9 in double precision; the product is truncated.
    QTest::newRow("several gigabytes do not overflow") << qint64(6000000000LL) << qint64(3000000000LL) << 349 << false;
}

void MainWindowTest::progressMapping()
{
    QFETCH(qint64, total);
    QFETCH(qint64, sent);
    QFETCH(int, bar);
    QFETCH(bool, timerRuns);

    // The type in Q_ARG is matched by name against the slot's signature, so qint64 must be written
    // here as it is there.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, total), Q_ARG(qint64, sent)));
    QCOMPARE(progressBar()->value(), bar);
    QTimer *timer = MainWindowProbe::progressTimer(*window);
    QCOMPARE(timer->isActive(), timerRuns);
    if (timerRuns)
        QCOMPARE(timer->interval(), 1000);
}

void MainWindowTest::progressTimerStartsOnce()
{
    // A restarted timer would be back near its full 1000 ms, so the test lets it fall to 800 and
    // checks that the second report leaves it there. All this has to fit into the first second, as
    // the first tick stops the timer while the card is hidden.
    QTimer *timer = MainWindowProbe::progressTimer(*window);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 1000)));
    QVERIFY(timer->isActive());
    QTRY_VERIFY(timer->remainingTime() <= 800);
    // A second report of a complete transfer leaves the running timer alone.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 1000)));
    // A stopped timer reports -1 for the time remaining, which would pass the next check, so it is
    // first shown to be running.
    QVERIFY(timer->isActive());
    QVERIFY(timer->remainingTime() <= 800);
}

void MainWindowTest::updateCardBuiltOnFirstUse()
{
    // Start-up does not pay for a card most runs never show.
    QVERIFY(!MainWindowProbe::builtUpdateDialog(*window));
    // A disconnection and the creep's tick have no card to tell.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "statusChanged", Q_ARG(int, 1)));
    // Called directly in place of a timer tick. Here builtUpdateDialog() has to stay null, so this
    // part must not use progressBar() or any other helper that goes through updateDialog().
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateProcessVirtual"));
    QVERIFY(!MainWindowProbe::builtUpdateDialog(*window));
    // The first progress builds it, with its retry and cancel wired.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 500)));
    DongleUpdateDialog *card = MainWindowProbe::builtUpdateDialog(*window);
    QVERIFY(card);
    QCOMPARE(progressBar()->value(), 350);
    // The card's signal stands in for a press on its retry button. The log line and the bar back
    // at 0 show that the signal is connected to the window and restarts the display.
    emit card->retryUpdateFW();
    QTRY_VERIFY(LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  4 ")));
    QCOMPARE(progressBar()->value(), 0);
}

void MainWindowTest::virtualProgress_data()
{
    QTest::addColumn<bool>("cardVisible");
    QTest::newRow("card shown: the bar creeps on") << true;
    QTest::newRow("card hidden: the timer stops") << false;
}

void MainWindowTest::virtualProgress()
{
    QFETCH(bool, cardVisible);

    auto *dialog = MainWindowProbe::updateDialog(*window);
    // The creep depends on the card being visible, so it is shown directly here without a real
    // upgrade behind it.
    if (cardVisible)
        dialog->show();
    QTimer *timer = MainWindowProbe::progressTimer(*window);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 1000)));
    if (cardVisible) {
        // One tick adds 5 to the 700 of the finished transfer. The ticks are a second apart, far
        // more than the steps in which the check is repeated, so 705 is not missed.
        QTRY_COMPARE_WITH_TIMEOUT(progressBar()->value(), 705, 3000);
        QVERIFY(timer->isActive());
        // A result stops the creep.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "statusChanged", Q_ARG(int, 3)));
        QVERIFY(!timer->isActive());
        dialog->hide();
    } else {
        // The first tick finds the card hidden and stops the timer without moving the bar.
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 3000);
        QCOMPARE(progressBar()->value(), 700);
    }
}

// ---------------------------------------------------------------------------
// File choice

void MainWindowTest::fileChoice_data()
{
    QTest::addColumn<QString>("storedFolder"); // relative to the temporary home; empty: no settings file
    QTest::addColumn<QString>("answer"); // relative to the temporary home; empty: cancelled
    QTest::addColumn<bool>("elided");

    // No Downloads folder in the test's home: the home folder itself.
    QTest::newRow("first use opens in the home folder") << QString() << QStringLiteral("packages/fw.7z") << false;
    QTest::newRow("later use opens in the stored folder")
        << QStringLiteral("older") << QStringLiteral("packages/fw.7z") << false;
    QTest::newRow("cancel changes nothing") << QStringLiteral("older") << QString() << false;
    QTest::newRow("long name is cut at its right end")
        << QString() << QStringLiteral("packages/") + QString(120, QLatin1Char('w')) + QStringLiteral(".7z") << true;
}

void MainWindowTest::fileChoice()
{
    QFETCH(QString, storedFolder);
    QFETCH(QString, answer);
    QFETCH(bool, elided);

    const QString settingsPath = settingsFile();
    // The settings object lives in this block only, so the file is written when the block ends and
    // before the click below makes the window look for the stored folder.
    if (!storedFolder.isEmpty()) {
        QVERIFY(QDir().mkpath(home.filePath(storedFolder)));
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("file_path"), home.filePath(storedFolder));
    }
    // An empty path is what a file dialog returns when it is cancelled.
    const QString chosen = answer.isEmpty() ? QString() : makePackage(answer);

    int asked = 0;
    QWidget *askedParent = nullptr;
    QString askedCaption;
    QString askedFolder;
    QString askedFilter;
    // The function notes what the window asked for and answers in place of a dialog. It refers to
    // the locals above, which is fine as the one call comes from the click below.
    setOpenFileNameFunction([&](QWidget *parent, const QString &caption, const QString &folder, const QString &filter) {
        ++asked;
        askedParent = parent;
        askedCaption = caption;
        askedFolder = folder;
        askedFilter = filter;
        return chosen;
    });
    button("btn_get_file")->click();

    QCOMPARE(asked, 1);
    QCOMPARE(askedParent, window.get());
    QCOMPARE(askedCaption, QStringLiteral("Open file"));
    QCOMPARE(askedFilter, QStringLiteral("Firmware package (*.7z)"));
    QCOMPARE(askedFolder, storedFolder.isEmpty() ? QDir(home.path()).absolutePath() : home.filePath(storedFolder));

    QSettings settings(settingsPath, QSettings::IniFormat);
    if (chosen.isEmpty()) {
        QCOMPARE(label("label_name")->text(), QString());
        // Cancelling must leave the stored folder as it was and not write a file name either.
        QCOMPARE(settings.value(QStringLiteral("file_path")).toString(), home.filePath(storedFolder));
        QVERIFY(!settings.contains(QStringLiteral("file_name")));
        // Still nothing chosen as far as the upgrade is concerned.
        TipWatcher watcher;
        button("btn_update")->click();
        QCOMPARE(watcher.texts(), QStringList { QStringLiteral("Can't upgrade without firmware file！") });
        return;
    }
    const QFileInfo info(chosen);
    // The keys are not what they seem: "file_path" holds the folder of the chosen package, and
    // "file_name" its full path.
    QCOMPARE(settings.value(QStringLiteral("file_path")).toString(), info.absolutePath());
    QCOMPARE(settings.value(QStringLiteral("file_name")).toString(), chosen);
    QVERIFY(LogCollector::install().contains(QStringLiteral(" file name  \"%1\" ").arg(chosen)));

    const QString shown = label("label_name")->text();
    // Measured with the label's own font, because that decides how much of the name fits.
    const QFontMetrics metrics(label("label_name")->font());
    QVERIFY(metrics.horizontalAdvance(shown) <= MainWindowProbe::nameWidth(*window));
    if (elided) {
        // The cut name ends in the single ellipsis character. What stands before it must be the
        // start of the real name, which shows that the cut was made at the right end.
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(info.fileName().startsWith(shown.left(shown.size() - 1)));
    } else {
        QCOMPARE(shown, info.fileName());
    }
}

void MainWindowTest::fileChoiceRemembersFolder()
{
    const QString first = makePackage(QStringLiteral("first/a.7z"));
    const QString second = makePackage(QStringLiteral("second/b.7z"));
    QStringList folders;
    QStringList answers { first, second };
    // Each click takes one answer off the list and notes the folder the dialog was to open in. The
    // list needs as many answers as there are clicks.
    setOpenFileNameFunction([&](QWidget *, const QString &, const QString &folder, const QString &) {
        folders << folder;
        return answers.takeFirst();
    });
    button("btn_get_file")->click();
    button("btn_get_file")->click();
    QCOMPARE(folders.size(), 2);
    // The second dialog opens where the first package was, so the folder is stored on each choice
    // and not on quitting.
    QCOMPARE(folders.at(1), QFileInfo(first).absolutePath());
    QCOMPARE(label("label_name")->text(), QStringLiteral("b.7z"));

    // A new window (a restart) knows no package, though the folder is remembered.
    // The old window goes first: there is only ever one worker on the dongle.
    window.reset();
    // Resetting before this assignment matters, since make_unique would otherwise build the new
    // window while the old one still had its worker.
    window = std::make_unique<MainWindow>();
    QCOMPARE(label("label_name")->text(), QString());
    // Cancelled this time, as only the folder the dialog is offered is of interest.
    answers = QStringList { QString() };
    button("btn_get_file")->click();
    QCOMPARE(folders.last(), QFileInfo(second).absolutePath());
}

void MainWindowTest::settingsInTheConfigFolder_data()
{
    // Besides the plain case, each row plants something the window must refuse to write to: a link
    // to an existing file, a link whose target does not exist, or a config folder open to other
    // users.
    QTest::addColumn<QString>("planted"); // what lies at settings.ini beforehand
    QTest::newRow("nothing") << QString();
    QTest::newRow("a symbolic link to a file of the user's") << QStringLiteral("link");
    QTest::newRow("a symbolic link to nowhere") << QStringLiteral("dangling");
    QTest::newRow("a folder of others") << QStringLiteral("open-folder");
}

void MainWindowTest::settingsInTheConfigFolder()
{
    // Started from a folder holding a settings.ini of the user's own (a menu
    // start runs in the home folder): that file is never read nor written.
    QFETCH(QString, planted);
    // Were this file read, its file_path would show up as the folder asked for. The bytes are kept
    // to show below that it was not rewritten either.
    const QByteArray users = "; the user's own\n[General]\nfile_path=C:\\\\work\\\\dir\n";
    const QString inWorkFolder = QDir(workFolder).filePath(QStringLiteral("settings.ini"));
    QVERIFY(testfiles::writeFile(inWorkFolder, users));
    const QString bashrc = home.filePath(QStringLiteral("bashrc"));
    QVERIFY(testfiles::writeFile(bashrc, "export PATH\n"));
    const QString settings = settingsFile();
    const QString folder = QFileInfo(settings).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // Sets the permissions explicitly, so that the user's umask has no say and the open-folder row
    // is the one row with an open folder.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(bashrc, settings));
    else if (planted == QLatin1String("dangling"))
        QVERIFY(QFile::link(home.filePath(QStringLiteral("nowhere.ini")), settings));
    else if (planted == QLatin1String("open-folder"))
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    // Cleared after the planting, so that a refusal found below comes from this file choice and
    // not from the start of the window.
    LogCollector::install().clear();

    const QString package = makePackage(QStringLiteral("chosen/fw.7z"));
    QString askedFolder;
    setOpenFileNameFunction([&](QWidget *, const QString &, const QString &from, const QString &) {
        askedFolder = from;
        return package;
    });
    button("btn_get_file")->click();
    // The choice itself works in every row. Settings that cannot be kept must not stop the user
    // from picking a package.
    QCOMPARE(label("label_name")->text(), QStringLiteral("fw.7z"));
    // Not the working folder's value, whatever lies in the config folder.
    QCOMPARE(askedFolder, QDir(home.path()).absolutePath());
    // Neither the file in the working folder nor the link's target has changed, and writing
    // through the dangling link has not created its target.
    QCOMPARE(testfiles::readFile(inWorkFolder), users);
    QCOMPARE(testfiles::readFile(bashrc), QByteArray("export PATH\n"));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("nowhere.ini"))));

    const QFileInfo stored(settings);
    if (planted.isEmpty()) {
        QVERIFY(stored.isFile() && !stored.isSymLink());
        QCOMPARE(QSettings(settings, QSettings::IniFormat).value(QStringLiteral("file_name")).toString(), package);
    } else {
        // The planted link must still be a link, neither followed nor replaced. In the open folder
        // there was no link and none appears.
        QCOMPARE(stored.isSymLink(), planted != QLatin1String("open-folder"));
        // isFile() follows a link: it is true for the link to the existing file, which the second
        // half allows, and false for the dangling one. In the open folder it must be false, as
        // nothing may be written there.
        QVERIFY(!QFileInfo(settings).isFile() || stored.isSymLink());
        const QStringList refusals = LogCollector::install().messages().filter(QStringLiteral("UserSettings "));
        QVERIFY(!refusals.isEmpty());
        // The message names the cause: the folder when its permissions are the trouble, otherwise
        // the settings path itself.
        QVERIFY2(refusals.first().contains(planted == QLatin1String("open-folder") ? folder : settings),
            qPrintable(refusals.first()));
        // Removes the link and not the file it points to.
        QFile::remove(settings);
    }
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile::remove(inWorkFolder);
}

// ---------------------------------------------------------------------------
// Gesture, dragging, tray and quitting

void MainWindowTest::rapidPress_data()
{
    QTest::addColumn<QVector<int>>("gaps"); // ms before each press
    QTest::addColumn<int>("button");
    QTest::addColumn<QVector<int>>("opening"); // indexes of the presses that open the folder

    // The first gap of 2000 ms ends any earlier series, so its press counts as the first. The
    // folder opens after ten quick gaps in a row: nine gaps, which make ten presses, are not
    // enough, and the tenth gap falls on index 10.
    const QVector<int> tenQuick = QVector<int> { 2000 } + QVector<int>(9, 400);
    const QVector<int> elevenQuick = QVector<int> { 2000 } + QVector<int>(10, 400);
    QTest::newRow("ten quick presses after a pause do not open") << tenQuick << int(Qt::LeftButton) << QVector<int> {};
    QTest::newRow("the eleventh quick press opens") << elevenQuick << int(Qt::LeftButton) << QVector<int> { 10 };
    QTest::newRow("a press after the opening starts a new count")
        << elevenQuick + QVector<int>(9, 400) << int(Qt::LeftButton) << QVector<int> { 10 };
    // The count starts again at the opening. Ten more quick presses after index 10 open at index
    // 20, while the nine of the row before do not.
    QTest::newRow("ten more quick presses open again")
        << elevenQuick + QVector<int>(10, 400) << int(Qt::LeftButton) << QVector<int> { 10, 20 };
    // A gap of 500 ms is already too long, so the limit lies above 400 and at most at 500.
    QTest::newRow("presses 500 ms apart never open")
        << QVector<int> { 2000 } + QVector<int>(15, 500) << int(Qt::LeftButton) << QVector<int> {};
    QTest::newRow("a slow press in the series starts it again")
        << QVector<int> { 2000 } + QVector<int>(5, 400) + QVector<int> { 600 } + QVector<int>(9, 400)
        << int(Qt::LeftButton) << QVector<int> {};
    QTest::newRow("right-button presses count too") << elevenQuick << int(Qt::RightButton) << QVector<int> { 10 };
}

void MainWindowTest::rapidPress()
{
    QFETCH(QVector<int>, gaps);
    // This local hides the button() helper, which the test does not need.
    QFETCH(int, button);
    QFETCH(QVector<int>, opening);

    // Far away from the monotonic clock that earlier presses may have used.
    quint32 now = 0x40000000u;
    // The function reads the local by reference, so the loop sets the time of each press exactly
    // and the test does not have to wait for it.
    setRapidPressTickSource([&now] { return now; });
    // The press before the pause; whatever it counted is wiped by the pause.
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    urlRecorder.clear();
    QVector<int> opened;
    for (int i = 0; i < gaps.size(); ++i) {
        now += static_cast<quint32>(gaps.at(i));
        // The folder is opened within the press, so comparing the count before and after tells
        // which press caused it.
        const int before = urlRecorder.urls().size();
        QTest::mousePress(window.get(), static_cast<Qt::MouseButton>(button), Qt::NoModifier, QPoint(40, 40));
        QTest::mouseRelease(window.get(), static_cast<Qt::MouseButton>(button), Qt::NoModifier, QPoint(40, 40));
        if (urlRecorder.urls().size() > before)
            opened << i;
    }
    QCOMPARE(opened, opening);
    for (const QUrl &url : urlRecorder.urls())
        QCOMPARE(url, QUrl::fromLocalFile(dataFolder()));
}

void MainWindowTest::dragging_data()
{
    QTest::addColumn<int>("pressButton");
    QTest::addColumn<bool>("release");
    QTest::addColumn<int>("moveButtons");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left press and move drags the window")
        << int(Qt::LeftButton) << false << int(Qt::LeftButton) << true;
    QTest::newRow("right press does not drag") << int(Qt::RightButton) << false << int(Qt::RightButton) << false;
    QTest::newRow("release ends the drag") << int(Qt::LeftButton) << true << int(Qt::LeftButton) << false;
    QTest::newRow("move without the left button held does not drag")
        << int(Qt::LeftButton) << false << int(Qt::NoButton) << false;
}

void MainWindowTest::dragging()
{
    QFETCH(int, pressButton);
    QFETCH(bool, release);
    QFETCH(int, moveButtons);
    QFETCH(bool, moves);

    // Presses far apart, so that the gesture stays out of the way.
    quint32 now = 0x20000000u;
    // Each call moves the clock on by five seconds, far beyond the gap of a quick press.
    setRapidPressTickSource([&now] { return now += 5000; });
    window->move(100, 100);
    const QPoint start = window->pos();
    const QPoint local(30, 30);
    const QPoint global = start + local;
    const auto pressed = static_cast<Qt::MouseButton>(pressButton);

    // The events are built by hand because the rows decide which buttons count as held during the
    // move. The global position is the window's corner plus the local one.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, pressed, pressed, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &press);
    // Only the left button begins a drag, and the flag is set by the press, before any movement.
    QCOMPARE(MainWindowProbe::dragging(*window), pressButton == Qt::LeftButton);
    if (release) {
        QMouseEvent up(QEvent::MouseButtonRelease, local, global, pressed, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &up);
        QVERIFY(!MainWindowProbe::dragging(*window));
    }
    const QPoint delta(35, 50);
    // A move names no button of its own, just those held down. Both positions shift by the same
    // amount, since the window has not moved yet: from (100, 100) a drag takes it to (135, 150).
    QMouseEvent move(QEvent::MouseMove, local + delta, global + delta, Qt::NoButton,
        static_cast<Qt::MouseButtons>(moveButtons), Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    QCOMPARE(window->pos(), moves ? start + delta : start);
}

void MainWindowTest::trayActivation_data()
{
    // A single click toggles the window, while a double click and the menu's Open only ever show
    // it. A context click leaves it alone, since it belongs to the menu.
    QTest::addColumn<bool>("visibleBefore");
    QTest::addColumn<int>("reason"); // -1: the tray menu's Open
    QTest::addColumn<bool>("visibleAfter");

    QTest::newRow("click on the shown window hides it") << true << int(QSystemTrayIcon::Trigger) << false;
    QTest::newRow("click on the hidden window shows it") << false << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click on the shown window keeps it") << true << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("double click on the hidden window shows it") << false << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("context menu request changes nothing") << false << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("menu entry Open shows the hidden window") << false << -1 << true;
}

void MainWindowTest::trayActivation()
{
    QFETCH(bool, visibleBefore);
    QFETCH(int, reason);
    QFETCH(bool, visibleAfter);

    if (!visibleBefore)
        window->hide();
    if (reason < 0) {
        MainWindowProbe::openAction(*window)->trigger();
    } else {
        // The slot is called by name, as there may be no tray icon to click. The log check shows
        // that the reason arrived unchanged.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "systemTrayIconActivated",
            Q_ARG(QSystemTrayIcon::ActivationReason, static_cast<QSystemTrayIcon::ActivationReason>(reason))));
        QVERIFY(LogCollector::install().contains(QStringLiteral("systemTrayIconActivated... %1 ").arg(reason)));
    }
    QCOMPARE(window->isVisible(), visibleAfter);
}

void MainWindowTest::quitting_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << QStringLiteral("button");
    QTest::newRow("tray menu Exit") << QStringLiteral("exit");
    QTest::newRow("close request without a system tray") << QStringLiteral("close");
}

void MainWindowTest::quitting()
{
    QFETCH(QString, how);
    if (how == QLatin1String("close") && QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a system tray is present: a close request hides the window to it");

    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // Posted and not called directly, because a quit before exec() is running has no effect. The
    // window is the context object, so the call is dropped if the window goes first.
    QTimer::singleShot(0, window.get(), [this, how] {
        if (how == QLatin1String("button"))
            button("btn_close")->click();
        else if (how == QLatin1String("exit"))
            MainWindowProbe::exitAction(*window)->trigger();
        else
            window->close();
    });
    QObject guard; // the fallback goes with it, so it cannot fire in a later test
    // Ends the loop with 1 when the row's way of quitting does nothing, so the check for 0 fails
    // and the run does not hang.
    QTimer::singleShot(10000, &guard, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // The quit must be announced once, even where closing the window and quitting both play a
    // part.
    QCOMPARE(aboutToQuit.count(), 1);
}

void MainWindowTest::destructorStopsWorker()
{
    // Fetched while the window exists and asked again after it is gone, so the test relies on the
    // thread object outliving the window.
    UpdateThread *worker = MainWindowProbe::worker(*window);
    plugDongle();
    QVERIFY(waitConnected());
    QVERIFY(worker->keepRunning());
    window.reset();
    QVERIFY(!worker->keepRunning());
    // The loop has closed the dongle on its way out.
    QVERIFY(sim::Bus::instance().waitForOpenHandles(0, 2000));
}

// ---------------------------------------------------------------------------
// Log, pairing and reset

void MainWindowTest::logPressedTwice()
{
    auto dongle = plugDongle();
    dongle->setLog("the dongle's log");
    QVERIFY(waitConnected());

    UpdateThread *worker = MainWindowProbe::worker(*window);
    int reports = 0;
    // Emitted by the worker but counted in the test object's thread, so the plain int needs no
    // lock.
    connect(worker, &UpdateThread::signalLogSaveStatus, this, [&reports](bool) { ++reports; });
    TipDialog *tip = nullptr;
    int rejections = 0;
    bool pressedAgain = false;
    // The value -1 cannot come from the window and so shows when the second press never took
    // place.
    int ticksAfterSecondPress = -1;
    int remainingAfterSecondPress = -1;

    TipWatcher watcher;
    // Called while the waiting tip is up, inside the first click. The flag keeps the second press
    // to one, however often the watcher calls.
    watcher.onWaiting = [&](const SeenTip &) {
        if (pressedAgain)
            return;
        pressedAgain = true;
        tip = MainWindowProbe::tipDialog(*window);
        connect(tip, &QDialog::rejected, this, [&rejections] { ++rejections; });
        // Set to a value other than 0, so that the second press can be seen to restart the count.
        MainWindowProbe::setLogTicks(*window, 7);
        button("btn_log")->click(); // returns at once: the tip is already open
        ticksAfterSecondPress = MainWindowProbe::logTicks(*window);
        remainingAfterSecondPress = MainWindowProbe::logTimer(*window)->remainingTime();
    };
    button("btn_log")->click(); // runs the waiting tip until the log is saved

    QVERIFY(pressedAgain);
    // The second press starts the waiting time anew: the tick count is back at 0 and the timer has
    // nearly its full period left.
    QCOMPARE(ticksAfterSecondPress, 0);
    QVERIFY(remainingAfterSecondPress > 900);
    // The window and this counter receive the worker's report separately, so the counter may lag
    // behind the closed tip. The events still pending are delivered before the two counts are
    // compared.
    QTRY_VERIFY(reports >= 1);
    QCoreApplication::processEvents();
    // One connection: every report reaches the window once.
    QCOMPARE(rejections, reports);
    QVERIFY(!MainWindowProbe::logTimer(*window)->isActive());
    QCOMPARE(watcher.texts(), QStringList { QStringLiteral("Opening log...") });
    QVERIFY(!watcher.timedOut);
    QTRY_VERIFY(!urlRecorder.urls().isEmpty());
    QCOMPARE(urlRecorder.urls().first(), QUrl::fromLocalFile(logFolder()));
    // The connection counts into a local variable of this test, so it must not fire after the test
    // has returned.
    disconnect(worker, &UpdateThread::signalLogSaveStatus, this, nullptr);
}

void MainWindowTest::logResult_data()
{
    QTest::addColumn<bool>("plug");
    QTest::addColumn<bool>("dongleFails");
    QTest::addColumn<QStringList>("tips");
    QTest::addColumn<bool>("folderOpened");

    QTest::newRow("log saved: the waiting tip closes")
        << true << false << QStringList { QStringLiteral("Opening log...") } << true;
    QTest::newRow("log lost: the failure replaces the waiting tip")
        << true << true << QStringList { QStringLiteral("Opening log..."), logFailTip } << false;
    QTest::newRow("no dongle: nothing is asked") << false << false << QStringList { unplugTip } << false;
}

void MainWindowTest::logResult()
{
    QFETCH(bool, plug);
    QFETCH(bool, dongleFails);
    QFETCH(QStringList, tips);
    QFETCH(bool, folderOpened);

    // A log saved by an earlier test would satisfy the size check below.
    QFile::remove(logFolder() + QStringLiteral("/log.zip"));
    if (plug) {
        auto dongle = plugDongle();
        dongle->setLog("0123456789");
        QVERIFY(waitConnected());
        // Silenced only after the connection, since a dongle that never answered would not be
        // shown as connected and the row would end with the unplugged tip.
        if (dongleFails)
            dongle->setSilent(true);
    }
    TipWatcher watcher;
    button("btn_log")->click();
    QVERIFY(!watcher.timedOut);
    QVERIFY(watcher.seen.size() >= tips.size());
    QCOMPARE(watcher.texts().mid(0, tips.size()), tips);
    // A second failure report may come after the first tip was closed; it
    // says the same.
    for (const QString &text : watcher.texts().mid(tips.size()))
        QCOMPARE(text, tips.last());
    // The first tip is the wait, which has no OK, or without a dongle the request to plug one in,
    // which has.
    QCOMPARE(watcher.seen.first().okShown, !plug);
    if (tips.size() > 1)
        QVERIFY(watcher.seen.at(1).okShown);
    QVERIFY(!MainWindowProbe::logTimer(*window)->isActive());
    if (folderOpened) {
        QTRY_COMPARE(urlRecorder.urls(), QList<QUrl> { QUrl::fromLocalFile(logFolder()) });
        // Ten bytes is the length of the log set above. The check after it shows that no "log" was
        // made in the working folder.
        QCOMPARE(QFileInfo(logFolder() + QStringLiteral("/log.zip")).size(), qint64(10));
        QVERIFY(!QFileInfo::exists(QDir(workFolder).filePath(QStringLiteral("log"))));
    } else {
        QCOMPARE(urlRecorder.urls(), QList<QUrl> {});
    }
    // The request reaches the worker only with a dongle connected. Otherwise the window refuses
    // before it asks.
    QCOMPARE(LogCollector::install().contains(QStringLiteral("UpdateThread::sendGetLog ")), plug);
}

void MainWindowTest::logTimeout()
{
    QTimer *timer = MainWindowProbe::logTimer(*window);
    // The long interval keeps the timer from ticking by itself, so the direct calls below are the
    // only ticks and the count is exact.
    timer->start(100000); // as if a request were pending
    for (int tick = 0; tick < 20; ++tick)
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openLogSlot"));
    // Twenty ticks, numbered 0 to 19, pass without a tip. The next call, number 20, is the one
    // that gives up.
    QVERIFY(!MainWindowProbe::tipDialog(*window));
    QVERIFY(timer->isActive());

    TipWatcher watcher;
    // Returns after the watcher has closed the failure tip, which runs inside this call.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openLogSlot"));
    QCOMPARE(watcher.texts(), QStringList { logFailTip });
    QVERIFY(watcher.seen.first().okShown);
    QVERIFY(!timer->isActive());

    QStringList expected;
    for (int tick = 0; tick <= 20; ++tick)
        expected << QStringLiteral("MainWindow::openLogSlot %1 ").arg(tick);
    expected << QStringLiteral("MainWindow::openLogSlot time out! ");
    QCOMPARE(windowMessages(QStringLiteral("MainWindow::openLogSlot")), expected);
}

void MainWindowTest::floodingResetResultIsBounded()
{
    // Megabytes of adb output must not freeze the window in the result tip.
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));
    // Whole filler lines, so that the answers after them stay lines of their own.
    qputenv("FAKE_ADB_SPAM_BYTES", "300032");
    TipWatcher watcher;
    button("pushButton_reset")->click();
    // Unset right after the click, as a failing check leaves the test at once and cleanup() does
    // not know this variable.
    qunsetenv("FAKE_ADB_SPAM_BYTES");
    QVERIFY(!watcher.timedOut);
    QCOMPARE(watcher.seen.size(), 3); // the question, the wait, the result
    QCOMPARE(watcher.seen.first().text, resetQuestion);
    QCOMPARE(watcher.seen.at(2).text, QStringLiteral("Reset userdata result:"));
    const QString text = watcher.seen.at(2).details;
    // The tip shows at most 2000 characters and the ellipsis that marks the cut, so 2001.
    QVERIFY2(text.size() <= 2001, qPrintable(QString::number(text.size())));
    QVERIFY(text.endsWith(QStringLiteral("…")));
    // The text in the tip is a shortened copy. The worker's own result has to be bounded as well,
    // however much adb writes.
    QVERIFY(MainWindowProbe::worker(*window)->getResetResult().size() <= 8 * (UpdateThread::adbOutputLimit + 100));
}

// Texts from the dongle and adb never render as markup: a label shows them
// as plain text, a tip that also holds our own markup escapes them, and the
// tip stays within its screen with OK in reach however much comes.
void MainWindowTest::outsideTextIsShownAsText_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown"); // the label's or tip's text, or its start when ending in "*"
    QTest::addColumn<int>("format"); // the label's or tip's text format

    // The version is put into a text that also takes the MCU version. Its "%2" must not be taken
    // for the place of that second value, as it would be if the values were filled in one after
    // the other.
    QTest::newRow("version with markup and a %2")
        << "version" << QByteArray("<b>V9 %2</b>") << "Connected(<b>V9 %2</b>, MCU FW version - MCU-1)"
        << int(Qt::PlainText);
    // The serial number is shown in capitals, so the tags are expected in capitals too.
    QTest::newRow("serial number with a heading")
        << "serial" << QByteArray("<h1>big</h1>") << "SN(<H1>BIG</H1>)/MAC(AA:BB:CC:DD:EE:FF)" << int(Qt::PlainText);
    QTest::newRow("pairing value with an image")
        << "pairing" << QByteArray(R"({"ssid":"<img src=x width=600 height=400>"})")
        << "ssid:<img src=x width=600 height=400>" << int(Qt::PlainText);
    QTest::newRow("adb output with an image")
        << "adb output" << QByteArray("<img width=600 height=400>")
        << "Reset userdata result:\n<img width=600 height=400>\n*" << int(Qt::PlainText);
    QTest::newRow("adb error line with an image")
        << "adb error" << QByteArray("<img width=600 height=400>") << "Factory reset failed: <img width=600 height=400>"
        << int(Qt::PlainText);
    QByteArray flood;
    for (int i = 0; i < 300; ++i)
        flood += "<img width=600 height=400><h1>line</h1>\n";
    // Takes off the last line break, so the value ends with a line of text.
    flood.chop(1);
    QTest::newRow("adb output flooding markup")
        << "adb output" << flood << "Reset userdata result:\n<img width=600 height=400><h1>line</h1>\n*"
        << int(Qt::PlainText);
}

void MainWindowTest::outsideTextIsShownAsText()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(int, format);
    // With "abc*" as the expected text, "abc" and "abcd" both match. Without the star the texts
    // have to be equal.
    const auto matches = [&shown](const QString &text) {
        return shown.endsWith(QLatin1Char('*')) ? text.startsWith(shown.left(shown.size() - 1)) : text == shown;
    };

    auto dongle = std::make_shared<sim::Dongle>();
    // Built here and not by plugDongle(), because the row's text has to replace one of the answers
    // before the dongle is plugged.
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", source == QLatin1String("version") ? value : QByteArray("V1.0.0"));
    dongle->setSerialNumber(source == QLatin1String("serial") ? value : QByteArray("sn0001"));
    dongle->setMcuVersion("mcu-1");
    dongle->setPairInfo(value);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QVERIFY(waitConnected());
    // These two texts appear as soon as the dongle is connected, so no button is pressed and no
    // tip may come up.
    if (source == QLatin1String("version") || source == QLatin1String("serial")) {
        QLabel *line = label(source == QLatin1String("version") ? "label_bottom_msg" : "label_hard_info");
        QVERIFY2(matches(line->text()), qPrintable(line->text()));
        QCOMPARE(int(line->textFormat()), format);
        QVERIFY(!MainWindowProbe::tipDialog(*window));
        return;
    }

    // The output row needs a reset that succeeds, so the simulated adb gets a device. The error
    // row goes without, so that the reset fails and shows adb's line.
    if (source == QLatin1String("adb output"))
        qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));
    qputenv(source == QLatin1String("adb error") ? "FAKE_ADB_STDERR" : "FAKE_ADB_STDOUT", value);
    TipWatcher watcher;
    button(source == QLatin1String("pairing") ? "pushButton" : "pushButton_reset")->click();
    // Both are unset before the checks, since a failing check returns at once and would pass the
    // variables on to later tests.
    qunsetenv("FAKE_ADB_STDERR");
    qunsetenv("FAKE_ADB_STDOUT");
    QVERIFY(!watcher.timedOut);
    QVERIFY(!watcher.seen.isEmpty());
    // The question and the waiting tip come first, so the result is the last tip seen.
    const SeenTip &result = watcher.seen.last();
    // A result's details show below its heading.
    const QString seen = result.details.isEmpty() ? result.text : result.text + QLatin1Char('\n') + result.details;
    QVERIFY2(matches(seen), qPrintable(seen.left(200)));
    QCOMPARE(int(result.format), format);
    // Whatever the text, the card fits its screen and OK is on it.
    QVERIFY(!result.screenArea.isEmpty());
    // Compared with the screen area noted while the tip was up. The card's own numbers go into the
    // message for the case of failure.
    QVERIFY2(result.screenArea.contains(result.geometry),
        qPrintable(QStringLiteral("card %1,%2 %3x%4")
                       .arg(result.geometry.x())
                       .arg(result.geometry.y())
                       .arg(result.geometry.width())
                       .arg(result.geometry.height())));
    QVERIFY(!result.okGeometry.isEmpty());
    // A long text must not push the OK button out of the card, or the user could not close it by
    // mouse.
    QVERIFY(result.geometry.contains(result.okGeometry));
}

void MainWindowTest::serviceActions_data()
{
    QTest::addColumn<QString>("action"); // "reset" or "pair"
    QTest::addColumn<bool>("plug");
    QTest::addColumn<QByteArray>("pairPayload");
    // With "sound" adb finds a device, with "no device" it runs but reports none, and with
    // "missing" the program path leads nowhere.
    QTest::addColumn<QString>("adb"); // "sound", "no device" or "missing"
    QTest::addColumn<QStringList>("tips"); // "wait:" or "ok:" followed by the text or, ending in "*", its start

    // The reset goes through adb and not through the connection the window displays, so it is
    // offered without a connected dongle.
    QTest::newRow("reset with the dongle unplugged still runs")
        << QStringLiteral("reset") << false << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Reset userdata result:") };
    QTest::newRow("reset with no dongle reachable through adb shows adb's error")
        << QStringLiteral("reset") << false << QByteArray() << QStringLiteral("no device")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Factory reset failed: adb: no devices/emulators found") };
    QTest::newRow("reset without adb installed says adb is missing")
        << QStringLiteral("reset") << false << QByteArray() << QStringLiteral("missing")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Factory reset failed: adb is not installed (install the adb package)") };
    QTest::newRow("pairing with the dongle unplugged is refused")
        << QStringLiteral("pair") << false << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("ok:") + unplugTip };
    // Only some of the settings are shown: countryCode is in the answer but not in the tip.
    QTest::newRow("pairing shows the dongle's settings")
        << QStringLiteral("pair") << true << QByteArray(R"({"ssid":"net","countryCode":"US","judge_ifp":true})")
        << QStringLiteral("sound")
        << QStringList { QStringLiteral("wait:Collecting Pair Info"), QStringLiteral("ok:judge_ifp:true\nssid:net") };
    // An empty payload gives the worker nothing to show, so the wait is followed by the failure.
    QTest::newRow("pairing without an answer reports the failure")
        << QStringLiteral("pair") << true << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("wait:Collecting Pair Info"), QStringLiteral("ok:Get PairInfo failed") };
}

void MainWindowTest::serviceActions()
{
    QFETCH(QString, action);
    QFETCH(bool, plug);
    QFETCH(QByteArray, pairPayload);
    QFETCH(QString, adb);
    QFETCH(QStringList, tips);

    if (plug) {
        auto dongle = plugDongle();
        dongle->setPairInfo(pairPayload);
        QVERIFY(waitConnected());
    }
    // The home folder holds no such file, so starting adb fails. cleanup() puts the usual program
    // back.
    if (adb == QLatin1String("missing"))
        UpdateThread::setAdbProgramSource(home.filePath(QStringLiteral("no-such-adb")));
    if (adb == QLatin1String("sound"))
        qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));

    TipWatcher watcher;
    button(action == QLatin1String("reset") ? "pushButton_reset" : "pushButton")->click();
    QVERIFY(!watcher.timedOut);
    // The watcher answers the reset question with OK, so the question, the wait and the result
    // come one after the other within the click. An extra tip is as wrong as one too few.
    QCOMPARE(watcher.seen.size(), tips.size());
    for (int i = 0; i < tips.size(); ++i) {
        const bool ok = tips.at(i).startsWith(QLatin1String("ok:"));
        // Cuts off the mark in front: three characters for "ok:" and five for "wait:".
        QString expected = tips.at(i).mid(ok ? 3 : 5);
        QCOMPARE(watcher.seen.at(i).okShown, ok);
        if (expected.endsWith(QLatin1Char('*'))) {
            expected.chop(1);
            QVERIFY2(watcher.seen.at(i).text.startsWith(expected), qPrintable(watcher.seen.at(i).text));
        } else {
            QCOMPARE(watcher.seen.at(i).text, expected);
        }
    }
    // The refusal comes before the request is made, so the worker must not be left with one that a
    // later dongle would answer.
    if (action == QLatin1String("pair") && !plug)
        QVERIFY(!MainWindowProbe::worker(*window)->pairInfoRequested);
    // One card for every tip, centred over the window and 20 pixels low
    // (a result's larger card too).
    const QRect w = window->geometry();
    for (const SeenTip &tip : qAsConst(watcher.seen)) {
        QCOMPARE(tip.dialog, MainWindowProbe::tipDialog(*window));
        QCOMPARE(tip.pos,
            QPoint(
                w.x() + (w.width() - tip.geometry.width()) / 2, w.y() + (w.height() - tip.geometry.height()) / 2 + 20));
    }
}

void MainWindowTest::resetConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("runs");
    QTest::newRow("OK runs the reset") << QStringLiteral("ok") << true;
    QTest::newRow("Cancel sends nothing") << QStringLiteral("cancel") << false;
    QTest::newRow("Escape sends nothing") << QStringLiteral("escape") << false;
    // The Cancel button holds the first focus, so Enter pressed without reading declines the
    // reset.
    QTest::newRow("Enter on the first focus sends nothing") << QStringLiteral("enter") << false;
}

void MainWindowTest::resetConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(bool, runs);

    QTemporaryDir dongleRoot;
    const QString adbLog = home.filePath(QStringLiteral("adb-calls.txt"));
    // The file appears only when adb is run, so its existence serves below as proof of a call.
    QFile::remove(adbLog);
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(dongleRoot.path()));
    qputenv("FAKE_ADB_LOG", QFile::encodeName(adbLog));
    // Made only when the answer is OK. A watcher that existed from the start would answer the
    // question itself, before the row could.
    std::unique_ptr<TipWatcher> afterwards;
    ConfirmationAnswer confirmation([&](TipDialog *tip) {
        if (answer == QLatin1String("ok")) {
            afterwards = std::make_unique<TipWatcher>(); // the wait and the result that follow
            tip->findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();
        } else if (answer == QLatin1String("cancel")) {
            tip->findChild<QPushButton *>(QStringLiteral("btn_cancel"))->click();
        } else {
            // The key goes to the card and not to a button, so for Enter the focus decides which
            // button is pressed.
            QTest::keyClick(tip, answer == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Return);
        }
    });
    // Returns when the question has been answered and, after OK, when the result tip has been
    // closed too.
    button("pushButton_reset")->click();
    qunsetenv("FAKE_ADB_LOG");

    QCOMPARE(confirmation.question, resetQuestion);
    QVERIFY(confirmation.cancelFocused);
    QVERIFY(!MainWindowProbe::tipDialog(*window)->isVisible());
    if (runs) {
        QVERIFY(afterwards && !afterwards->timedOut);
        QCOMPARE(afterwards->texts().value(0), QStringLiteral("Reseting Factory"));
        QCOMPARE(afterwards->texts().value(1), QStringLiteral("Reset userdata result:"));
        // This line comes from adb's output, so the reset really ran and was not just announced.
        QVERIFY(afterwards->seen.value(1).details.contains(QLatin1String("1 file pushed")));
        QVERIFY(QFileInfo(adbLog).size() > 0);
        return;
    }
    // A request would run at the top of the worker's next pass, before it
    // looks for the dongle again: let it pass that point.
    const int enumerations = sim::Bus::instance().enumerateCount();
    // The count is compared with a reading taken after the answer, so that passes made while the
    // card was open do not count.
    QTRY_VERIFY_WITH_TIMEOUT(sim::Bus::instance().enumerateCount() >= enumerations + 6, connectWaitMs);
    QVERIFY2(!QFileInfo::exists(adbLog), "adb ran after the reset was declined");
    QVERIFY(LogCollector::install().contains(QStringLiteral("MainWindow::on_pushButton_reset_clicked  cancelled ")));
}

void MainWindowTest::accessibleButtons_data()
{
    // The names are listed in sorted order, as the test sorts what it finds before comparing.
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("main window") << QStringLiteral("window")
                                 << QStringList { QStringLiteral("Choose firmware file"), QStringLiteral("Close"),
                                        QStringLiteral("Collect log"), QStringLiteral("Factory reset"),
                                        QStringLiteral("Pair info"), QStringLiteral("Start upgrading") };
    QTest::newRow("update card, failure page")
        << QStringLiteral("card") << QStringList { QStringLiteral("Cancel"), QStringLiteral("Reinstall") };
    QTest::newRow("confirmation") << QStringLiteral("confirmation")
                                  << QStringList { QStringLiteral("Cancel"), QStringLiteral("OK") };
}

void MainWindowTest::accessibleButtons()
{
    QFETCH(QString, surface);
    QFETCH(QStringList, names);

    QStringList seen;
    if (surface == QLatin1String("window")) {
        collectButtons(QAccessible::queryAccessibleInterface(window.get()), &seen);
    } else if (surface == QLatin1String("card")) {
        DongleUpdateDialog *card = MainWindowProbe::updateDialog(*window);
        // Brings up the failure page. The card must also be shown, as hidden buttons are left out
        // of the collection.
        card->updateFail(3);
        card->show();
        collectButtons(QAccessible::queryAccessibleInterface(card), &seen);
        card->hide();
    } else {
        // The tree is read while the card is up. Rejecting it afterwards lets the click return
        // without a reset.
        ConfirmationAnswer confirmation([&](TipDialog *tip) {
            collectButtons(QAccessible::queryAccessibleInterface(tip), &seen);
            tip->reject();
        });
        button("pushButton_reset")->click();
    }
    seen.sort();
    QCOMPARE(seen, names);
}

void MainWindowTest::tabOrder()
{
    QStringList order;
    // The focus chain is a ring, so the walk may start at any widget. It starts at the button that
    // ought to come first, which fixes where the list begins.
    QWidget *start = button("btn_get_file");
    QWidget *at = start;
    do {
        if (qobject_cast<QPushButton *>(at) && (at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(window.get()))
            order << at->objectName();
        // The chain also holds labels and other widgets, which the filter above passes over. The
        // limit of 20 names ends the walk if the chain does not lead back to the start.
        at = at->nextInFocusChain();
    } while (at != start && order.size() < 20);
    QCOMPARE(order,
        (QStringList { QStringLiteral("btn_get_file"), QStringLiteral("btn_update"), QStringLiteral("pushButton_reset"),
            QStringLiteral("btn_log"), QStringLiteral("pushButton"), QStringLiteral("btn_close") }));
}

void MainWindowTest::focusIsVisible()
{
    window->activateWindow();
    // Widgets receive the focus only in an active window, so the check on hasFocus() below depends
    // on this wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    for (const char *name :
        { "btn_get_file", "btn_update", "pushButton_reset", "btn_log", "pushButton", "btn_close" }) {
        QPushButton *target = button(name);
        // Takes the focus off the button before the first picture. The button focused in the round
        // before would otherwise influence it.
        window->setFocus(Qt::OtherFocusReason);
        target->clearFocus();
        QCoreApplication::processEvents();
        const QImage plain = target->grab().toImage();
        // Given as the Tab key would give it, because a style may mark the focus only when it came
        // from the keyboard.
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        const QImage focused = target->grab().toImage();
        // Any difference between the pictures will do. The message names the button that looks the
        // same with and without the focus.
        QVERIFY2(plain != focused, name);
    }
}

void MainWindowTest::openRefusalNote_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("openError");
    QTest::addColumn<QString>("note");
    QTest::newRow("no permission, English") << QStringLiteral("en") << EACCES << refusalNote;
    QTest::newRow("no permission, Chinese") << QStringLiteral("zh") << EACCES
                                            << QStringLiteral("已连接传屏器，但无法打开（权限不足）。请安装 udev "
                                                              "规则（或重新安装软件包），然后拔下并重新插入传屏器。");
    // The text in brackets is the system's own wording for the error, so it is asked of Qt here
    // and not written out.
    QTest::newRow("busy, English") << QStringLiteral("en") << EBUSY
                                   << QStringLiteral("A dongle is connected but cannot be opened (%1). Unplug and "
                                                     "replug the dongle; if that does not help, see the log.")
                                          .arg(qt_error_string(EBUSY));
}

void MainWindowTest::openRefusalNote()
{
    QFETCH(QString, language);
    QFETCH(int, openError);
    QFETCH(QString, note);

    QTranslator chinese;
    if (language == QLatin1String("zh")) {
        QVERIFY(chinese.load(QStringLiteral(":/lang/zh.qm")));
        // Installed last, so it is asked before the English one. The window was built before it,
        // which is why its other texts stay English.
        QCoreApplication::installTranslator(&chinese);
    }
    QLabel *line = label("label_status_note");
    QVERIFY(line);
    QVERIFY(!line->isVisible());
    const QString logged
        = QStringLiteral("UpdateThread::noteOpenFailures  dongle cannot be opened  \"sim-1\"  errno  %1 ")
              .arg(openError);
    // Counts messages and does not stop at the first, because the number of reports per plug is
    // what the test is about.
    const auto timesLogged = [&logged] {
        int count = 0;
        for (const QString &message : LogCollector::install().messages())
            count += message.startsWith(logged) ? 1 : 0;
        return count;
    };

    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setOpenError(openError);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), connectWaitMs);
    // The note keeps the text it was given, so the translator can go before the checks, any of
    // which may end the test.
    QCoreApplication::removeTranslator(&chinese);
    QCOMPARE(line->text(), note);
    QCOMPARE(line->textFormat(), Qt::PlainText);
    // The status text stays; the note is a line of its own under it.
    QCOMPARE(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"));
    QVERIFY(line->geometry().top() >= label("label_bottom_msg")->geometry().bottom());

    // Said once per plug, however many passes find it refused.
    const int enumerations = sim::Bus::instance().enumerateCount();
    // Several further looks at the bus make sure that the worker has met the same refused dongle
    // again before the messages are counted.
    QTRY_VERIFY_WITH_TIMEOUT(sim::Bus::instance().enumerateCount() >= enumerations + 5, connectWaitMs);
    QCOMPARE(timesLogged(), 1);

    sim::Bus::instance().unplug(dongle);
    QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible(), connectWaitMs);
    // The same dongle with the same error is plugged once more. A new plug counts as a new event,
    // so the message is logged a second time.
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), connectWaitMs);
    QCOMPARE(timesLogged(), 2);

    // Once the rule is in place and the dongle is plugged again, it opens.
    sim::Bus::instance().unplug(dongle);
    // Changed while the dongle is off the bus, so no pass of the worker can see the old error
    // after the new plug.
    dongle->setOpenError(0);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QVERIFY(waitConnected());
    QVERIFY(!line->isVisible());
}

void MainWindowTest::chineseFileDialog()
{
    // The real dialog, as the window asks for it, in the Chinese interface.
    QTranslator chinese;
    QVERIFY(chinese.load(QStringLiteral(":/lang/zh.qm")));
    // Qt's own texts, such as the dialog's button labels, come from a separate catalogue that the
    // system has to supply. Without it the labels could not be Chinese and the test is skipped.
    if (!loadQtTranslator(qApp, LANGUAGE_CHINESE_SIMPLIFIED))
        QSKIP("Qt's Chinese catalogue (qttranslations5-l10n) is not installed");
    QCoreApplication::installTranslator(&chinese);
    // Makes sure the button leads to the real dialog and not to an answering function.
    setOpenFileNameFunction({});

    QStringList buttons;
    QStringList filters;
    QString caption;
    QTimer poll;
    poll.setInterval(10);
    // The dialog runs inside the click below, so it is read and closed from a timer, once it is
    // visible.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        caption = dialog->windowTitle();
        // The dialog also owns buttons it does not show, which the user never sees and the
        // expected list leaves out.
        for (const QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->isVisible())
                buttons << b->text();
        // This is the name of the filter box inside Qt's own dialog. If it is not found, the list
        // stays empty and the comparison below fails.
        if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < types->count(); ++i)
                filters << types->itemText(i);
        dialog->reject();
    });
    poll.start();
    button("btn_get_file")->click();
    QCoreApplication::removeTranslator(&chinese);
    // loadQtTranslator() left its catalogue as a child of the application. It is removed here so
    // that later texts are English again. The test's own translators have no parent and are not
    // touched by this loop.
    for (QTranslator *qt : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(qt);
        delete qt;
    }

    QCOMPARE(caption, QStringLiteral("打开文件"));
    QCOMPARE(filters, QStringList { QStringLiteral("固件包 (*.7z)") });
    // The order of the buttons depends on the platform's layout, so they are sorted before the
    // comparison.
    buttons.sort();
    QCOMPARE(buttons, (QStringList { QStringLiteral("取消"), QStringLiteral("打开") }));
    QCOMPARE(label("label_name")->text(), QString()); // cancelled: nothing chosen
}

// Creates the application object and runs the test class. The class is declared in a source file
// and not in a header, so the code moc makes for its slots has to be included below.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
