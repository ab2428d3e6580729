// The factory reset's result card, through the window, the real worker and
// the fake adb: its heading stays at the top while adb's output scrolls below
// it by whole lines, inside the card's margins, with a scroll bar in the
// card's colours; and a reset without adb says that adb is missing.

#include "MainWindowTestCase.h"

#include "UpdateThread.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>

#include <functional>

namespace {

// Answers the cards the reset brings up: OK on the question, then `inspect`
// on the first card with OK that is not the question, which it then closes.
class ResetCards
{
public:
    // The timer also ticks inside the nested event loop of a modal card, so the cards get answered
    // even while the click that raised them has not returned. Build this object before that click.
    explicit ResetCards(std::function<void(TipDialog *)> onResult)
        : inspect(std::move(onResult))
    {
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, [this] { poll(); });
        poller.start();
    }
    // Set once `inspect` has returned, even when it gave up early; the tests wait on it before
    // reading what `inspect` stored.
    bool inspected = false;
    // OK as the question showed it.
    QSize questionOk;

private:
    // Handles at most one card per tick and does nothing while no TipDialog with a visible OK is
    // the active modal widget.
    void poll()
    {
        auto *tip = qobject_cast<TipDialog *>(QApplication::activeModalWidget());
        auto *ok = tip ? tip->findChild<QPushButton *>(QStringLiteral("btn_ok")) : nullptr;
        if (!ok || !ok->isVisible())
            return;
        // A visible Cancel is what tells the question from a result. The poller keeps running
        // here, since the result card is still to come.
        if (tip->findChild<QPushButton *>(QStringLiteral("btn_cancel"))->isVisible()) {
            questionOk = ok->size();
            ok->click();
            return;
        }
        // Stopped before `inspect`, which may run processEvents: another tick there would enter
        // poll() again on the same card.
        poller.stop();
        inspect(tip);
        inspected = true;
        ok->click();
    }
    // Declared ahead of the poller and so destroyed after it: the timer's callback cannot outlive
    // the function it calls.
    std::function<void(TipDialog *)> inspect;
    QTimer poller;
};

// Every text line of the view that shows at all, as the rows it covers in
// the viewport.
QList<QRect> shownLines(const QPlainTextEdit *view)
{
    QList<QRect> lines;
    const int height = view->viewport()->height();
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            // A wrapped block has several layout lines, and textStart() counts from the block's
            // start. In a block at position 50, a line starting at 30 puts the cursor at 80, whose
            // rectangle gives that line's rows.
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + layout->lineAt(i).textStart());
            const QRect rect = view->cursorRect(cursor);
            // Partly visible lines are kept on purpose, so that the caller can find cut ones. With
            // a height of 100, rows 95 to 110 count as shown, while a line starting at row 100
            // does not.
            if (rect.bottom() >= 0 && rect.top() < height)
                lines << rect;
        }
    }
    return lines;
}

// Greys fail, having equal red and blue. With red 60, blue must be at least 101; green is not
// looked at.
bool bluish(QRgb pixel)
{
    return qBlue(pixel) > qRed(pixel) + 40;
}

} // namespace

class ResultCardTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void resultCard_data();
    void resultCard();
    void adbMissing_data();
    void adbMissing();

private:
    void startWindow(const QString &catalogue);

    // A member, because the application keeps only a pointer to an installed translator; each test
    // removes it again after its click.
    QTranslator translator;
};

void ResultCardTest::startWindow(const QString &catalogue)
{
    QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(catalogue)));
    QCoreApplication::installTranslator(&translator);
    // The window is opened anew only after the translator is installed, so its texts are built in
    // the chosen language.
    reopenWindow();
}

void ResultCardTest::resultCard_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<int>("extraLines"); // lines adb prints before each answer

    QTest::newRow("English, a few lines of output") << "en" << 0;
    QTest::newRow("English, output longer than the card") << "en" << 12;
    QTest::newRow("Chinese, output longer than the card") << "zh" << 12;
}

void ResultCardTest::resultCard()
{
    QFETCH(QString, catalogue);
    QFETCH(int, extraLines);
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(home.filePath(QStringLiteral("dongle-root"))));
    // With no extra lines the variable stays unset. Like the root above, it must be in the
    // environment before adb is started, as a child process inherits it at its start.
    if (extraLines > 0) {
        QStringList lines;
        for (int i = 1; i <= extraLines; ++i)
            lines << QStringLiteral("* daemon line %1 of the output that adb printed *").arg(i);
        qputenv("FAKE_ADB_STDOUT", lines.join(QLatin1Char('\n')).toUtf8());
    }
    startWindow(catalogue);

    QString heading;
    // Starts as RichText so that the comparison with PlainText below can pass only if the label's
    // format was really read.
    Qt::TextFormat headingFormat = Qt::RichText;
    QString details;
    // Faults are gathered, not checked on the spot: a QVERIFY in the lambda would leave only the
    // lambda, and this way one run reports them all.
    QStringList faults;
    bool scrolls = false;
    ResetCards cards([&](TipDialog *tip) {
        auto *label = tip->findChild<QLabel *>(QStringLiteral("label_tip"));
        auto *view = tip->findChild<QPlainTextEdit *>(QStringLiteral("text_details"));
        auto *ok = tip->findChild<QPushButton *>(QStringLiteral("btn_ok"));
        if (!label || !view || !view->isVisible()) {
            faults << QStringLiteral("no details view");
            return;
        }
        // Lets pending layout work finish before any geometry is measured.
        QCoreApplication::processEvents();
        heading = label->text();
        headingFormat = label->textFormat();
        details = view->toPlainText();
        const QRect card = tip->rect();
        const QRect headingRect(label->mapTo(tip, QPoint(0, 0)), label->size());
        const QRect viewport(view->viewport()->mapTo(tip, QPoint(0, 0)), view->viewport()->size());
        const QRect okRect(ok->mapTo(tip, QPoint(0, 0)), ok->size());
        // The card's corners are rounded by 20 pixels: the output keeps off
        // them, below the heading and above OK.
        if (viewport.top() < headingRect.bottom())
            faults << QStringLiteral("output starts above the heading's end");
        // QRect::right() is the last column inside: on a card 400 wide it is 399, so the viewport
        // may reach column 379.
        if (viewport.top() < 20 || viewport.left() < 20 || viewport.right() > card.right() - 20)
            faults << QStringLiteral("output reaches into the card's rounded edge");
        if (viewport.bottom() >= okRect.top())
            faults << QStringLiteral("output runs under OK");
        // The larger card keeps the button of the smaller ones.
        if (ok->height() != cards.questionOk.height() || ok->width() > cards.questionOk.width() * 11 / 10)
            faults << QStringLiteral("OK is %1x%2, on the question %3x%4")
                          .arg(ok->width())
                          .arg(ok->height())
                          .arg(cards.questionOk.width())
                          .arg(cards.questionOk.height());
        QScrollBar *bar = view->verticalScrollBar();
        scrolls = bar->maximum() > 0;
        // QPlainTextEdit scrolls in lines, so 1 is one line down. When everything fits, the
        // maximum is 0 and the bar clamps each value to 0.
        const QList<int> positions { 0, 1, bar->maximum() / 2, bar->maximum() };
        for (int value : positions) {
            bar->setValue(value);
            QCoreApplication::processEvents();
            if (QRect(label->mapTo(tip, QPoint(0, 0)), label->size()) != headingRect)
                faults << QStringLiteral("the heading moved at %1").arg(value);
            for (const QRect &line : shownLines(view)) {
                if (line.top() < 0 || line.bottom() >= view->viewport()->height())
                    faults << QStringLiteral("a line cut at %1 (%2..%3 of %4)")
                                  .arg(value)
                                  .arg(line.top())
                                  .arg(line.bottom())
                                  .arg(view->viewport()->height());
            }
        }
        if (scrolls) {
            // The loop above ended at the maximum; the handle has to be back at the top for the
            // sample points below.
            bar->setValue(0);
            QCoreApplication::processEvents();
            const QImage shown = tip->grab().toImage();
            const qreal ratio = tip->devicePixelRatioF();
            const QRect barRect(bar->mapTo(tip, QPoint(0, 0)), bar->size());
            // The handle sits at the top, the bare track at the bottom.
            const QPoint handle(barRect.center().x(), barRect.top() + 6);
            const QPoint track(barRect.center().x(), barRect.bottom() - 3);
            for (const QPoint &at : { handle, track }) {
                // The grabbed image is in device pixels: at a ratio of 2, the point (300, 46) is
                // read at (600, 92).
                const QRgb pixel = shown.pixel(at * ratio);
                if (!bluish(pixel) && at == track)
                    faults << QStringLiteral("the track is %1, not a blue of the card").arg(QColor(pixel).name());
                // Pale means red of at least 150 with blue still above it, so pure white fails.
                if (at == handle && (qRed(pixel) < 150 || !(qBlue(pixel) > qRed(pixel))))
                    faults << QStringLiteral("the handle is %1, not a pale blue").arg(QColor(pixel).name());
            }
        }
    });
    button("pushButton_reset")->click();
    // Translator and output variable are put back before the first check, because a failing check
    // returns from the test at once.
    QCoreApplication::removeTranslator(&translator);
    qunsetenv("FAKE_ADB_STDOUT");
    QTRY_VERIFY(cards.inspected);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    // The expected heading is the same English text in the Chinese row too.
    QCOMPARE(heading, QStringLiteral("Reset userdata result:"));
    QCOMPARE(headingFormat, Qt::PlainText);
    QVERIFY2(details.contains(QStringLiteral("1 file pushed")), qPrintable(details));
    QVERIFY(!details.contains(QStringLiteral("<br>")));
    // Checks both ways: the short output must fit without scrolling, and the twelve extra lines
    // must overflow.
    QCOMPARE(scrolls, extraLines > 0);
}

void ResultCardTest::adbMissing_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("tip");
    QTest::newRow("English") << "en"
                             << "Factory reset failed: adb is not installed (install the adb package)";
    QTest::newRow("Chinese") << "zh" << QString::fromUtf8("恢复出厂设置失败：未安装 adb（请安装 adb 软件包）");
}

// The adb path is set through a static call and not set back here. Qt Test runs the slots in the
// order they are declared, so resultCard, which needs adb, comes first.
void ResultCardTest::adbMissing()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, tip);
    // Where the tool was built to find adb, nothing is (adb is only recommended).
    UpdateThread::setAdbProgramSource(home.filePath(QStringLiteral("no-adb-here/adb")));
    startWindow(catalogue);
    QString shown;
    ResetCards cards([&](TipDialog *card) { shown = card->findChild<QLabel *>(QStringLiteral("label_tip"))->text(); });
    button("pushButton_reset")->click();
    QCoreApplication::removeTranslator(&translator);
    QTRY_VERIFY(cards.inspected);
    QCOMPARE(shown, tip);
}

QTEST_MAIN(ResultCardTest)
#include "tst_resultcard.moc"
