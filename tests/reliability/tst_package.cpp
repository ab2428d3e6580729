// A firmware package that goes away or shrinks between the user's choice and
// the transfer: the window refuses or the transfer fails; the user is never
// told that an upgrade succeeded with a package the dongle did not get whole.

#include "FileDialogSeam.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "Protocol.h"
#include "TipWatcher.h"
#include "WorkerRig.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

// Runs the worker and the main window against a simulated dongle and spoils the firmware package
// at three points: after staging, in mid-transfer, and between choosing it and pressing update.
// The first two drive the worker directly and read its statuses, its error code and the commands
// the dongle recorded. The third goes through the window's buttons and reads the tip shown. Tests
// wait for the connection before they start, so that its own traffic is not taken for a result.
// Each test builds its own home folder and dongle.
class PackageTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void changedBeforeTheTransfer_data();
    void changedBeforeTheTransfer();
    void truncatedDuringTheTransfer();
    void windowRefuses_data();
    void windowRefuses();
};

// Qt Test calls this once, after the last test function, not after each row.
void PackageTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

void PackageTest::changedBeforeTheTransfer_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<bool>("packageSent");
    QTest::newRow("staged package deleted") << "delete package" << RESULT_OPEN_FILE_FAILED << false;
    // The package is expected to start going out before the missing description is noticed, hence
    // true here beside an open failure.
    QTest::newRow("staged description deleted") << "delete description" << RESULT_OPEN_FILE_FAILED << true;
    // In this row and the next the file still opens, so a reply code is expected instead of an
    // open failure. The cast matches the int column, whose type Qt Test checks.
    QTest::newRow("staged package cut to half") << "truncate package" << int(REPLY_RESULT_ERROR) << true;
    QTest::newRow("staged package emptied") << "empty package" << int(REPLY_RESULT_ERROR) << true;
    QTest::newRow("staged package replaced by a folder") << "folder package" << RESULT_OPEN_FILE_FAILED << false;
}

// The package is staged intact and changed only once the worker is connected, so the change falls
// between staging and the transfer request.
void PackageTest::changedBeforeTheTransfer()
{
    QFETCH(QString, change);
    QFETCH(int, errorCode);
    QFETCH(bool, packageSent);

    rig::Home home;
    QVERIFY(home.valid);
    const QByteArray package = rig::packageBytes(20 * 976 + 3);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), package));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    if (change == QLatin1String("delete package")) {
        QVERIFY(QFile::remove(rig::stagedPackage()));
    } else if (change == QLatin1String("delete description")) {
        QVERIFY(QFile::remove(rig::stagedDescription()));
    } else if (change == QLatin1String("truncate package")) {
        // Integer division: 19523 bytes become 9761.
        QVERIFY(QFile::resize(rig::stagedPackage(), package.size() / 2));
    } else if (change == QLatin1String("empty package")) {
        QVERIFY(QFile::resize(rig::stagedPackage(), 0));
    } else {
        // The file has to go first, since mkdir fails while its name is taken.
        QVERIFY(QFile::remove(rig::stagedPackage()));
        QVERIFY(QDir().mkdir(rig::stagedPackage()));
    }
    // Drops what was recorded during the connection, so the command checks below see only what
    // follows the update request.
    dongle->clearRecords();
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    QTRY_COMPARE(worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL }));
    QCOMPARE(worker->getErrorCode(), errorCode);
    QCOMPARE(dongle->upgradesAccepted(), 0);
    // Compares both ways: a row with false also fails if the package was begun.
    QCOMPARE(dongle->commands().contains(COMMAND_WRITE_FILE_BEGIN), packageSent);
    // The reply-error rows are left out here; for them the test relies on no upgrade having been
    // accepted.
    if (errorCode == RESULT_OPEN_FILE_FAILED)
        QVERIFY(!dongle->commands().contains(COMMAND_UPGRADE));
}

void PackageTest::truncatedDuringTheTransfer()
{
    rig::Home home;
    QVERIFY(home.valid);
    const QByteArray package = rig::packageBytes(400 * 976);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), package));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    // Slow enough that the cut lands while the chunks are still going out.
    dongle->setLatencyUs(5000);
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    // The data commands show that the transfer is under way before the file is cut.
    QVERIFY(dongle->waitForCommand(COMMAND_WRITE_FILE_DATA, 5, 10000));
    // Leaves 48800 of 390400 bytes, so the end of the file comes long before the size staged.
    QVERIFY(QFile::resize(rig::stagedPackage(), 50 * 976));
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL }), 15000);
    // A package that changes while it is sent is not announced as complete:
    // neither its end command nor the upgrade request goes out.
    QCOMPARE(worker->getErrorCode(), RESULT_OPEN_FILE_FAILED);
    QVERIFY(!dongle->commands().contains(COMMAND_WRITE_FILE_END));
    QVERIFY(!dongle->commands().contains(COMMAND_UPGRADE));
    QCOMPARE(dongle->upgradesAccepted(), 0);
    QVERIFY(dongle->receivedFile(rig::packageTarget).size < package.size());
}

void PackageTest::windowRefuses_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("tip");
    // Expected tips are looked up in the window's translation context, so they follow any
    // translation installed.
    QTest::newRow("chosen package deleted before the start")
        << "delete" << QCoreApplication::translate("MainWindow", "file is not exist");
    QTest::newRow("chosen package replaced by a folder")
        << "folder" << QCoreApplication::translate("MainWindow", "The chosen package is not a regular file.");
    QTest::newRow("disk full while the package is staged")
        << "full" << QCoreApplication::translate("MainWindow", "Failed to prepare the firmware file!");
    // A FIFO would block the open and a link to /dev/zero would never end.
    QTest::newRow("chosen package is a FIFO")
        << "fifo" << QCoreApplication::translate("MainWindow", "The chosen package is not a regular file.");
    QTest::newRow("chosen package links to /dev/zero")
        << "zero" << QCoreApplication::translate("MainWindow", "The chosen package is not a regular file.");
    // This file and the empty one are regular files, so the refusal expected concerns their
    // content, not their type.
    QTest::newRow("chosen package is a text file")
        << "text" << QCoreApplication::translate("MainWindow", "The file is not a firmware package (.7z).");
    QTest::newRow("chosen package is empty")
        << "empty" << QCoreApplication::translate("MainWindow", "The file is not a firmware package (.7z).");
}

// The package is valid when chosen and is spoiled only afterwards, so the refusal has to come from
// the update click.
void PackageTest::windowRefuses()
{
    QFETCH(QString, change);
    QFETCH(QString, tip);

    rig::Home home;
    QVERIFY(home.valid);
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    auto window = std::make_unique<MainWindow>();
    window->show();
    UpdateThread *worker = MainWindowProbe::worker(*window);
    QTRY_VERIFY(worker->isConnected());
    // The connection's own status is queued to the window: let it arrive
    // before listening for statuses the refused package must not cause.
    const auto *status = window->findChild<QLabel *>(QStringLiteral("label_bottom_msg"));
    QTRY_VERIFY(status->text() != QCoreApplication::translate("MainWindow", "DisConnect Device"));
    QList<int> statuses;
    // With this object as context, statuses emitted on another thread are queued to the test's
    // thread, so the list needs no lock but fills only while events are processed.
    connect(worker, &UpdateThread::statusChanged, this, [&statuses](int s) { statuses << s; });

    const QString chosen = home.filePath(QStringLiteral("firmware.7z"));
    QVERIFY(rig::writeFile(chosen, rig::packageBytes(300000)));
    // Answers the file dialog with the prepared path; the hook is cleared right after the click.
    setOpenFileNameFunction([chosen](QWidget *, const QString &, const QString &, const QString &) { return chosen; });
    window->findChild<QPushButton *>(QStringLiteral("btn_get_file"))->click();
    setOpenFileNameFunction({});

    // Read for every row, because the limit is set back below whichever change was made.
    rlimit saved {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(chosen));
    } else if (change == QLatin1String("folder")) {
        QVERIFY(QFile::remove(chosen));
        QVERIFY(QDir().mkdir(chosen));
    } else if (change == QLatin1String("fifo")) {
        QVERIFY(QFile::remove(chosen));
        QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
    } else if (change == QLatin1String("zero")) {
        QVERIFY(QFile::remove(chosen));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), chosen));
    } else if (change == QLatin1String("text")) {
        QVERIFY(rig::writeFile(chosen, "plain text, not an archive\n"));
    } else if (change == QLatin1String("empty")) {
        QVERIFY(rig::writeFile(chosen, QByteArray()));
    } else {
        // By default this signal ends the process when a write passes the limit; ignored, the
        // write fails with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // Copying the saved limits keeps the hard limit, so the soft one can be raised again
        // without privileges. At 65536 bytes a copy of the 300000-byte package cannot be
        // completed.
        rlimit full = saved;
        full.rlim_cur = 65536;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &full) == 0);
    }
    // Created before the click so that a tip shown at once is not missed.
    TipWatcher watcher;
    window->findChild<QPushButton *>(QStringLiteral("btn_update"))->click();
    // Staging runs on a pool thread; the limit holds until it is done.
    QTRY_VERIFY(!MainWindowProbe::staging(*window));
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &saved) == 0);

    // The whole list is compared, so a second tip would fail the row too.
    QTRY_COMPARE(watcher.texts(), QStringList { tip });
    QVERIFY(!MainWindowProbe::updateDialog(*window)->isVisible());
    // Nothing was asked of the dongle: give the loop a few passes to be sure.
    const int opens = sim::Bus::instance().openCount();
    // The open count stands for loop passes: from 7, say, it waits for 10. Waiting also processes
    // events, so a queued status would reach the list before it is checked.
    QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 3);
    QVERIFY(!dongle->commands().contains(COMMAND_WRITE_FILE_BEGIN));
    QVERIFY(statuses.isEmpty());
    // Locals are destroyed in reverse order, so the status list would go before the window;
    // closing the window here keeps the list alive for the lambda.
    window.reset();
}

// The window test needs widgets, so this main creates a full application object, not a GUI-less
// one.
QTEST_MAIN(PackageTest)
#include "tst_package.moc"
