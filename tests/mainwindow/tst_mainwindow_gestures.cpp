// The main window's hidden gesture, dragging, the tray, and quitting with
// the worker stopped.

#include "MainWindowTestCase.h"

#include "LogCollector.h"
#include "RapidPress.h"
#include "Staging.h"
#include "UpdateThread.h"

#include <QAction>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

// Drives the window by synthetic mouse events, tray activations and quit requests and checks what
// follows. Time is part of the input: rapidPress and dragging replace the tick source of the press
// counter, so the gaps between presses are exact and nothing has to wait. Opened folders are read
// from the base class's URL recorder, the drag state and the tray actions through MainWindowProbe.
// quitting runs the real event loop, and destructorStopsWorker destroys the window while the
// worker is connected to the simulated dongle.
class MainWindowGesturesTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void rapidPress_data();
    void rapidPress();
    void dragging_data();
    void dragging();
    void trayActivation_data();
    void trayActivation();
    void quitting_data();
    void quitting();
    void destructorStopsWorker();
};

// Rows count the gaps: after a pause, ten quick gaps in a row open the folder. Gaps of 400 ms
// count as quick and gaps of 500 ms do not, so the limit lies between them.
void MainWindowGesturesTest::rapidPress_data()
{
    QTest::addColumn<QVector<int>>("gaps"); // ms before each press
    QTest::addColumn<int>("button");
    QTest::addColumn<QVector<int>>("opening"); // indexes of the presses that open the folder

    const QVector<int> tenQuick = QVector<int> { 2000 } + QVector<int>(9, 400);
    // Press 0 follows the pause and counts nothing; presses 1 to 10 are the ten quick ones, so the
    // folder opens at index 10.
    const QVector<int> elevenQuick = QVector<int> { 2000 } + QVector<int>(10, 400);
    QTest::newRow("ten quick presses after a pause do not open") << tenQuick << int(Qt::LeftButton) << QVector<int> {};
    QTest::newRow("the eleventh quick press opens") << elevenQuick << int(Qt::LeftButton) << QVector<int> { 10 };
    // Presses 11 to 19 are only nine quick ones after the opening.
    QTest::newRow("a press after the opening starts a new count")
        << elevenQuick + QVector<int>(9, 400) << int(Qt::LeftButton) << QVector<int> { 10 };
    // Presses 11 to 20 are ten quick ones again, so the second opening comes at index 20.
    QTest::newRow("ten more quick presses open again")
        << elevenQuick + QVector<int>(10, 400) << int(Qt::LeftButton) << QVector<int> { 10, 20 };
    QTest::newRow("presses 500 ms apart never open")
        << QVector<int> { 2000 } + QVector<int>(15, 500) << int(Qt::LeftButton) << QVector<int> {};
    // Five quick presses, one after 600 ms that wipes them, then nine more: 14 quick ones in all,
    // but never ten in a row.
    QTest::newRow("a slow press in the series starts it again")
        << QVector<int> { 2000 } + QVector<int>(5, 400) + QVector<int> { 600 } + QVector<int>(9, 400)
        << int(Qt::LeftButton) << QVector<int> {};
    QTest::newRow("right-button presses count too") << elevenQuick << int(Qt::RightButton) << QVector<int> { 10 };
}

void MainWindowGesturesTest::rapidPress()
{
    QFETCH(QVector<int>, gaps);
    // This local hides the base class's button() for the rest of the function.
    QFETCH(int, button);
    QFETCH(QVector<int>, opening);

    // Far away from the monotonic clock that earlier presses may have used.
    quint32 now = 0x40000000u;
    // The lambda reads now by reference, so adding to it in the loop moves the window's clock on.
    setRapidPressTickSource([&now] { return now; });
    // The press before the pause; whatever it counted is wiped by the pause.
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    // Forgets anything the press before the pause may have opened, so that only the row's presses
    // count.
    urlRecorder.clear();
    QVector<int> opened;
    for (int i = 0; i < gaps.size(); ++i) {
        now += static_cast<quint32>(gaps.at(i));
        // Comparing the count before and after each press pins an opening to its index, so an
        // opening at the wrong press fails as well.
        const int before = urlRecorder.urls().size();
        QTest::mousePress(window.get(), static_cast<Qt::MouseButton>(button), Qt::NoModifier, QPoint(40, 40));
        QTest::mouseRelease(window.get(), static_cast<Qt::MouseButton>(button), Qt::NoModifier, QPoint(40, 40));
        if (urlRecorder.urls().size() > before)
            opened << i;
    }
    QCOMPARE(opened, opening);
    // Every opening must lead to the data folder; in rows without an opening there is nothing to
    // check.
    for (const QUrl &url : urlRecorder.urls())
        QCOMPARE(url, QUrl::fromLocalFile(dataFolder()));
}

void MainWindowGesturesTest::dragging_data()
{
    QTest::addColumn<int>("pressButton");
    QTest::addColumn<bool>("release");
    QTest::addColumn<int>("moveButtons");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left press and move drags the window")
        << int(Qt::LeftButton) << false << int(Qt::LeftButton) << true;
    QTest::newRow("right press does not drag") << int(Qt::RightButton) << false << int(Qt::RightButton) << false;
    // The move still reports the left button as held, so only the release can have ended the drag.
    QTest::newRow("release ends the drag") << int(Qt::LeftButton) << true << int(Qt::LeftButton) << false;
    // The reverse case: the press started a drag and no release came, but the move reports no
    // button held.
    QTest::newRow("move without the left button held does not drag")
        << int(Qt::LeftButton) << false << int(Qt::NoButton) << false;
}

// The events are built by hand and sent directly, so the held buttons and the global positions are
// exactly those of the row and not those of the platform's pointer.
void MainWindowGesturesTest::dragging()
{
    QFETCH(int, pressButton);
    QFETCH(bool, release);
    QFETCH(int, moveButtons);
    QFETCH(bool, moves);

    // Presses far apart, so that the gesture stays out of the way.
    quint32 now = 0x20000000u;
    // Every reading is 5000 ms after the last, far beyond a quick gap, so the press count never
    // builds up.
    setRapidPressTickSource([&now] { return now += 5000; });
    window->move(100, 100);
    const QPoint start = window->pos();
    const QPoint local(30, 30);
    const QPoint global = start + local;
    const auto pressed = static_cast<Qt::MouseButton>(pressButton);

    QMouseEvent press(QEvent::MouseButtonPress, local, global, pressed, pressed, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &press);
    // The state is checked before any movement: only a left press may start a drag.
    QCOMPARE(MainWindowProbe::dragging(*window), pressButton == Qt::LeftButton);
    if (release) {
        QMouseEvent up(QEvent::MouseButtonRelease, local, global, pressed, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &up);
        QVERIFY(!MainWindowProbe::dragging(*window));
    }
    const QPoint delta(35, 50);
    // A move event names no button that caused it; the buttons held go into the next argument.
    QMouseEvent move(QEvent::MouseMove, local + delta, global + delta, Qt::NoButton,
        static_cast<Qt::MouseButtons>(moveButtons), Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    // The window moves as far as the pointer. From (100, 100) the pointer goes from (130, 130) to
    // (165, 180), so the window ends at (135, 150).
    QCOMPARE(window->pos(), moves ? start + delta : start);
}

// Together the rows fix the rules: a single click toggles the window, a double click and the
// menu's Open can only show it, and a request for the context menu leaves it alone.
void MainWindowGesturesTest::trayActivation_data()
{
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

void MainWindowGesturesTest::trayActivation()
{
    QFETCH(bool, visibleBefore);
    QFETCH(int, reason);
    QFETCH(bool, visibleAfter);

    // Rows that begin with a shown window rely on the base class having shown it.
    if (!visibleBefore)
        window->hide();
    if (reason < 0) {
        MainWindowProbe::openAction(*window)->trigger();
    } else {
        // Calls the slot directly, so no system tray is needed. The slot is looked up by name at
        // run time: after a rename the build still passes, but invokeMethod returns false and the
        // check fails.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "systemTrayIconActivated",
            Q_ARG(QSystemTrayIcon::ActivationReason, static_cast<QSystemTrayIcon::ActivationReason>(reason))));
        // The log line carries the reason as a number and ends in a space, which belongs to the
        // text compared.
        QVERIFY(LogCollector::install().contains(QStringLiteral("systemTrayIconActivated... %1 ").arg(reason)));
    }
    QCOMPARE(window->isVisible(), visibleAfter);
}

void MainWindowGesturesTest::quitting_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << QStringLiteral("button");
    QTest::newRow("tray menu Exit") << QStringLiteral("exit");
    QTest::newRow("close request without a system tray") << QStringLiteral("close");
}

// Each way of leaving must end the event loop with code 0 and announce the end once.
void MainWindowGesturesTest::quitting()
{
    QFETCH(QString, how);
    if (how == QLatin1String("close") && QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a system tray is present: a close request hides the window to it");

    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // Queued so that it runs inside exec(); a quit called before the loop has started would have
    // no effect.
    QTimer::singleShot(0, window.get(), [this, how] {
        if (how == QLatin1String("button"))
            button("btn_close")->click();
        else if (how == QLatin1String("exit"))
            MainWindowProbe::exitAction(*window)->trigger();
        else
            window->close();
    });
    QObject guard; // the fallback goes with it, so it cannot fire in a later test
    // If nothing quits, exec() returns 1 after ten seconds and the comparison below fails instead
    // of the test hanging.
    QTimer::singleShot(10000, &guard, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);
}

// Destroying the window must be enough to stop the worker, even in the middle of a connection; the
// dongle is plugged in first so that there is an open handle to give back.
void MainWindowGesturesTest::destructorStopsWorker()
{
    UpdateThread *worker = MainWindowProbe::worker(*window);
    plugDongle();
    QVERIFY(waitConnected());
    // Shows that the worker was still meant to run, so the change seen afterwards comes from
    // destroying the window.
    QVERIFY(worker->keepRunning());
    window.reset();
    QVERIFY(!worker->keepRunning());
    // The loop has closed the dongle on its way out.
    QVERIFY(sim::Bus::instance().waitForOpenHandles(0, 2000));
}

QTEST_MAIN(MainWindowGesturesTest)
#include "tst_mainwindow_gestures.moc"
