// The main window's connection and upgrade statuses: the connection labels,
// the upgrade's results and preconditions, and the note for a dongle that
// cannot be opened.

#include "MainWindowTestCase.h"

#include "LogCollector.h"
#include "Staging.h"
#include "TipWatcher.h"
#include "UpdateThread.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>

namespace {
// Must equal the source text in the window, which is also what the Chinese translation is looked
// up by.
const QString refusalNote
    = QStringLiteral("A dongle is connected but cannot be opened (permission denied). Install the "
                     "udev rule (or reinstall the package), then unplug and replug the dongle.");
} // namespace

// Checks the window's statuses from two sides: real ones, from a simulated dongle that is plugged,
// pulled or refuses to open, and upgrade results passed straight to the window's slot. The worker
// runs beside the window, so its effects are awaited with QTRY checks, and the log messages show
// what was handed on to it.
class MainWindowStatusTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void connectionDisplay_data();
    void connectionDisplay();
    void upgradeStatuses_data();
    void upgradeStatuses();
    void upgradePreconditions_data();
    void upgradePreconditions();

    void openRefusalNote_data();
    void openRefusalNote();
};

// The dongle reports in small letters and the labels show capitals. An empty value drops its whole
// part of the text, separator included.
void MainWindowStatusTest::connectionDisplay_data()
{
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

// Plugs in a dongle, pulls it out again if the row says so, and compares both labels at the end.
void MainWindowStatusTest::connectionDisplay()
{
    QFETCH(QByteArray, mcu);
    QFETCH(QByteArray, serial);
    QFETCH(bool, pullOut);
    QFETCH(QString, bottom);
    QFETCH(QString, hardInfo);

    auto dongle = plugDongle(mcu, serial);
    QVERIFY(waitConnected());
    if (pullOut) {
        // Shows that the label was filled before, so that finding it empty later proves it was
        // cleared.
        QVERIFY(!label("label_hard_info")->text().isEmpty());
        sim::Bus::instance().unplug(dongle);
        QTRY_COMPARE_WITH_TIMEOUT(label("label_bottom_msg")->text(), bottom, connectWaitMs);
        // The hidden update card is not told; the worker still hears of it.
        QVERIFY(!MainWindowProbe::updateDialog(*window)->isVisible());
        QCOMPARE(currentPage(), QStringLiteral("page_updating"));
        // Awaited, because the worker takes up the state in its own time after the label has
        // changed.
        QTRY_VERIFY(LogCollector::install().contains(QStringLiteral("UpdateThread::updateOTAState  state  5 ")));
    }
    QCOMPARE(label("label_bottom_msg")->text(), bottom);
    QCOMPARE(label("label_hard_info")->text(), hardInfo);
    QVERIFY(!MainWindowProbe::tipDialog(*window));
}

// The window's status and the worker's state are numbered differently: status 3 is handed on as
// state 2, and status 4 as state 1.
void MainWindowStatusTest::upgradeStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("page"); // empty: unchanged
    QTest::addColumn<QString>("valueLabel"); // empty: unchanged
    QTest::addColumn<QString>("failureText"); // empty: unchanged
    QTest::addColumn<int>("forwarded"); // update state handed to the worker, -1 none

    // No upgrade has run here, so the code shown is 0, with the text that belongs to it.
    QTest::newRow("upgrade failed shows the failure page with the worker's code")
        << 3 << QStringLiteral("page_failure") << QString() << QStringLiteral("(Error code:0,Failed to read file)")
        << 2;
    QTest::newRow("upgrade succeeded fills the bar")
        << 4 << QStringLiteral("page_updating") << QStringLiteral("100%") << QString() << 1;
    QTest::newRow("status 0 is ignored") << 0 << QString() << QString() << QString() << -1;
    QTest::newRow("status 8 is ignored") << 8 << QString() << QString() << QString() << -1;
}

// Calls the slot directly and compares what is on show before and after. An empty column stands
// for "as before", which catches a change that a status should not make.
void MainWindowStatusTest::upgradeStatuses()
{
    QFETCH(int, status);
    QFETCH(QString, page);
    QFETCH(QString, valueLabel);
    QFETCH(QString, failureText);
    QFETCH(int, forwarded);

    const QString pageBefore = currentPage();
    const QString valueBefore = dialogLabel("label_value");
    const QString failureBefore = dialogLabel("label_failure_code");
    const QString bottomBefore = label("label_bottom_msg")->text();

    // Called by name through the meta-object, which also reaches a slot that is not public. In the
    // same thread it has finished when the call returns, so the window can be compared at once.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "statusChanged", Q_ARG(int, status)));

    QCOMPARE(currentPage(), page.isEmpty() ? pageBefore : page);
    QCOMPARE(dialogLabel("label_value"), valueLabel.isEmpty() ? valueBefore : valueLabel);
    QCOMPARE(dialogLabel("label_failure_code"), failureText.isEmpty() ? failureBefore : failureText);
    // An upgrade's result says nothing about the connection, so the connection text must stay as
    // it was.
    QCOMPARE(label("label_bottom_msg")->text(), bottomBefore);
    QVERIFY(!MainWindowProbe::tipDialog(*window));
    const QStringList handled = windowMessages(QStringLiteral("MainWindow::checkUpdateResult"));
    if (forwarded < 0) {
        QVERIFY2(handled.isEmpty(), qPrintable(handled.join(QLatin1Char('|'))));
    } else {
        // The whole list is compared, so handling the status twice would fail as well.
        QCOMPARE(handled, QStringList { QStringLiteral("MainWindow::checkUpdateResult  state  %1 ").arg(forwarded) });
        QTRY_VERIFY(LogCollector::install().contains(
            QStringLiteral("UpdateThread::updateOTAState  state  %1 ").arg(forwarded)));
    }
}

// The first row lacks both file and dongle and expects the file's tip, which fixes the order of
// the checks: file first, then connection.
void MainWindowStatusTest::upgradePreconditions_data()
{
    QTest::addColumn<bool>("choose");
    QTest::addColumn<bool>("plug");
    QTest::addColumn<bool>("deleteFile");
    QTest::addColumn<bool>("blockUpdateFolder");
    QTest::addColumn<QString>("tip"); // empty: no tip, the upgrade starts

    // The text ends in the full-width "！", not the ASCII "!", and the comparison tells them apart.
    QTest::newRow("no file chosen and no dongle")
        << false << false << false << false << QStringLiteral("Can't upgrade without firmware file！");
    QTest::newRow("no file chosen with the dongle connected")
        << false << true << false << false << QStringLiteral("Can't upgrade without firmware file！");
    QTest::newRow("file chosen but no dongle") << true << false << false << false << unplugTip;
    QTest::newRow("file deleted after it was chosen")
        << true << true << true << false << QStringLiteral("Firmware file does not exist!");
    // The tip names the full path, built from the same dataFolder() that the test blocks.
    QTest::newRow("a file where the update folder belongs")
        << true << true << false << true
        << QStringLiteral("The folder %1/update cannot be used: it is not a folder.").arg(dataFolder());
    QTest::newRow("everything in place starts the upgrade") << true << true << false << false << QString();
}

// Sets up the row's obstacles, presses the update button once and expects either the update card
// or a single tip, not both.
void MainWindowStatusTest::upgradePreconditions()
{
    QFETCH(bool, choose);
    QFETCH(bool, plug);
    QFETCH(bool, deleteFile);
    QFETCH(bool, blockUpdateFolder);
    QFETCH(QString, tip);

    const QString package = makePackage(QStringLiteral("packages/fw.7z"));
    QVERIFY(!package.isEmpty());
    const QString updatePath = dataFolder() + QStringLiteral("/update");
    // An earlier row may have left a folder or a plain file under this name. This call removes the
    // first kind and the next one the second, so between them the path is free.
    QDir(updatePath).removeRecursively();
    QFile::remove(updatePath);
    if (blockUpdateFolder) {
        // A plain file where the update folder belongs: nothing can be staged.
        QFile blocker(updatePath);
        // Opening for writing creates the empty file; it is closed when blocker goes out of scope.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    if (choose)
        choosePackage(package);
    if (plug) {
        plugDongle();
        QVERIFY(waitConnected());
    }
    // Deleted after it was chosen and the dongle connected, so that its absence is the one thing
    // wrong when the button is pressed.
    if (deleteFile)
        QVERIFY(QFile::remove(package));

    TipWatcher watcher;
    button("btn_update")->click();
    // Staging runs off the GUI thread; its outcome follows.
    QTRY_VERIFY(!MainWindowProbe::staging(*window));
    auto *dialog = MainWindowProbe::updateDialog(*window);
    if (tip.isEmpty()) {
        QVERIFY(watcher.seen.isEmpty());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        // The package was chosen as fw.7z but is staged under this fixed name.
        QVERIFY(QFile::exists(updateFolder() + QStringLiteral("rk1126_update.7z")));
        QVERIFY(LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  0 ")));
        // Centred over the window, 20 pixels below its middle.
        const QRect w = window->geometry();
        QCOMPARE(dialog->pos(),
            QPoint(w.x() + (w.width() - dialog->width()) / 2, w.y() + (w.height() - dialog->height()) / 2 + 20));
        // The card is modal and would otherwise stay open beyond this row.
        dialog->hide();
    } else {
        // Awaited, because a failure found while staging is reported after the click has returned.
        QTRY_COMPARE(watcher.texts(), QStringList { tip });
        QVERIFY(watcher.seen.first().okShown);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  0 ")));
    }
    // Removes the blocking file; if the path is a folder, this call leaves it alone.
    QFile::remove(updatePath);
}

void MainWindowStatusTest::openRefusalNote_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("openError");
    QTest::addColumn<QString>("note");
    QTest::newRow("no permission, English") << QStringLiteral("en") << EACCES << refusalNote;
    QTest::newRow("no permission, Chinese") << QStringLiteral("zh") << EACCES
                                            << QStringLiteral("已连接传屏器，但无法打开（权限不足）。请安装 udev "
                                                              "规则（或重新安装软件包），然后拔下并重新插入传屏器。");
    // qt_error_string() gives this system's own wording for the error, so the row does not depend
    // on how it is phrased here.
    QTest::newRow("busy, English") << QStringLiteral("en") << EBUSY
                                   << QStringLiteral("A dongle is connected but cannot be opened (%1). Unplug and "
                                                     "replug the dongle; if that does not help, see the log.")
                                          .arg(qt_error_string(EBUSY));
}

// Follows one dongle through refusal, replugging while still refused, and a successful opening.
// The visible note and the number of logged refusals are checked side by side.
void MainWindowStatusTest::openRefusalNote()
{
    QFETCH(QString, language);
    QFETCH(int, openError);
    QFETCH(QString, note);

    QTranslator chinese;
    if (language == QLatin1String("zh")) {
        QVERIFY(chinese.load(QStringLiteral(":/lang/zh.qm")));
        // Installed before the dongle is plugged, because the note is translated when it is set.
        QCoreApplication::installTranslator(&chinese);
    }
    QLabel *line = label("label_status_note");
    QVERIFY(line);
    QVERIFY(!line->isVisible());
    // The serial name appears in quotes and the trailing space belongs to the message, as the log
    // writes it.
    const QString logged
        = QStringLiteral("UpdateThread::noteOpenFailures  dongle cannot be opened  \"sim-1\"  errno  %1 ")
              .arg(openError);
    // Counts afresh from the whole log at each call and compares beginnings, so text after the
    // error number does not matter.
    const auto timesLogged = [&logged] {
        int count = 0;
        for (const QString &message : LogCollector::install().messages())
            count += message.startsWith(logged) ? 1 : 0;
        return count;
    };

    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setOpenError(openError);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), connectWaitMs);
    // The note is compared after this, so the Chinese row also shows that it keeps its wording
    // once the translator is gone.
    QCoreApplication::removeTranslator(&chinese);
    QCOMPARE(line->text(), note);
    QCOMPARE(line->textFormat(), Qt::PlainText);
    // The status text stays; the note is a line of its own under it.
    QCOMPARE(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"));
    QVERIFY(line->geometry().top() >= label("label_bottom_msg")->geometry().bottom());

    // Said once per plug, however many passes find it refused.
    const int enumerations = sim::Bus::instance().enumerateCount();
    // Five more enumerations give the worker time to meet the refusing dongle again; the count
    // must still be 1 afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(sim::Bus::instance().enumerateCount() >= enumerations + 5, connectWaitMs);
    QCOMPARE(timesLogged(), 1);

    sim::Bus::instance().unplug(dongle);
    QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible(), connectWaitMs);
    // The same dongle with the same error: unplugging ends the first refusal, so this one is shown
    // and logged anew, which brings the count to 2.
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), connectWaitMs);
    QCOMPARE(timesLogged(), 2);

    // Once the rule is in place and the dongle is plugged again, it opens.
    sim::Bus::instance().unplug(dongle);
    // Cleared while the dongle is out, so that the next plug finds it willing from the start.
    dongle->setOpenError(0);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QVERIFY(waitConnected());
    QVERIFY(!line->isVisible());
}

QTEST_MAIN(MainWindowStatusTest)
#include "tst_mainwindow_status.moc"
