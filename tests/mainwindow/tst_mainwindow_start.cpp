// The window started with a dongle already plugged in: what its worker finds
// on its very first pass reaches the window, however soon it comes.

#include "MainWindowTestCase.h"

#include <QtTest>

#include <cerrno>

namespace {

// Enough starts that a hint lost on a share of them cannot pass unseen.
constexpr int Starts = 20;

const QString refusalNote
    = QStringLiteral("A dongle is connected but cannot be opened (permission denied). Install the "
                     "udev rule (or reinstall the package), then unplug and replug the dongle.");

} // namespace

class MainWindowStartTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void refusalWithTheDonglePresentAtStart();
};

// The refusal is sent once per plug, on the worker's first pass: a window
// that connected the signal only after starting its worker missed it on about
// half the starts, and said nothing for as long as the dongle stayed.
void MainWindowStartTest::refusalWithTheDonglePresentAtStart()
{
    window.reset();
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setOpenError(EACCES);
    for (int start = 0; start < Starts; ++start) {
        window = std::make_unique<MainWindow>();
        window->show();
        QLabel *note = window->findChild<QLabel *>(QStringLiteral("label_status_note"));
        QVERIFY(note);
        QTRY_VERIFY2_WITH_TIMEOUT(
            note->isVisible(), qPrintable(QStringLiteral("start %1").arg(start + 1)), connectWaitMs);
        QCOMPARE(note->text(), refusalNote);
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_bottom_msg"))->text(), QStringLiteral("Disconnect"));
        window.reset();
    }
}

QTEST_MAIN(MainWindowStartTest)
#include "tst_mainwindow_start.moc"
