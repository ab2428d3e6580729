// The update card: its pages, the progress arithmetic, the creep, the
// failure texts, the timed success and the two buttons.

#include "DongleUpdateDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

namespace {

// One dialog with direct access to the children the tests read or click. The dialog owns them, so
// the pointers last as long as the Card. It must stay the first member: members are initialised in
// declaration order and the lookups below search it. findChild returns null when no child has that
// name and type, so renaming a widget in the form means changing the name here too.
struct Card
{
    DongleUpdateDialog dialog;
    QStackedWidget *stack = dialog.findChild<QStackedWidget *>("stackedWidget");
    QProgressBar *bar = dialog.findChild<QProgressBar *>("progressBar");
    QLabel *value = dialog.findChild<QLabel *>("label_value");
    QLabel *failureCode = dialog.findChild<QLabel *>("label_failure_code");
    QPushButton *retry = dialog.findChild<QPushButton *>("btn_retry");
    QPushButton *cancel = dialog.findChild<QPushButton *>("btn_cancel");

    // Pages are compared by object name, so reordering them in the stack does not disturb the
    // tests.
    QString page() const { return stack->currentWidget()->objectName(); }
};

using Steps = QVector<QPair<qlonglong, qlonglong>>;

} // namespace

// Each test function builds its own Card, so no page, bar value or timer carries over. QTest calls
// a function once for each row that its _data partner adds.
class DongleUpdateDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void startsOnTheProgressPage();
    void progress_data();
    void progress();
    void creepStopsShortOfFull();
    void noCreepOffTheProgressPage_data();
    void noCreepOffTheProgressPage();
    void failureTexts_data();
    void failureTexts();
    void successShowsItsPageThenCloses();
    void dongleLoss_data();
    void dongleLoss();
    void resetReenablesRetryAndForgetsSuccess();
    void retryKeepsTheCardOpen();
    void cancelClosesBeforeItSignals();
    void enterKey_data();
    void enterKey();
    void focusIsVisible();
};

void DongleUpdateDialogTest::startsOnTheProgressPage()
{
    Card card;
    QCOMPARE(card.page(), QString("page_updating"));
    QVERIFY(card.dialog.testAttribute(Qt::WA_TranslucentBackground));
    const Qt::WindowFlags flags = card.dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The window type shares its bits with other types, so it is masked out and compared whole
    // instead of being tested as a single flag.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
}

void DongleUpdateDialogTest::progress_data()
{
    // Each row: earlier (read, total) calls after a reset, then the call
    // under test and the bar and label it leaves.
    QTest::addColumn<Steps>("before");
    // 64-bit columns, since the gigabyte row's 3000000000 does not fit a 32-bit int.
    QTest::addColumn<qlonglong>("read");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("label");
    // The bar counts thousandths, read * 1000 / total, and the label is that figure / 10 in
    // integer division: 19 of 1000 gives bar 19 and "1%". With 1500 of 1000 the figure is 1500;
    // QProgressBar ignores a value above its maximum of 1000, so the bar stays at 300 while the
    // label reads "150%". A total of zero or less changes neither bar nor label, so both keep what
    // the earlier call left.
    QTest::newRow("nothing sent yet") << Steps {} << 0LL << 5000LL << 0 << "0%";
    QTest::newRow("everything sent") << Steps {} << 5000LL << 5000LL << 1000 << "100%";
    QTest::newRow("seven per mille shows as 0%") << Steps {} << 7LL << 1000LL << 7 << "0%";
    QTest::newRow("just under a percent step") << Steps {} << 19LL << 1000LL << 19 << "1%";
    QTest::newRow("read beyond total keeps the bar, label overshoots")
        << Steps { { 300, 1000 } } << 1500LL << 1000LL << 300 << "150%";
    QTest::newRow("gigabyte totals do not overflow") << Steps {} << 3000000000LL << 6000000000LL << 500 << "50%";
    QTest::newRow("total of zero leaves the bar") << Steps { { 300, 1000 } } << 5LL << 0LL << 300 << "30%";
    QTest::newRow("negative total leaves the bar") << Steps { { 420, 1000 } } << 5LL << -1LL << 420 << "42%";
}

void DongleUpdateDialogTest::progress()
{
    QFETCH(Steps, before);
    QFETCH(qlonglong, read);
    QFETCH(qlonglong, total);
    QFETCH(int, bar);
    QFETCH(QString, label);
    Card card;
    // The form itself leaves the bar at 250, so the reset gives every row the same start at 0.
    card.dialog.reset();
    for (const auto &step : before)
        card.dialog.updateProgress(step.first, step.second);
    card.dialog.updateFail(2); // the call must bring the progress page back
    card.dialog.updateProgress(read, total);
    QCOMPARE(card.page(), QString("page_updating"));
    QCOMPARE(card.bar->value(), bar);
    QCOMPARE(card.value->text(), label);
}

// From 700 the creep goes up by 5 per call and stops at 995, which makes (995 - 700) / 5 = 59
// steps. One more would reach 1000 and show a full bar before the update has succeeded. The label
// divides as for real progress: 995 / 10 gives "99%".
void DongleUpdateDialogTest::creepStopsShortOfFull()
{
    Card card;
    card.dialog.reset();
    card.dialog.updateProgress(700, 1000);
    int steps = 0;
    // The limit of 100 calls ends the loop even if the creep never stalls; the step count below
    // would then fail.
    for (int i = 0; i < 100; ++i) {
        const int before = card.bar->value();
        card.dialog.updateProgressVirtual();
        if (card.bar->value() == before)
            break;
        QCOMPARE(card.bar->value(), before + 5);
        ++steps;
    }
    QCOMPARE(steps, 59);
    QCOMPARE(card.bar->value(), 995);
    QCOMPARE(card.value->text(), QString("99%"));
    // One more call after the stall checks that the creep stays stopped.
    card.dialog.updateProgressVirtual();
    QCOMPARE(card.bar->value(), 995);
}

void DongleUpdateDialogTest::noCreepOffTheProgressPage_data()
{
    QTest::addColumn<bool>("success");
    QTest::newRow("on the success page") << true;
    QTest::newRow("on the failure page") << false;
}

void DongleUpdateDialogTest::noCreepOffTheProgressPage()
{
    QFETCH(bool, success);
    Card card;
    card.dialog.reset();
    if (success) {
        card.dialog.updateProgress(700, 1000);
        card.dialog.updateSuccess();
        // The macro keeps the event loop running while it polls, which lets the dialog's timer
        // bring up the page. The 3000 ms is an upper limit, not a delay.
        QTRY_COMPARE_WITH_TIMEOUT(card.page(), QString("page_success"), 3000);
        card.bar->setValue(700); // so that a creep would show
    } else {
        card.dialog.updateProgress(700, 1000);
        card.dialog.updateFail(1);
    }
    // The label is compared with its own earlier text because the two routes leave different ones:
    // updateSuccess has already put it at "100%".
    const QString label = card.value->text();
    card.dialog.updateProgressVirtual();
    QCOMPARE(card.bar->value(), 700);
    QCOMPARE(card.value->text(), label);
}

void DongleUpdateDialogTest::failureTexts_data()
{
    // No catalogue is installed here: the source texts show.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The rows sit on both sides of the change in wording: 1 and 5 give the write text, while
    // their outer neighbours 0 and 6, and the negative -1, give the read text. The code itself
    // appears in the message unchanged.
    QTest::newRow("code 1 is a write error") << 1 << "error code:1,write data error";
    QTest::newRow("code 5 is a write error") << 5 << "error code:5,write data error";
    QTest::newRow("code 0 is a read error") << 0 << "error code:0,read data error";
    QTest::newRow("code 6 is a read error") << 6 << "error code:6,read data error";
    QTest::newRow("code -1 is a read error") << -1 << "error code:-1,read data error";
}

void DongleUpdateDialogTest::failureTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    Card card;
    // Disabled beforehand so that an updateFail that switched the button on would be noticed.
    card.retry->setEnabled(false); // the failure page leaves the buttons alone
    card.dialog.updateFail(code);
    QCOMPARE(card.page(), QString("page_failure"));
    QCOMPARE(card.failureCode->text(), text);
    QVERIFY(!card.retry->isEnabled());
    QVERIFY(card.cancel->isEnabled());
}

// Success comes in three stages. updateSuccess fills the bar and label at once but stays on the
// progress page, a timer then brings up the success page, and later the dialog accepts itself and
// closes.
void DongleUpdateDialogTest::successShowsItsPageThenCloses()
{
    Card card;
    card.dialog.reset();
    card.dialog.updateProgress(350, 1000);
    card.dialog.show();
    QSignalSpy accepted(&card.dialog, &QDialog::accepted);
    card.dialog.updateSuccess();
    // These three checks run before control returns to the event loop, so no timer can have
    // changed the page yet.
    QCOMPARE(card.bar->value(), 1000);
    QCOMPARE(card.value->text(), QString("100%"));
    QCOMPARE(card.page(), QString("page_updating"));

    QTRY_COMPARE_WITH_TIMEOUT(card.page(), QString("page_success"), 3000);
    QVERIFY(card.dialog.isVisible());
    // The page change must not already have closed the dialog; the user gets time to read it.
    QCOMPARE(accepted.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 8000);
    QVERIFY(!card.dialog.isVisible());
    QCOMPARE(card.dialog.result(), int(QDialog::Accepted));
}

void DongleUpdateDialogTest::dongleLoss_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("waitForSuccessPage");
    QTest::addColumn<bool>("closes");
    QTest::newRow("during the transfer") << false << false << false;
    // The dongle may restart before the success page is up: still a success.
    QTest::newRow("within the second after success") << true << false << true;
    QTest::newRow("after the success page came up") << true << true << true;
}

// Losing the dongle means failure unless updateSuccess came first. After it, the loss counts as
// the expected restart and closes the card as accepted, whether or not the success page is showing
// yet.
void DongleUpdateDialogTest::dongleLoss()
{
    QFETCH(bool, success);
    QFETCH(bool, waitForSuccessPage);
    QFETCH(bool, closes);
    Card card;
    card.dialog.reset();
    card.dialog.show();
    QSignalSpy accepted(&card.dialog, &QDialog::accepted);
    if (success)
        card.dialog.updateSuccess();
    if (waitForSuccessPage)
        QTRY_COMPARE_WITH_TIMEOUT(card.page(), QString("page_success"), 3000);
    card.dialog.dongleDismiss();
    if (closes) {
        // Checked with no wait after dongleDismiss, so the close has to happen inside that call
        // and not through the later timer.
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!card.dialog.isVisible());
        return;
    }
    QCOMPARE(accepted.count(), 0);
    QVERIFY(card.dialog.isVisible());
    QCOMPARE(card.page(), QString("page_failure"));
    QCOMPARE(card.failureCode->text(), QString("dongle dismiss !"));
    // Unlike updateFail, which leaves the buttons as they are, a lost dongle switches Retry off
    // and leaves Cancel as the way out.
    QVERIFY(!card.retry->isEnabled());
    QVERIFY(card.cancel->isEnabled());
}

void DongleUpdateDialogTest::resetReenablesRetryAndForgetsSuccess()
{
    Card card;
    card.dialog.show();
    card.dialog.updateSuccess();
    QTRY_COMPARE_WITH_TIMEOUT(card.page(), QString("page_success"), 3000);
    card.dialog.reset();
    QCOMPARE(card.page(), QString("page_updating"));
    QCOMPARE(card.bar->value(), 0);
    QCOMPARE(card.value->text(), QString("0%"));

    // A loss after the reset is a failure again, not the restart.
    card.dialog.dongleDismiss();
    QVERIFY(card.dialog.isVisible());
    QVERIFY(!card.retry->isEnabled());
    // The loss above has just disabled Retry, so this second reset is the one that shows it being
    // enabled again.
    card.dialog.reset();
    QVERIFY(card.retry->isEnabled());
}

// Retry only emits its signal. The card stays open on the failure page, and whoever handles the
// signal has to move it on, for example with reset or updateProgress.
void DongleUpdateDialogTest::retryKeepsTheCardOpen()
{
    Card card;
    card.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card.dialog));
    card.dialog.updateFail(3);
    QSignalSpy retried(&card.dialog, &DongleUpdateDialog::retryUpdateFW);
    QSignalSpy cancelled(&card.dialog, &DongleUpdateDialog::cancelUpdateFW);
    QTest::mouseClick(card.retry, Qt::LeftButton);
    QCOMPARE(retried.count(), 1);
    QCOMPARE(cancelled.count(), 0);
    QVERIFY(card.dialog.isVisible());
    QCOMPARE(card.page(), QString("page_failure"));
}

void DongleUpdateDialogTest::cancelClosesBeforeItSignals()
{
    Card card;
    card.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card.dialog));
    card.dialog.updateFail(3);
    QSignalSpy retried(&card.dialog, &DongleUpdateDialog::retryUpdateFW);
    QSignalSpy cancelled(&card.dialog, &DongleUpdateDialog::cancelUpdateFW);
    // Starts as true, so the check below also fails if the lambda never runs.
    bool visibleAtSignal = true;
    // Sender and receiver share a thread, so the lambda runs inside the emission and sees the
    // dialog as it is at that moment. A slot on cancelUpdateFW can therefore rely on the card
    // being hidden already.
    connect(
        &card.dialog, &DongleUpdateDialog::cancelUpdateFW, this, [&] { visibleAtSignal = card.dialog.isVisible(); });
    QTest::mouseClick(card.cancel, Qt::LeftButton);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(retried.count(), 0);
    QVERIFY(!visibleAtSignal);
    // Cancel closes with Accepted, just as a finished update does, so the result code cannot tell
    // the two apart; cancelUpdateFW can.
    QCOMPARE(card.dialog.result(), int(QDialog::Accepted));
}

void DongleUpdateDialogTest::enterKey_data()
{
    QTest::addColumn<QString>("page"); // what the card shows when Enter is pressed
    QTest::addColumn<bool>("tabToCancel"); // Tab moves the focus on first
    QTest::addColumn<QString>("outcome"); // "retry", "cancel", "closed" or "nothing"
    QTest::newRow("progress: a stray key does nothing") << "progress" << false << "nothing";
    QTest::newRow("failure: Enter retries") << "failure" << false << "retry";
    QTest::newRow("failure: Tab to Cancel, then Enter") << "failure" << true << "cancel";
    QTest::newRow("dongle gone: Enter cancels") << "gone" << false << "cancel";
    QTest::newRow("success: Enter closes") << "success" << false << "closed";
}

// Brings the card to the row's page, presses Enter and checks signals, visibility and acceptance
// together. Cancelling and closing after success both accept the dialog, but only the first emits
// cancelUpdateFW; retrying emits its signal and leaves the card open.
void DongleUpdateDialogTest::enterKey()
{
    QFETCH(QString, page);
    QFETCH(bool, tabToCancel);
    QFETCH(QString, outcome);
    Card card;
    card.dialog.reset();
    card.dialog.updateProgress(350, 1000);
    card.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card.dialog));
    if (page == "failure")
        card.dialog.updateFail(3);
    else if (page == "gone")
        card.dialog.dongleDismiss();
    else if (page == "success") {
        card.dialog.updateSuccess();
        QTRY_COMPARE_WITH_TIMEOUT(card.page(), QString("page_success"), 3000);
    }
    // The spies start once the page is set up, so they count just what the keys cause.
    QSignalSpy retried(&card.dialog, &DongleUpdateDialog::retryUpdateFW);
    QSignalSpy cancelled(&card.dialog, &DongleUpdateDialog::cancelUpdateFW);
    QSignalSpy accepted(&card.dialog, &QDialog::accepted);
    if (tabToCancel) {
        // The failure page's first button takes the focus; Tab goes on to
        // the other one, wherever it started.
        if (!card.cancel->hasFocus())
            QTest::keyClick(&card.dialog, Qt::Key_Tab);
        QVERIFY(card.cancel->hasFocus());
    }
    // The key goes to the dialog and not to the focused button, so the dialog decides which button
    // Enter presses.
    QTest::keyClick(&card.dialog, Qt::Key_Return);
    QCOMPARE(retried.count(), outcome == "retry" ? 1 : 0);
    QCOMPARE(cancelled.count(), outcome == "cancel" ? 1 : 0);
    QCOMPARE(card.dialog.isVisible(), outcome == "retry" || outcome == "nothing");
    QCOMPARE(accepted.count(), outcome == "cancel" || outcome == "closed" ? 1 : 0);
}

void DongleUpdateDialogTest::focusIsVisible()
{
    // A keyboard user sees which of the failure page's buttons Enter presses.
    Card card;
    card.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card.dialog));
    card.dialog.updateFail(3);
    card.dialog.activateWindow();
    // Keyboard focus belongs to the active window; being exposed is not enough for the focus
    // checks below.
    QVERIFY(QTest::qWaitForWindowActive(&card.dialog));
    for (QPushButton *target : { card.retry, card.cancel }) {
        // Focus is moved off the button first, otherwise the plain picture could already show the
        // focused look and the two would match.
        card.dialog.setFocus(Qt::OtherFocusReason);
        target->clearFocus();
        QCoreApplication::processEvents();
        const QImage plain = target->grab().toImage();
        // TabFocusReason is what a real Tab press passes, so the button is drawn as a keyboard
        // user would see it.
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        QVERIFY2(plain != target->grab().toImage(), qPrintable(target->objectName()));
    }
}

QTEST_MAIN(DongleUpdateDialogTest)
#include "tst_dongleupdatedialog.moc"
