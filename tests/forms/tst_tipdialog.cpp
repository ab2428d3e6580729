// The tip card: modal runs with and without OK, the keys, an outside
// reject, and a second message arriving while one is open.

#include "TipDialog.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A card with the children the tests look at. The order of the members matters: dialog is built
// first, since the initialisers after it search it. The pointers belong to the dialog and are null
// if a name is not found.
struct Tip
{
    TipDialog dialog;
    QLabel *text = dialog.findChild<QLabel *>("label_tip");
    QWidget *buttonArea = dialog.findChild<QWidget *>("widget_buttom");
    QPushButton *ok = dialog.findChild<QPushButton *>("btn_ok");
};

// Runs `inside` from within the modal loop of the next showMessage. The
// queued call is delivered once exec() has shown the card and spins.
void whileOpen(Tip &tip, std::function<void()> inside)
{
    // This does not close the card. The function passed in must end the run itself, by a key, a
    // click or reject(), or the blocking call never returns.
    QTimer::singleShot(0, &tip.dialog, std::move(inside));
}

} // namespace

// The tests share one pattern: arm a callback with whileOpen, then make the blocking call. The
// callback records the state and closes the card, and the checks follow once the call has
// returned.
class TipDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void windowSettings();
    void closingAMessage_data();
    void closingAMessage();
    void enterDoesNothingWithoutOk();
    void outsideRejectEndsAWaitMessage();
    void secondMessageReplacesTheOpenOne_data();
    void secondMessageReplacesTheOpenOne();
    void confirmation_data();
    void confirmation();
    void confirmationWhileAnotherCardIsOpen();
    void messageOnTheCardColour_data();
    void messageOnTheCardColour();
    void focusIsVisible();
};

void TipDialogTest::confirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK clicked") << "ok" << true;
    QTest::newRow("Cancel clicked") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    // A user who presses Enter without looking must not confirm, so the focus a question opens
    // with has to lead to no.
    QTest::newRow("Enter on the first focus") << "enter" << false;
    // This answer has no branch of its own in confirmation() and is handled by the final else.
    QTest::newRow("Tab to OK, then Enter") << "tab-enter" << true;
}

void TipDialogTest::confirmation()
{
    QFETCH(QString, answer);
    QFETCH(bool, confirmed);
    Tip tip;
    auto *cancel = tip.dialog.findChild<QPushButton *>("btn_cancel");
    QVERIFY(cancel);
    bool bothShown = false;
    QString shownText;
    whileOpen(tip, [&] {
        // Recorded inside the loop, as the buttons are hidden again with the card by the time the
        // call returns.
        bothShown = tip.ok->isVisible() && cancel->isVisible();
        shownText = tip.text->text();
        if (answer == "ok")
            QTest::mouseClick(tip.ok, Qt::LeftButton);
        else if (answer == "cancel")
            QTest::mouseClick(cancel, Qt::LeftButton);
        else if (answer == "escape")
            QTest::keyClick(&tip.dialog, Qt::Key_Escape);
        else if (answer == "enter")
            QTest::keyClick(&tip.dialog, Qt::Key_Return);
        else {
            // OK comes before Cancel in the row; Shift+Tab goes back to it.
            QTest::keyClick(&tip.dialog, Qt::Key_Backtab);
            // The key is sent to the dialog, not to a button. With the row above expecting no for
            // the same key, the yes here can come only from the moved focus.
            QTest::keyClick(&tip.dialog, Qt::Key_Return);
        }
    });
    // Blocks until the callback has answered, then returns true for OK and false for Cancel or
    // Escape.
    QCOMPARE(tip.dialog.askConfirmation("Erase?"), confirmed);
    QVERIFY(bothShown);
    QCOMPARE(shownText, QString("Erase?"));
    QVERIFY(!tip.dialog.isVisible());

    // The next plain tip has its single OK again.
    bool cancelShownAfter = true;
    whileOpen(tip, [&] {
        cancelShownAfter = cancel->isVisible();
        tip.dialog.reject();
    });
    // Uses the same dialog again on purpose: a Cancel button left over from the question would
    // show up here.
    tip.dialog.showMessage("Opening log...", TipOk::Shown);
    QVERIFY(!cancelShownAfter);
}

void TipDialogTest::confirmationWhileAnotherCardIsOpen()
{
    // The question cannot be seen while a card is up: it answers no.
    Tip tip;
    // Starts as true, so the no checked at the end must come from the inner call.
    bool answer = true;
    whileOpen(tip, [&] {
        // Asked from within the first card's loop, this returns at once. The first card stays open
        // until the reject() below.
        answer = tip.dialog.askConfirmation("Erase?");
        tip.dialog.reject();
    });
    tip.dialog.showMessage("Collecting Pair Info", TipOk::Hidden);
    QVERIFY(!answer);
}

void TipDialogTest::messageOnTheCardColour_data()
{
    QTest::addColumn<bool>("question");
    QTest::newRow("notice") << false;
    QTest::newRow("question") << true;
}

void TipDialogTest::messageOnTheCardColour()
{
    // The white message sits on the card's blue, not on a box of the
    // window colour (where it could not be read).
    QFETCH(bool, question);
    Tip tip;
    auto *scroll = tip.dialog.findChild<QWidget *>("scrollArea_tip");
    QVERIFY(scroll);
    QImage shown;
    QPoint blank;
    whileOpen(tip, [&] {
        // grab() renders the card into a pixmap measured in device pixels. The point below is in
        // widget coordinates, so it is multiplied by the ratio: at 2, a point (10, 20) is looked
        // up at (20, 40).
        shown = tip.dialog.grab().toImage();
        // Above the vertically centred text, inside the message's area.
        blank = scroll->mapTo(&tip.dialog, QPoint(4, 4)) * tip.dialog.devicePixelRatioF();
        tip.dialog.reject();
    });
    // Notices and questions are opened by different calls, and both must leave the message area on
    // the blue.
    if (question)
        tip.dialog.askConfirmation("Factory reset erases the dongle's user settings. Continue?");
    else
        tip.dialog.showMessage("Firmware file does not exist!", TipOk::Shown);
    // The image stays null if the callback did not run, and reading a pixel from it would mean
    // nothing.
    QVERIFY(!shown.isNull());
    // Making a QColor from a pixel value ignores its alpha, so this compares the colour alone, as
    // #rrggbb.
    QCOMPARE(QColor(shown.pixel(blank)).name(), QStringLiteral("#1e4072"));
}

void TipDialogTest::focusIsVisible()
{
    // A keyboard user sees which of OK and Cancel Enter presses.
    Tip tip;
    auto *cancel = tip.dialog.findChild<QPushButton *>("btn_cancel");
    // Collects problems by name instead of stopping at the first one, so the callback gets to its
    // reject() and the card closes.
    QStringList unchanged;
    whileOpen(tip, [&] {
        // A widget reports focus only in the active window, so the card must be active before
        // hasFocus() can be relied on.
        tip.dialog.activateWindow();
        if (!QTest::qWaitForWindowActive(&tip.dialog))
            unchanged << QStringLiteral("(the card never became active)");
        for (QPushButton *target : { tip.ok, cancel }) {
            // Moves the focus off the button, so the first picture shows it without focus even if
            // it is the one the card opened with.
            tip.dialog.setFocus(Qt::OtherFocusReason);
            target->clearFocus();
            // Lets pending repaint and style events run before the picture is taken.
            QCoreApplication::processEvents();
            const QImage plain = target->grab().toImage();
            target->setFocus(Qt::TabFocusReason);
            // Two ways to fail: the button did not take the focus, or it took it and looks exactly
            // the same.
            if (!target->hasFocus() || plain == target->grab().toImage())
                unchanged << target->objectName();
        }
        tip.dialog.reject();
    });
    tip.dialog.askConfirmation("Erase?");
    QVERIFY2(unchanged.isEmpty(), qPrintable(unchanged.join(' ')));
}

void TipDialogTest::windowSettings()
{
    Tip tip;
    QVERIFY(tip.dialog.testAttribute(Qt::WA_TranslucentBackground));
    const Qt::WindowFlags flags = tip.dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The flags hold the window type and the hints together. The mask removes the hints, and
    // comparing the whole type matters because Qt's window types share bits.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
}

void TipDialogTest::closingAMessage_data()
{
    QTest::addColumn<bool>("withOk");
    QTest::addColumn<bool>("pressEscape");
    QTest::addColumn<int>("result");
    // OK must give Accepted and Escape Rejected, with or without a button, so a caller can tell
    // the two apart by result().
    QTest::newRow("OK clicked") << true << false << int(QDialog::Accepted);
    QTest::newRow("Escape with OK shown") << true << true << int(QDialog::Rejected);
    QTest::newRow("Escape on a wait message") << false << true << int(QDialog::Rejected);
}

void TipDialogTest::closingAMessage()
{
    QFETCH(bool, withOk);
    QFETCH(bool, pressEscape);
    QFETCH(int, result);
    Tip tip;
    bool wasVisible = false;
    // Starts as the opposite of what is expected, so the comparison fails if the callback never
    // sets it.
    bool areaVisible = !withOk;
    QString shownText;
    whileOpen(tip, [&] {
        wasVisible = tip.dialog.isVisible();
        areaVisible = tip.buttonArea->isVisible();
        shownText = tip.text->text();
        if (pressEscape)
            QTest::keyClick(&tip.dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(tip.ok, Qt::LeftButton);
    });
    tip.dialog.showMessage("Firmware file does not exist!", withOk ? TipOk::Shown : TipOk::Hidden);
    QVERIFY(wasVisible);
    QCOMPARE(areaVisible, withOk);
    QCOMPARE(shownText, QString("Firmware file does not exist!"));
    QVERIFY(!tip.dialog.isVisible());
    // The result is kept after the card has closed, so it can be read here.
    QCOMPARE(tip.dialog.result(), result);
}

void TipDialogTest::enterDoesNothingWithoutOk()
{
    Tip tip;
    bool openAfterEnter = false;
    whileOpen(tip, [&] {
        QTest::keyClick(&tip.dialog, Qt::Key_Return);
        // Return and the keypad's Enter are separate key codes, so both are tried.
        QTest::keyClick(&tip.dialog, Qt::Key_Enter);
        // Read before reject(), since afterwards the card is closed in any case.
        openAfterEnter = tip.dialog.isVisible();
        tip.dialog.reject();
    });
    tip.dialog.showMessage("Opening log...", TipOk::Hidden);
    QVERIFY(openAfterEnter);
}

void TipDialogTest::outsideRejectEndsAWaitMessage()
{
    Tip tip;
    // Closes the card from code, without a key or a click, which is how work that has finished can
    // end a message that offers no OK.
    whileOpen(tip, [&] { tip.dialog.reject(); });
    tip.dialog.showMessage("Collecting Pair Info", TipOk::Hidden);
    QVERIFY(!tip.dialog.isVisible());
    QCOMPARE(tip.dialog.result(), int(QDialog::Rejected));
}

void TipDialogTest::secondMessageReplacesTheOpenOne_data()
{
    QTest::addColumn<bool>("firstWithOk");
    QTest::addColumn<bool>("secondWithOk");
    // The two rows switch the button area on and off, so a replacement must update the buttons as
    // well as the text.
    QTest::newRow("result replaces a wait message") << false << true;
    QTest::newRow("wait message replaces a notice") << true << false;
}

void TipDialogTest::secondMessageReplacesTheOpenOne()
{
    QFETCH(bool, firstWithOk);
    QFETCH(bool, secondWithOk);
    Tip tip;
    bool returnedWhileOpen = false;
    bool areaVisible = !secondWithOk;
    QString shownText;
    whileOpen(tip, [&] {
        // The second call enters exec() on a dialog already in it, and Qt prints this warning. The
        // test fails if the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, "QDialog::exec: Recursive call detected");
        tip.dialog.showMessage("Reset userdata result: <br>done", secondWithOk ? TipOk::Shown : TipOk::Hidden);
        // Back here at once, with the first run still open.
        returnedWhileOpen = tip.dialog.isVisible();
        shownText = tip.text->text();
        areaVisible = tip.buttonArea->isVisible();
        // One reject() is enough: the inner call started no loop of its own, so this ends the
        // first run and lets the outer showMessage return.
        tip.dialog.reject();
    });
    tip.dialog.showMessage("Reseting Factory", firstWithOk ? TipOk::Shown : TipOk::Hidden);
    QVERIFY(returnedWhileOpen);
    // The label must hold the second text exactly as passed in, markup included, and nothing of
    // the first.
    QCOMPARE(shownText, QString("Reset userdata result: <br>done"));
    QCOMPARE(areaVisible, secondWithOk);
}

// Widgets need a full QApplication, which this main creates before it runs the tests.
QTEST_MAIN(TipDialogTest)
#include "tst_tipdialog.moc"
