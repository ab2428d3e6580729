// The main window's frame: its sizes and pixel fonts on each screen, its
// window flags and texts, its buttons for assistive tools, the tab order and
// a visible focus.

#include "MainWindowTestCase.h"

#include "DongleUpdateDialog.h"
#include "FrameScale.h"
#include "ScreenScale.h"

#include <QAccessible>
#include <QAction>
#include <QTest>

namespace {

// Every push button of an accessibility tree, by its accessible name.
void collectButtons(QAccessibleInterface *node, QStringList *names)
{
    // Qt may return no interface for an object or a child; such a branch simply ends here.
    if (!node)
        return;
    // An invisible button is left out, but its children are still visited.
    if (node->role() == QAccessible::Button && !node->state().invisible)
        *names << node->text(QAccessible::Name);
    // Names arrive in tree order, depth first, so the caller sorts them before comparing.
    for (int i = 0; i < node->childCount(); ++i)
        collectButtons(node->child(i), names);
}

} // namespace

// Checks the look of the window in two ways: scaledSizes feeds invented screen sizes to the
// scaling functions alone, while the other tests examine the window built for the screen of the
// run and scale their expected numbers with screenScaleFactor(). The accessibility and focus tests
// work on live widgets, since what they check depends on visibility and on the active window.
class MainWindowFrameTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void scaledSizes_data();
    void scaledSizes();
    void windowFrame();
    void pixelFonts_data();
    void pixelFonts();

    void accessibleButtons_data();
    void accessibleButtons();
    void tabOrder();
    void focusIsVisible();
};

// Expected sizes are the design numbers times the factor with the fraction cut off, not rounded.
// At 1440p the factor is 1440 / 1080 = 4/3: 470 becomes 626.67 and is expected as 626, and a font
// of 19 becomes 25.33 and is expected as 25.
void MainWindowFrameTest::scaledSizes_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<QVector<int>>("fonts"); // title, center, name, version, bottom message, update button

    QTest::newRow("full HD screen keeps the design size")
        << QSize(1920, 1080) << QSize(700, 470) << QVector<int> { 12, 19, 16, 12, 12, 19 };
    // 768 / 1080 would be about 0.71, yet the design size is expected: a small screen does not
    // shrink the window.
    QTest::newRow("small laptop screen keeps the design size")
        << QSize(1366, 768) << QSize(700, 470) << QVector<int> { 12, 19, 16, 12, 12, 19 };
    QTest::newRow("1440p screen scales by a third")
        << QSize(2560, 1440) << QSize(933, 626) << QVector<int> { 16, 25, 21, 16, 16, 25 };
    QTest::newRow("4K screen doubles") << QSize(3840, 2160) << QSize(1400, 940)
                                       << QVector<int> { 24, 38, 32, 24, 24, 38 };
    QTest::newRow("portrait full HD screen uses its width")
        << QSize(1080, 1920) << QSize(700, 470) << QVector<int> { 12, 19, 16, 12, 12, 19 };
    // Turned upright, the same screen must give the same result as in landscape: the short side
    // decides, here the width of 1440.
    QTest::newRow("portrait 1440p screen uses its width")
        << QSize(1440, 2560) << QSize(933, 626) << QVector<int> { 16, 25, 21, 16, 16, 25 };
}

// Needs no real screen, as the screen size is an argument; so every row runs on any machine.
void MainWindowFrameTest::scaledSizes()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, windowSize);
    QFETCH(QVector<int>, fonts);

    const float factor = scaleFactorForScreen(screen);
    QCOMPARE(scaledWindowSize(factor), windowSize);
    QVector<int> pixels;
    // The pixels are gathered in the order of mainWindowPixelFonts(), and the fonts column must
    // follow it. A font added to that list needs a number in each row, because vectors of
    // different length are unequal.
    for (const PixelFont &font : mainWindowPixelFonts())
        pixels << scaledPixels(font.designPixels, factor);
    QCOMPARE(pixels, fonts);
}

void MainWindowFrameTest::windowFrame()
{
    // Masks off the bits that hold the window type and leaves the hints.
    const int hints = static_cast<int>(window->windowFlags() & ~Qt::WindowType_Mask);
    // Compared as a whole, so one hint too many fails just like one missing.
    QCOMPARE(hints, 0xE800);
    QVERIFY(window->isWindow());
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

    // The expected size follows the screen of the run, so the test is not tied to a factor of 1.
    const float factor = screenScaleFactor();
    const QSize expected = scaledWindowSize(factor);
    QCOMPARE(window->size(), expected);
    // Minimum and maximum both equal to the size are what keeps the user from resizing the window.
    QCOMPARE(window->minimumSize(), expected);
    QCOMPARE(window->maximumSize(), expected);
    QCOMPARE(MainWindowProbe::nameWidth(*window), scaledPixels(328, factor));

    // Exact text: a new version number in the window has to be entered here too.
    QCOMPARE(label("label_ver")->text(), QStringLiteral("v1.2.609"));
    QCOMPARE(label("label_bottom_msg")->text(), QStringLiteral("Disconnect"));
    QCOMPARE(label("label_hard_info")->text(), QString());
    QCOMPARE(button("btn_log")->toolTip(), QStringLiteral("Log"));

    // The offscreen platform never gets a tray: no icon is made. (On X11 the
    // icon is made without a tray too, for a tray host that starts later.)
    QCOMPARE(MainWindowProbe::trayIcon(*window) != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!window->windowIcon().isNull());
    // The offscreen platform keeps the alpha channel: the translucent frame.
    QVERIFY(!window->opaqueFrame());
    QCOMPARE(MainWindowProbe::openAction(*window)->text(), QStringLiteral("Open"));
    QCOMPARE(MainWindowProbe::exitAction(*window)->text(), QStringLiteral("Exit"));
}

// These are the same six design sizes as in the factor 1 rows of scaledSizes, here tied to the
// widgets by object name; a changed size has to be changed in both places.
void MainWindowFrameTest::pixelFonts_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("designPixels");

    QTest::newRow("title") << QStringLiteral("label_title") << 12;
    QTest::newRow("centre line") << QStringLiteral("label_center") << 19;
    QTest::newRow("file name") << QStringLiteral("label_name") << 16;
    QTest::newRow("version") << QStringLiteral("label_ver") << 12;
    QTest::newRow("connection line") << QStringLiteral("label_bottom_msg") << 12;
    QTest::newRow("update button") << QStringLiteral("btn_update") << 19;
}

// scaledSizes proves only the arithmetic; this shows that the result reaches the widget.
void MainWindowFrameTest::pixelFonts()
{
    QFETCH(QString, widget);
    QFETCH(int, designPixels);

    auto *target = window->findChild<QWidget *>(widget);
    QVERIFY(target);
    // pixelSize() is -1 for a font set in points, so this also fails if a widget loses its pixel
    // font.
    QCOMPARE(target->font().pixelSize(), scaledPixels(designPixels, screenScaleFactor()));
    QCOMPARE(target->font().weight(), 50);
}

// The names must be listed in sorted order, because the test sorts what it finds before comparing.
void MainWindowFrameTest::accessibleButtons_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("main window") << QStringLiteral("window")
                                 << QStringList { QStringLiteral("Choose firmware file"), QStringLiteral("Close"),
                                        QStringLiteral("Collect log"), QStringLiteral("Factory reset"),
                                        QStringLiteral("Pair info"), QStringLiteral("Start upgrading") };
    QTest::newRow("update card, failure page")
        << QStringLiteral("card") << QStringList { QStringLiteral("Cancel"), QStringLiteral("Reinstall") };
    QTest::newRow("confirmation") << QStringLiteral("confirmation")
                                  << QStringList { QStringLiteral("Cancel"), QStringLiteral("OK") };
}

// Each surface has to be on screen while its tree is read, since collectButtons passes over
// invisible buttons. That is why the card is shown first and the confirmation is read while it is
// open.
void MainWindowFrameTest::accessibleButtons()
{
    QFETCH(QString, surface);
    QFETCH(QStringList, names);

    QStringList seen;
    if (surface == QLatin1String("window")) {
        collectButtons(QAccessible::queryAccessibleInterface(window.get()), &seen);
    } else if (surface == QLatin1String("card")) {
        DongleUpdateDialog *card = MainWindowProbe::updateDialog(*window);
        // Puts the card on its failure page, whose buttons the row lists.
        card->updateFail(3);
        card->show();
        collectButtons(QAccessible::queryAccessibleInterface(card), &seen);
        card->hide();
    } else {
        // Has to exist before the click that opens the confirmation. The handler reads the buttons
        // while the dialog is open and then rejects it, so the reset is not confirmed.
        ConfirmationAnswer confirmation([&](TipDialog *tip) {
            collectButtons(QAccessible::queryAccessibleInterface(tip), &seen);
            tip->reject();
        });
        button("pushButton_reset")->click();
    }
    seen.sort();
    QCOMPARE(seen, names);
}

// Follows Qt's focus chain, which is a ring through the widgets of the window, and notes the
// buttons that Tab would stop at.
void MainWindowFrameTest::tabOrder()
{
    QStringList order;
    QWidget *start = button("btn_get_file");
    QWidget *at = start;
    // The walk ends when it is back at the first button; the limit of 20 stops it when far more
    // buttons turn up than the six expected.
    do {
        // The chain also holds labels and other widgets Tab passes over, hence the filter.
        // TabFocus is one bit of the policy, so strong focus counts as well.
        if (qobject_cast<QPushButton *>(at) && (at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(window.get()))
            order << at->objectName();
        at = at->nextInFocusChain();
    } while (at != start && order.size() < 20);
    QCOMPARE(order,
        (QStringList { QStringLiteral("btn_get_file"), QStringLiteral("btn_update"), QStringLiteral("pushButton_reset"),
            QStringLiteral("btn_log"), QStringLiteral("pushButton"), QStringLiteral("btn_close") }));
}

// Grabs each button without and with focus and demands different pictures, so a style sheet that
// hides the focus frame fails here.
void MainWindowFrameTest::focusIsVisible()
{
    window->activateWindow();
    // hasFocus() is true only in the active window, so the checks below depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    for (const char *name :
        { "btn_get_file", "btn_update", "pushButton_reset", "btn_log", "pushButton", "btn_close" }) {
        QPushButton *target = button(name);
        // Takes the focus off the button left focused by the previous round, so that the plain
        // picture really shows no focus.
        window->setFocus(Qt::OtherFocusReason);
        target->clearFocus();
        QCoreApplication::processEvents();
        const QImage plain = target->grab().toImage();
        // Given as if by the Tab key, the case in which the user must see where the focus is.
        target->setFocus(Qt::TabFocusReason);
        // Without this check, equal pictures could also mean that the button never received the
        // focus.
        QVERIFY(target->hasFocus());
        const QImage focused = target->grab().toImage();
        QVERIFY2(plain != focused, name);
    }
}

QTEST_MAIN(MainWindowFrameTest)
#include "tst_mainwindow_frame.moc"
