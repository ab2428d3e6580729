// The main window's three service actions: collecting the log, the pairing
// information and the factory reset with its confirmation, and the outside
// texts they show as text.

#include "MainWindowTestCase.h"
#include "TestFiles.h"

#include "LogCollector.h"
#include "TipWatcher.h"
#include "UpdateThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {
// Expected both when the log transfer fails and when the wait for it times out: logResult and
// logTimeout compare against this one text.
const QString logFailTip = QStringLiteral("Failed to open log!");
// Compared as a whole wherever a reset is pressed, so a change to the window's wording has to be
// repeated here.
const QString resetQuestion = QStringLiteral("Factory reset erases the dongle's user settings. Continue?");
} // namespace

class MainWindowServiceTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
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
};

// The second press has to happen while the first is still waiting. The first click does not return
// until its tip closes, so the watcher's callback makes the second press from inside that wait and
// stores what it sees in locals, which are checked once the first click is back.
void MainWindowServiceTest::logPressedTwice()
{
    auto dongle = plugDongle();
    dongle->setLog("the dongle's log");
    QVERIFY(waitConnected());

    UpdateThread *worker = MainWindowProbe::worker(*window);
    int reports = 0;
    // With the test object as context the lambda runs in the test's thread, so the plain int needs
    // no lock even when the worker emits from its own.
    connect(worker, &UpdateThread::signalLogSaveStatus, this, [&reports](bool) { ++reports; });
    TipDialog *tip = nullptr;
    int rejections = 0;
    bool pressedAgain = false;
    // Starts at -1, so a press that never happened cannot pass for a tick count reset to 0.
    int ticksAfterSecondPress = -1;
    int remainingAfterSecondPress = -1;

    TipWatcher watcher;
    watcher.onWaiting = [&](const SeenTip &) {
        // The callback may come again for a waiting tip; one extra press is enough.
        if (pressedAgain)
            return;
        // Set before the click below, so that a call arriving during that click already finds it
        // true.
        pressedAgain = true;
        tip = MainWindowProbe::tipDialog(*window);
        // Connected here because the window has no tip dialog to connect to before its first tip.
        // The rejections counted are the closings that the save reports cause.
        connect(tip, &QDialog::rejected, this, [&rejections] { ++rejections; });
        // Any value but 0 would do: the second press must bring the count back to 0, which could
        // not be seen if it were 0 already.
        MainWindowProbe::setLogTicks(*window, 7);
        button("btn_log")->click(); // returns at once: the tip is already open
        // Read straight after the click, before the event loop gets a chance to deliver a tick and
        // change the count.
        ticksAfterSecondPress = MainWindowProbe::logTicks(*window);
        remainingAfterSecondPress = MainWindowProbe::logTimer(*window)->remainingTime();
    };
    button("btn_log")->click(); // runs the waiting tip until the log is saved

    // Checked first, because the values below mean nothing if the callback did not run.
    QVERIFY(pressedAgain);
    QCOMPARE(ticksAfterSecondPress, 0);
    QVERIFY(remainingAfterSecondPress > 900);
    QTRY_VERIFY(reports >= 1);
    // Delivers what is still queued, so that a report already counted has also had its effect on
    // the tip before the two counts are compared.
    QCoreApplication::processEvents();
    // One connection: every report reaches the window once.
    QCOMPARE(rejections, reports);
    QVERIFY(!MainWindowProbe::logTimer(*window)->isActive());
    // A single text shows that the second press opened no tip of its own.
    QCOMPARE(watcher.texts(), QStringList { QStringLiteral("Opening log...") });
    QVERIFY(!watcher.timedOut);
    QTRY_VERIFY(!urlRecorder.urls().isEmpty());
    // Looks at the first address and leaves open how many times the folder was opened, since two
    // presses may bring more than one report.
    QCOMPARE(urlRecorder.urls().first(), QUrl::fromLocalFile(logFolder()));
    // The lambda holds a reference to the local counter, and the worker may report again after
    // this function has returned.
    disconnect(worker, &UpdateThread::signalLogSaveStatus, this, nullptr);
}

// The rows cover the three ends of a log request: saved, asked for but lost, and refused before
// anything is asked.
void MainWindowServiceTest::logResult_data()
{
    QTest::addColumn<bool>("plug");
    QTest::addColumn<bool>("dongleFails");
    // The tips in order of appearance. They are compared with the start of what was seen, so a
    // repeated failure tip at the end is allowed.
    QTest::addColumn<QStringList>("tips");
    QTest::addColumn<bool>("folderOpened");

    QTest::newRow("log saved: the waiting tip closes")
        << true << false << QStringList { QStringLiteral("Opening log...") } << true;
    QTest::newRow("log lost: the failure replaces the waiting tip")
        << true << true << QStringList { QStringLiteral("Opening log..."), logFailTip } << false;
    // The refusal is the first and last tip: no waiting tip comes before it.
    QTest::newRow("no dongle: nothing is asked") << false << false << QStringList { unplugTip } << false;
}

// Runs one request to its end, then checks the tips, the timer, the saved file and whether the
// worker was asked at all.
void MainWindowServiceTest::logResult()
{
    QFETCH(bool, plug);
    QFETCH(bool, dongleFails);
    QFETCH(QStringList, tips);
    QFETCH(bool, folderOpened);

    // An archive left by an earlier row would otherwise satisfy the size check below.
    QFile::remove(logFolder() + QStringLiteral("/log.zip"));
    if (plug) {
        auto dongle = plugDongle();
        dongle->setLog("0123456789");
        QVERIFY(waitConnected());
        // The dongle falls silent after the window has shown it connected. The click then gets
        // past the unplugged refusal, and it is the log request that goes unanswered.
        if (dongleFails)
            dongle->setSilent(true);
    }
    TipWatcher watcher;
    button("btn_log")->click();
    QVERIFY(!watcher.timedOut);
    // Guards the first() and at(1) calls below, which need those entries to exist; mid() alone
    // would accept a shorter list.
    QVERIFY(watcher.seen.size() >= tips.size());
    QCOMPARE(watcher.texts().mid(0, tips.size()), tips);
    // A second failure report may come after the first tip was closed; it
    // says the same.
    for (const QString &text : watcher.texts().mid(tips.size()))
        QCOMPARE(text, tips.last());
    // A waiting tip offers no OK, while the refusal without a dongle has to be dismissed with it.
    QCOMPARE(watcher.seen.first().okShown, !plug);
    if (tips.size() > 1)
        QVERIFY(watcher.seen.at(1).okShown);
    QVERIFY(!MainWindowProbe::logTimer(*window)->isActive());
    if (folderOpened) {
        QTRY_COMPARE(urlRecorder.urls(), QList<QUrl> { QUrl::fromLocalFile(logFolder()) });
        // The dongle's log "0123456789" is ten bytes, and the saved file has the same size: the
        // bytes arrive complete and nothing is added.
        QCOMPARE(QFileInfo(logFolder() + QStringLiteral("/log.zip")).size(), qint64(10));
        // No file or folder named log may stay behind in the working folder once the archive is
        // saved.
        QVERIFY(!QFileInfo::exists(QDir(workFolder).filePath(QStringLiteral("log"))));
    } else {
        QCOMPARE(urlRecorder.urls(), QList<QUrl> {});
    }
    // The worker logs this line when it takes up the request, so it must be there with a dongle
    // and missing without one.
    QCOMPARE(LogCollector::install().contains(QStringLiteral("UpdateThread::sendGetLog ")), plug);
}

// Calls the timer's slot by hand instead of waiting for real ticks. Calls 1 to 20 only count; call
// 21 gives up, stops the timer and shows the failure.
void MainWindowServiceTest::logTimeout()
{
    QTimer *timer = MainWindowProbe::logTimer(*window);
    // The interval is long enough that the timer does not fire by itself during the test and add a
    // tick to the hand-made ones.
    timer->start(100000); // as if a request were pending
    for (int tick = 0; tick < 20; ++tick)
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openLogSlot"));
    // Not merely hidden: after twenty ticks no tip has been built yet.
    QVERIFY(!MainWindowProbe::tipDialog(*window));
    QVERIFY(timer->isActive());

    TipWatcher watcher;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openLogSlot"));
    QCOMPARE(watcher.texts(), QStringList { logFailTip });
    QVERIFY(watcher.seen.first().okShown);
    QVERIFY(!timer->isActive());

    // The 21 calls log ticks 0 to 20. The last one logs tick 20 and then the timeout line, which
    // makes 22 messages in this order.
    QStringList expected;
    for (int tick = 0; tick <= 20; ++tick)
        expected << QStringLiteral("MainWindow::openLogSlot %1 ").arg(tick);
    expected << QStringLiteral("MainWindow::openLogSlot time out! ");
    QCOMPARE(windowMessages(QStringLiteral("MainWindow::openLogSlot")), expected);
}

void MainWindowServiceTest::floodingResetResultIsBounded()
{
    // Megabytes of adb output must not freeze the window in the result tip.
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));
    // Whole filler lines, so that the answers after them stay lines of their own.
    qputenv("FAKE_ADB_SPAM_BYTES", "300032");
    TipWatcher watcher;
    button("pushButton_reset")->click();
    // Removed at once, so that later resets in the same process are not flooded too.
    qunsetenv("FAKE_ADB_SPAM_BYTES");
    QVERIFY(!watcher.timedOut);
    QCOMPARE(watcher.seen.size(), 3); // the question, the wait, the result
    QCOMPARE(watcher.seen.first().text, resetQuestion);
    QCOMPARE(watcher.seen.at(2).text, QStringLiteral("Reset userdata result:"));
    const QString text = watcher.seen.at(2).details;
    // Room for 2000 characters of output plus the one-character ellipsis that marks the cut.
    QVERIFY2(text.size() <= 2001, qPrintable(QString::number(text.size())));
    QVERIFY(text.endsWith(QStringLiteral("…")));
    // The worker's stored result has a bound of its own, apart from the cut made for display;
    // without it the memory used would grow with adb's output.
    QVERIFY(MainWindowProbe::worker(*window)->getResetResult().size() <= 8 * (UpdateThread::adbOutputLimit + 100));
}

// Texts from the dongle and adb never render as markup: a label shows them
// as plain text, a tip that also holds our own markup escapes them, and the
// tip stays within its screen with OK in reach however much comes.
void MainWindowServiceTest::outsideTextIsShownAsText_data()
{
    // Names the way the text enters: "version" and "serial" end in labels, "pairing", "adb output"
    // and "adb error" in a tip.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown"); // the label's or tip's text, or its start when ending in "*"
    QTest::addColumn<int>("format"); // the label's or tip's text format

    // The %2 catches chained arg() calls: once the version is inserted, the next arg() would take
    // its %2 for a placeholder and put the MCU version there.
    QTest::newRow("version with markup and a %2")
        << "version" << QByteArray("<b>V9 %2</b>") << "Connected(<b>V9 %2</b>, MCU FW version - MCU-1)"
        << int(Qt::PlainText);
    // The serial number is shown in capitals, its tags included, hence <H1> for the <h1> that was
    // sent.
    QTest::newRow("serial number with a heading")
        << "serial" << QByteArray("<h1>big</h1>") << "SN(<H1>BIG</H1>)/MAC(AA:BB:CC:DD:EE:FF)" << int(Qt::PlainText);
    QTest::newRow("pairing value with an image")
        << "pairing" << QByteArray(R"({"ssid":"<img src=x width=600 height=400>"})")
        << "ssid:<img src=x width=600 height=400>" << int(Qt::PlainText);
    // The "*" leaves room for further adb output after the markup line.
    QTest::newRow("adb output with an image")
        << "adb output" << QByteArray("<img width=600 height=400>")
        << "Reset userdata result:\n<img width=600 height=400>\n*" << int(Qt::PlainText);
    // The line that reports the error carries the markup (the reason is that line).
    QTest::newRow("adb error line with an image")
        << "adb error" << QByteArray("adb: error: <img width=600 height=400>")
        << "Factory reset failed: adb: error: <img width=600 height=400>" << int(Qt::PlainText);
    // Each line is 40 bytes with its newline, so 300 of them make 12000, or 11999 after the last
    // newline is dropped. That is far more than the 2000 characters a result tip shows, so the cut
    // text is tested for markup as well.
    QByteArray flood;
    for (int i = 0; i < 300; ++i)
        flood += "<img width=600 height=400><h1>line</h1>\n";
    flood.chop(1);
    QTest::newRow("adb output flooding markup")
        << "adb output" << flood << "Reset userdata result:\n<img width=600 height=400><h1>line</h1>\n*"
        << int(Qt::PlainText);
}

// Feeds the same kind of text through one of five entrances. The label rows finish early; the
// others press a button and examine the last tip, including its place on the screen.
void MainWindowServiceTest::outsideTextIsShownAsText()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(int, format);
    // For an expected text ending in "\n*" the star is dropped and the newline kept, so the line
    // before it has to match to its end.
    const auto matches = [&shown](const QString &text) {
        return shown.endsWith(QLatin1Char('*')) ? text.startsWith(shown.left(shown.size() - 1)) : text == shown;
    };

    // Built by hand instead of with plugDongle(), because the row's text has to be in place before
    // the worker first reads the dongle.
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setHardwareInfo("aa:bb:cc:dd:ee:ff", source == QLatin1String("version") ? value : QByteArray("V1.0.0"));
    dongle->setSerialNumber(source == QLatin1String("serial") ? value : QByteArray("sn0001"));
    dongle->setMcuVersion("mcu-1");
    // Set in all rows, though the pairing row alone presses the button that asks for it.
    dongle->setPairInfo(value);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QVERIFY(waitConnected());
    if (source == QLatin1String("version") || source == QLatin1String("serial")) {
        QLabel *line = label(source == QLatin1String("version") ? "label_bottom_msg" : "label_hard_info");
        QVERIFY2(matches(line->text()), qPrintable(line->text()));
        QCOMPARE(int(line->textFormat()), format);
        QVERIFY(!MainWindowProbe::tipDialog(*window));
        return;
    }

    // The output row needs a reset that succeeds. The error row leaves the root out, so the reset
    // fails and its error line becomes the tip's text.
    if (source == QLatin1String("adb output"))
        qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));
    qputenv(source == QLatin1String("adb error") ? "FAKE_ADB_STDERR" : "FAKE_ADB_STDOUT", value);
    TipWatcher watcher;
    button(source == QLatin1String("pairing") ? "pushButton" : "pushButton_reset")->click();
    qunsetenv("FAKE_ADB_STDERR");
    qunsetenv("FAKE_ADB_STDOUT");
    QVERIFY(!watcher.timedOut);
    QVERIFY(!watcher.seen.isEmpty());
    // A reset shows its question and its wait first; the outside text is in the tip that comes
    // last.
    const SeenTip &result = watcher.seen.last();
    // A result's details show below its heading.
    const QString seen = result.details.isEmpty() ? result.text : result.text + QLatin1Char('\n') + result.details;
    QVERIFY2(matches(seen), qPrintable(seen.left(200)));
    QCOMPARE(int(result.format), format);
    // Whatever the text, the card fits its screen and OK is on it.
    QVERIFY(!result.screenArea.isEmpty());
    QVERIFY2(result.screenArea.contains(result.geometry),
        qPrintable(QStringLiteral("card %1,%2 %3x%4")
                       .arg(result.geometry.x())
                       .arg(result.geometry.y())
                       .arg(result.geometry.width())
                       .arg(result.geometry.height())));
    // An empty rectangle would mean that no OK button was on show, so this is ruled out before its
    // position is checked.
    QVERIFY(!result.okGeometry.isEmpty());
    QVERIFY(result.geometry.contains(result.okGeometry));
}

// Resets appear with and without a dongle because they go through adb and do not depend on the
// window's own connection. Pairing asks the connected dongle and is refused without one.
void MainWindowServiceTest::serviceActions_data()
{
    QTest::addColumn<QString>("action"); // "reset" or "pair"
    QTest::addColumn<bool>("plug");
    QTest::addColumn<QByteArray>("pairPayload");
    QTest::addColumn<QString>("adb"); // "sound", "no device", "missing" or "two devices"
    QTest::addColumn<QStringList>("tips"); // "wait:" or "ok:" followed by the text or, ending in "*", its start

    QTest::newRow("reset with the dongle unplugged still runs")
        << QStringLiteral("reset") << false << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Reset userdata result:") };
    QTest::newRow("reset with no dongle reachable through adb shows adb's error")
        << QStringLiteral("reset") << false << QByteArray() << QStringLiteral("no device")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Factory reset failed: adb: no devices/emulators found") };
    // The window resets the one device adb sees, as it always did: no -s,
    // no look at adb's list (checked below).
    QTest::newRow("reset with the dongle plugged runs adb as before")
        << QStringLiteral("reset") << true << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Reset userdata result:") };
    QTest::newRow("reset with two devices in adb's list shows adb's refusal")
        << QStringLiteral("reset") << true << QByteArray() << QStringLiteral("two devices")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Factory reset failed: error: more than one device/emulator") };
    QTest::newRow("reset without adb installed says adb is missing")
        << QStringLiteral("reset") << false << QByteArray() << QStringLiteral("missing")
        << QStringList { QStringLiteral("ok:") + resetQuestion, QStringLiteral("wait:Reseting Factory"),
               QStringLiteral("ok:Factory reset failed: adb is not installed (install the adb package)") };
    QTest::newRow("pairing with the dongle unplugged is refused")
        << QStringLiteral("pair") << false << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("ok:") + unplugTip };
    // The expected text leaves out countryCode and puts judge_ifp before ssid, although the dongle
    // sends them in another order.
    QTest::newRow("pairing shows the dongle's settings")
        << QStringLiteral("pair") << true << QByteArray(R"({"ssid":"net","countryCode":"US","judge_ifp":true})")
        << QStringLiteral("sound")
        << QStringList { QStringLiteral("wait:Collecting Pair Info"), QStringLiteral("ok:judge_ifp:true\nssid:net") };
    QTest::newRow("pairing without an answer reports the failure")
        << QStringLiteral("pair") << true << QByteArray() << QStringLiteral("sound")
        << QStringList { QStringLiteral("wait:Collecting Pair Info"), QStringLiteral("ok:Get PairInfo failed") };
}

void MainWindowServiceTest::serviceActions()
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
    if (adb == QLatin1String("missing"))
        UpdateThread::setAdbProgramSource(home.filePath(QStringLiteral("no-such-adb")));
    if (adb == QLatin1String("sound") || adb == QLatin1String("two devices"))
        qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));
    if (adb == QLatin1String("two devices"))
        qputenv("FAKE_ADB_DEVICES", "PHONE@3-1,FAKEADB0001@1-1");
    const QString adbCalls = home.filePath(QStringLiteral("adb-calls.txt"));
    // The calls counted below must come from this row's click alone.
    QFile::remove(adbCalls);
    qputenv("FAKE_ADB_LOG", QFile::encodeName(adbCalls));

    TipWatcher watcher;
    button(action == QLatin1String("reset") ? "pushButton_reset" : "pushButton")->click();
    QVERIFY(!watcher.timedOut);
    // Has to hold before the loop, which indexes both lists with the same counter.
    QCOMPARE(watcher.seen.size(), tips.size());
    for (int i = 0; i < tips.size(); ++i) {
        const bool ok = tips.at(i).startsWith(QLatin1String("ok:"));
        // Strips the prefix: 3 characters for "ok:", 5 for "wait:".
        QString expected = tips.at(i).mid(ok ? 3 : 5);
        QCOMPARE(watcher.seen.at(i).okShown, ok);
        if (expected.endsWith(QLatin1Char('*'))) {
            expected.chop(1);
            QVERIFY2(watcher.seen.at(i).text.startsWith(expected), qPrintable(watcher.seen.at(i).text));
        } else {
            QCOMPARE(watcher.seen.at(i).text, expected);
        }
    }
    // The tip alone would not reveal a request left with the worker after the refusal.
    if (action == QLatin1String("pair") && !plug)
        QVERIFY(!MainWindowProbe::worker(*window)->pairInfoRequested);
    if (action == QLatin1String("reset") && adb != QLatin1String("missing")) {
        int runs = 0;
        // The log has one call per line with its arguments separated by tabs, so the tabs around
        // -s keep it from matching inside a longer argument.
        for (const QByteArray &call : testfiles::readFile(adbCalls).split('\n')) {
            if (!call.startsWith("run\t"))
                continue;
            ++runs;
            QVERIFY2(!call.contains("\t-s\t") && !call.contains("\tdevices"), call.constData());
        }
        // An empty log would pass the loop without checking anything.
        QVERIFY(runs > 0);
    }
    // One card for every tip, centred over the window and 20 pixels low
    // (a result's larger card too).
    const QRect w = window->geometry();
    for (const SeenTip &tip : qAsConst(watcher.seen)) {
        QCOMPARE(tip.dialog, MainWindowProbe::tipDialog(*window));
        // For a window 600 high and a tip 200 high, the tip's top is (600 - 200) / 2 + 20 = 220
        // below the window's top.
        QCOMPARE(tip.pos,
            QPoint(
                w.x() + (w.width() - tip.geometry.width()) / 2, w.y() + (w.height() - tip.geometry.height()) / 2 + 20));
    }
}

void MainWindowServiceTest::resetConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("runs");
    QTest::newRow("OK runs the reset") << QStringLiteral("ok") << true;
    QTest::newRow("Cancel sends nothing") << QStringLiteral("cancel") << false;
    QTest::newRow("Escape sends nothing") << QStringLiteral("escape") << false;
    QTest::newRow("Enter on the first focus sends nothing") << QStringLiteral("enter") << false;
}

// Answers the question in one of four ways. For OK it follows the reset to its result; for the
// others it waits until the worker would have acted and checks that adb was not run.
void MainWindowServiceTest::resetConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(bool, runs);

    QTemporaryDir dongleRoot;
    const QString adbLog = home.filePath(QStringLiteral("adb-calls.txt"));
    // The file's existence is the evidence that adb ran, so one from an earlier test must not
    // remain.
    QFile::remove(adbLog);
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(dongleRoot.path()));
    qputenv("FAKE_ADB_LOG", QFile::encodeName(adbLog));
    // Created once OK is chosen: a watcher present earlier would answer the question itself. It is
    // held out here so that it outlives the callback and sees the tips that follow.
    std::unique_ptr<TipWatcher> afterwards;
    ConfirmationAnswer confirmation([&](TipDialog *tip) {
        if (answer == QLatin1String("ok")) {
            afterwards = std::make_unique<TipWatcher>(); // the wait and the result that follow
            tip->findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();
        } else if (answer == QLatin1String("cancel")) {
            tip->findChild<QPushButton *>(QStringLiteral("btn_cancel"))->click();
        } else {
            // Sent to the dialog and not to a chosen button, so the dialog's own handling of the
            // key decides.
            QTest::keyClick(tip, answer == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Return);
        }
    });
    button("pushButton_reset")->click();
    qunsetenv("FAKE_ADB_LOG");

    QCOMPARE(confirmation.question, resetQuestion);
    QVERIFY(confirmation.cancelFocused);
    QVERIFY(!MainWindowProbe::tipDialog(*window)->isVisible());
    if (runs) {
        // Still null if the question did not come up and the callback was not run.
        QVERIFY(afterwards && !afterwards->timedOut);
        // value() gives an empty text for a missing entry, so a lost tip fails the comparison
        // instead of indexing past the end.
        QCOMPARE(afterwards->texts().value(0), QStringLiteral("Reseting Factory"));
        QCOMPARE(afterwards->texts().value(1), QStringLiteral("Reset userdata result:"));
        QVERIFY(afterwards->seen.value(1).details.contains(QLatin1String("1 file pushed")));
        QVERIFY(QFileInfo(adbLog).size() > 0);
        return;
    }
    // A request would run at the top of the worker's next pass, before it
    // looks for the dongle again: let it pass that point.
    const int enumerations = sim::Bus::instance().enumerateCount();
    QTRY_VERIFY_WITH_TIMEOUT(sim::Bus::instance().enumerateCount() >= enumerations + 6, connectWaitMs);
    QVERIFY2(!QFileInfo::exists(adbLog), "adb ran after the reset was declined");
    // Confirms that the click went through the cancel path, and did not merely fail to start the
    // reset.
    QVERIFY(LogCollector::install().contains(QStringLiteral("MainWindow::on_pushButton_reset_clicked  cancelled ")));
}

// Supplies main() with an application object for the widgets. The moc file is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(MainWindowServiceTest)
#include "tst_mainwindow_service.moc"
