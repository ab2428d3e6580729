// The tip card's message area as the user and a screen reader meet it: its
// scroll bar follows the message shown, a Chinese question keeps its words
// whole, and each card is named by its own message.

#include "Fonts.h"
#include "TipDialog.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>

namespace {

// Runs `inside` from within the modal loop of the next showMessage, once the
// card is up and laid out.
void whileOpen(TipDialog &dialog, std::function<void()> inside)
{
    // The timer fires once an event loop runs, so this must be called before the blocking
    // showMessage. Using the dialog as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, inside] {
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        inside();
        // Ends the modal loop, so the showMessage being waited on returns. The function passed in
        // need not close the card itself.
        dialog.accept();
    });
}

// Forty hard line breaks, meant to be taller than the card's message area whatever the wrapping
// does.
QString longLines()
{
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("line %1 of a long message\n").arg(i);
    return text;
}

// The lines a label's plain text is broken into at the label's width, as
// QLabel breaks it.
QStringList brokenLines(const QLabel *label)
{
    QTextLayout layout(label->text(), label->font());
    QTextOption option(label->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine() returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how many characters the line takes, so it must be set before
        // textStart() and textLength() are used.
        line.setLineWidth(label->contentsRect().width());
        // U+2060 is the invisible word joiner, which forbids a break where it stands. It is
        // removed after the line has been cut out, because removing it earlier would shift the
        // positions the layout reports.
        lines << label->text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
    layout.endLayout();
    return lines;
}

} // namespace

// The tests open real modal cards. What they want to know is captured by a timer callback while
// the card is up and checked after the blocking call has returned, when the card is closed.
class TipCardTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scrollBarFollowsTheMessage_data();
    void scrollBarFollowsTheMessage();
    void noScrollBarAtTheFirstPaint_data();
    void noScrollBarAtTheFirstPaint();
    void chineseQuestionKeepsWordsWhole();
    void cardNamedByItsMessage_data();
    void cardNamedByItsMessage();
};

// Qt Test calls this once before the first test, so the font mapping is in place before any dialog
// is built.
void TipCardTest::initTestCase()
{
    // The forms' fonts as the tool maps them (Chinese texts in Noto Sans CJK).
    installFontSubstitutions();
}

void TipCardTest::scrollBarFollowsTheMessage_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("firstWithOk");
    QTest::addColumn<bool>("inPlace"); // the second message replaces the open card

    // The same text without its hard breaks, so its height comes from word wrapping alone.
    const QString words = QString(longLines()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTest::newRow("many lines with OK, then a short notice") << longLines() << true << false;
    QTest::newRow("many wrapped words with OK, then a short notice") << words << true << false;
    // 300 letters without a space give word wrapping no place to break, so this row may overflow
    // sideways instead of downwards.
    QTest::newRow("one long unbroken word with OK, then a short notice")
        << QString(300, QLatin1Char('x')) << true << false;
    QTest::newRow("many lines while waiting, then a short notice") << longLines() << false << false;
    QTest::newRow("many lines, replaced in place by a short notice") << longLines() << true << true;
}

void TipCardTest::scrollBarFollowsTheMessage()
{
    QFETCH(QString, first);
    QFETCH(bool, firstWithOk);
    QFETCH(bool, inPlace);
    TipDialog dialog;
    auto *scroll = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea_tip"));
    QVERIFY(scroll);
    // Either bar counts. isVisible() is also false when a parent is hidden, so this tells
    // something just while the card is open.
    const auto barShown
        = [scroll] { return scroll->verticalScrollBar()->isVisible() || scroll->horizontalScrollBar()->isVisible(); };
    // Both flags start at the failing value, so the test cannot pass if a callback never runs.
    bool firstScrolls = false;
    bool secondScrolls = true;
    const QString notice = QStringLiteral("Please plug in Button!");
    if (inPlace) {
        whileOpen(dialog, [&] {
            firstScrolls = barShown();
            // Showing a message on an open card makes Qt print this warning. Announcing it keeps
            // it out of the log and also fails the test if it does not come.
            QTest::ignoreMessage(QtWarningMsg, "QDialog::exec: Recursive call detected");
            // Returns at once, because the first run's loop is still going. The wait below ends as
            // soon as the bars are gone, which sets secondScrolls to false.
            dialog.showMessage(notice, TipOk::Shown);
            // Given the time a stale bar would need to go (it does not).
            secondScrolls = !QTest::qWaitFor([&] { return !barShown(); }, 1000);
        });
        dialog.showMessage(first, firstWithOk ? TipOk::Shown : TipOk::Hidden);
    } else {
        whileOpen(dialog, [&] {
            firstScrolls = barShown();
            // Scrolls to the end before the card closes, so the later messages meet a card whose
            // position had been moved.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        });
        dialog.showMessage(first, firstWithOk ? TipOk::Shown : TipOk::Hidden);
        // Armed only after the first run has ended, so it fires within the loop of the notice that
        // follows.
        whileOpen(dialog, [&] { secondScrolls = barShown(); });
        dialog.showMessage(notice, TipOk::Shown);
    }
    QVERIFY(firstScrolls);
    QVERIFY(!secondScrolls);

    // A long message after a long one starts at its top.
    int value = -1;
    // The starting value of -1 is no scroll position, so the 0 expected below must have been read
    // from the open card.
    whileOpen(dialog, [&] { value = scroll->verticalScrollBar()->value(); });
    dialog.showMessage(longLines(), TipOk::Shown);
    QCOMPARE(value, 0);
}

void TipCardTest::noScrollBarAtTheFirstPaint_data()
{
    QTest::addColumn<QString>("before"); // a message shown first; empty: a card never shown
    QTest::newRow("a short notice on a new card") << QString();
    QTest::newRow("a short notice after a long message") << longLines();
}

void TipCardTest::noScrollBarAtTheFirstPaint()
{
    // Looked at on the first pass of the card's own loop, as it is first
    // painted: no scroll bar flashes up and goes again.
    QFETCH(QString, before);
    TipDialog dialog;
    auto *scroll = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea_tip"));
    if (!before.isEmpty()) {
        // An empty callback is enough: whileOpen waits for the card and closes it, leaving a
        // dialog that has already shown a long text.
        whileOpen(dialog, [] {});
        dialog.showMessage(before, TipOk::Shown);
    }
    bool barShown = true;
    // whileOpen is not used here, as it waits for the window to be exposed. That wait runs the
    // event loop and could let a brief scroll bar vanish before the look.
    QTimer::singleShot(0, &dialog, [&] {
        barShown = scroll->verticalScrollBar()->isVisible() || scroll->horizontalScrollBar()->isVisible();
        dialog.accept();
    });
    dialog.showMessage(QStringLiteral("Firmware file does not exist!"), TipOk::Shown);
    QVERIFY(!barShown);
}

void TipCardTest::chineseQuestionKeepsWordsWhole()
{
    QTranslator chinese;
    QVERIFY(chinese.load(QStringLiteral(":/lang/zh.qm")));
    // Installed before the dialog is built and the question is translated, since both come after
    // it. The application does not own the translator, so it is removed again below, before it
    // goes out of scope.
    QCoreApplication::installTranslator(&chinese);
    TipDialog dialog;
    QStringList lines;
    QTimer::singleShot(0, &dialog, [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Taken while the card is on screen, because the breaks depend on the label's final width
        // and font.
        lines = brokenLines(dialog.findChild<QLabel *>(QStringLiteral("label_tip")));
        dialog.reject();
    });
    dialog.askConfirmation(QCoreApplication::translate("MainWindow", "str_reset_confirm"));
    QCoreApplication::removeTranslator(&chinese);

    // With a single line there would be no break to judge and the loop below would check nothing.
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('|'))));
    // The pieces put together must give the whole sentence, so no character is lost or added at a
    // break.
    QCOMPARE(lines.join(QString()), QString::fromUtf8("工厂重置将清除传屏器的用户设置，是否继续？"));
    const QStringList words = QString::fromUtf8("工厂 重置 清除 传屏器 用户 设置 是否 继续").split(QLatin1Char(' '));
    for (int i = 1; i < lines.size(); ++i) {
        // The two characters on either side of a break. A break inside 重置 gives 重置, which is part
        // of a word and fails; a break after it gives 置清, which is in none of the words and
        // passes.
        const QString across = lines.at(i - 1).right(1) + lines.at(i).left(1);
        for (const QString &word : words)
            QVERIFY2(!word.contains(across), qPrintable(lines.join(QLatin1Char('|'))));
    }
}

void TipCardTest::cardNamedByItsMessage_data()
{
    QTest::addColumn<QString>("kind"); // "plain", "rich", "details", "question"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("a notice is named by its text") << "plain"
                                                   << "Firmware file does not exist!"
                                                   << "Firmware file does not exist!";
    // The kind "wait" is a plain message without OK, so a card that offers no button must still
    // have a name.
    QTest::newRow("a wait message is named by its text") << "wait"
                                                         << "Opening log..."
                                                         << "Opening log...";
    QTest::newRow("rich text is named by what it reads") << "rich"
                                                         << "Saved as <b>log.zip</b>"
                                                         << "Saved as log.zip";
    QTest::newRow("a result is named by its heading") << "details"
                                                      << "Reset userdata result:"
                                                      << "Reset userdata result:";
    QTest::newRow("a question is named by the question")
        << "question"
        << "Factory reset erases the dongle's user settings. Continue?"
        << "Factory reset erases the dongle's user settings. Continue?";
    // 5000 letters are cut to the first 300 plus one ellipsis character, 301 in all.
    QTest::newRow("a flood of text is cut for the reader")
        << "plain" << QString(5000, QLatin1Char('a')) << QString(300, QLatin1Char('a')) + QChar(0x2026);
}

void TipCardTest::cardNamedByItsMessage()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, name);
    TipDialog dialog;
    QString announced;
    QString description;
    QString title;
    QTimer::singleShot(0, &dialog, [&] {
        // Asks for the interface a screen reader would use, while the card is open. Reading the
        // label's text would not prove what is announced.
        QAccessibleInterface *card = QAccessible::queryAccessibleInterface(&dialog);
        announced = card->text(QAccessible::Name);
        description = card->text(QAccessible::Description);
        title = dialog.windowTitle();
        dialog.reject();
    });
    // The kind picks the call that opens the card. Each of the three blocks until the callback
    // above rejects it.
    if (kind == QLatin1String("details"))
        dialog.showDetails(text, QStringLiteral("adb: 1 file pushed"));
    else if (kind == QLatin1String("question"))
        dialog.askConfirmation(text);
    else
        dialog.showMessage(text, kind == QLatin1String("wait") ? TipOk::Hidden : TipOk::Shown,
            kind == "rich" ? Qt::RichText : Qt::PlainText);
    QCOMPARE(announced, name);
    // The window title every card shares stays as it is.
    QCOMPARE(title, QStringLiteral("Dialog"));
    // Only a result with details has a description. For the other kinds it must be empty, so no
    // text is left over or read twice.
    QCOMPARE(description, kind == QLatin1String("details") ? QStringLiteral("adb: 1 file pushed") : QString());
}

QTEST_MAIN(TipCardTest)
#include "tst_tipcard.moc"
