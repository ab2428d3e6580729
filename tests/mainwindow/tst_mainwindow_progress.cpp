// The main window's update card during a transfer: the progress mapping, its
// timer, the card built on first use, and the virtual progress.

#include "MainWindowTestCase.h"

#include "DongleUpdateDialog.h"
#include "LogCollector.h"

#include <QTest>

class MainWindowProgressTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void progressMapping_data();
    void progressMapping();
    void progressTimerStartsOnce();
    void updateCardBuiltOnFirstUse();
    void virtualProgress_data();
    void virtualProgress();
};

void MainWindowProgressTest::progressMapping_data()
{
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

void MainWindowProgressTest::progressMapping()
{
    QFETCH(qint64, total);
    QFETCH(qint64, sent);
    QFETCH(int, bar);
    QFETCH(bool, timerRuns);

    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, total), Q_ARG(qint64, sent)));
    QCOMPARE(progressBar()->value(), bar);
    QTimer *timer = MainWindowProbe::progressTimer(*window);
    QCOMPARE(timer->isActive(), timerRuns);
    if (timerRuns)
        QCOMPARE(timer->interval(), 1000);
}

void MainWindowProgressTest::progressTimerStartsOnce()
{
    QTimer *timer = MainWindowProbe::progressTimer(*window);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 1000)));
    QVERIFY(timer->isActive());
    QTRY_VERIFY(timer->remainingTime() <= 800);
    // A second report of a complete transfer leaves the running timer alone.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 1000)));
    QVERIFY(timer->isActive());
    QVERIFY(timer->remainingTime() <= 800);
}

void MainWindowProgressTest::updateCardBuiltOnFirstUse()
{
    // Start-up does not pay for a card most runs never show.
    QVERIFY(!MainWindowProbe::builtUpdateDialog(*window));
    // A disconnection and the creep's tick have no card to tell.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "statusChanged", Q_ARG(int, 1)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateProcessVirtual"));
    QVERIFY(!MainWindowProbe::builtUpdateDialog(*window));
    // The first progress builds it, with its retry and cancel wired.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 500)));
    DongleUpdateDialog *card = MainWindowProbe::builtUpdateDialog(*window);
    QVERIFY(card);
    QCOMPARE(progressBar()->value(), 350);
    emit card->retryUpdateFW();
    QTRY_VERIFY(LogCollector::install().contains(QStringLiteral("MainWindow::checkUpdateResult  state  4 ")));
    QCOMPARE(progressBar()->value(), 0);
}

void MainWindowProgressTest::virtualProgress_data()
{
    QTest::addColumn<bool>("cardVisible");
    QTest::newRow("card shown: the bar creeps on") << true;
    QTest::newRow("card hidden: the timer stops") << false;
}

void MainWindowProgressTest::virtualProgress()
{
    QFETCH(bool, cardVisible);

    auto *dialog = MainWindowProbe::updateDialog(*window);
    if (cardVisible)
        dialog->show();
    QTimer *timer = MainWindowProbe::progressTimer(*window);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateDongleProcess", Q_ARG(qint64, 1000), Q_ARG(qint64, 1000)));
    if (cardVisible) {
        QTRY_COMPARE_WITH_TIMEOUT(progressBar()->value(), 705, 3000);
        QVERIFY(timer->isActive());
        // A result stops the creep.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "statusChanged", Q_ARG(int, 3)));
        QVERIFY(!timer->isActive());
        dialog->hide();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 3000);
        QCOMPARE(progressBar()->value(), 700);
    }
}

QTEST_MAIN(MainWindowProgressTest)
#include "tst_mainwindow_progress.moc"
