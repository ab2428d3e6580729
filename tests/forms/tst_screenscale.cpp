// The display scale factor, and the sizes and pixel fonts the two dialogs
// take from it. CTest runs this test on screens of several sizes (the
// offscreen screen and virtual screens of the vnc platform); the dialog rows
// for other screens than the current one are skipped.

#include "DongleUpdateDialog.h"
#include "ScreenScale.h"
#include "TipDialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <cstring>

namespace {

// Compares the bytes, not the values. QCOMPARE treats floats as equal when they are merely close,
// which would let a last-bit difference through.
bool sameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// The factor is tested first as a pure function of a screen size, then as read from the primary
// screen. The dialog tests check what comes out of it in real widgets.
class ScreenScaleTest : public QObject
{
    Q_OBJECT
private slots:
    void factorForScreen_data();
    void factorForScreen();
    void primaryScreenFactor();
    void dialogSizes_data();
    void dialogSizes();
    void dialogFonts_data();
    void dialogFonts();
};

void ScreenScaleTest::factorForScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<float>("factor");
    // The expected factors follow the shorter side divided by 1080, never less than 1. A 1366x768
    // screen would give about 0.71 and so stays at 1, while 1440 / 1080 gives 1.3333334.
    QTest::newRow("full HD") << QSize(1920, 1080) << 1.0f;
    QTest::newRow("small laptop") << QSize(1366, 768) << 1.0f;
    QTest::newRow("1440p") << QSize(2560, 1440) << 1.3333334f;
    QTest::newRow("4K") << QSize(3840, 2160) << 2.0f;
    QTest::newRow("portrait 1440p uses its width") << QSize(1440, 2560) << 1.3333334f;
    QTest::newRow("portrait full HD") << QSize(1080, 1920) << 1.0f;
    // One pixel over the limit must already scale, by about 1.0009, so the factor is neither
    // rounded nor stepped.
    QTest::newRow("square just above 1080") << QSize(1081, 1081) << 1081.0f / 1080.0f;
    QTest::newRow("tiny offscreen screen") << QSize(800, 600) << 1.0f;
}

void ScreenScaleTest::factorForScreen()
{
    QFETCH(QSize, screen);
    QFETCH(float, factor);
    // A failure prints this value with nine significant digits, enough to tell any two floats
    // apart.
    const float actual = scaleFactorForScreen(screen);
    // Bit-exact: callers truncate products, so a last-bit difference matters.
    QVERIFY2(sameFloat(actual, factor), qPrintable(QString::number(double(actual), 'g', 9)));
}

void ScreenScaleTest::primaryScreenFactor()
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The version without arguments must give the very same float as the pure function gets for
    // the primary screen's geometry.
    QVERIFY(sameFloat(screenScaleFactor(), scaleFactorForScreen(screen)));
}

void ScreenScaleTest::dialogSizes_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("updateCard");
    QTest::addColumn<QSize>("tipCard");
    QTest::newRow("800x600") << QSize(800, 600) << QSize(457, 307) << QSize(300, 200);
    // Products are truncated, not rounded: the tip card's height of 200 times 1.3333334 is 266.67
    // and becomes 266. The update card's 457x307 becomes 609x409.
    QTest::newRow("2560x1440") << QSize(2560, 1440) << QSize(609, 409) << QSize(400, 266);
    QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(914, 614) << QSize(600, 400);
}

void ScreenScaleTest::dialogSizes()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, updateCard);
    QFETCH(QSize, tipCard);
    // The dialogs take their factor from the real screen, so a row can be checked just where its
    // size matches. QSKIP leaves this row and the next one still runs.
    if (QGuiApplication::primaryScreen()->geometry().size() != screen)
        QSKIP("another screen size");
    // Both dialogs are measured straight after construction, without being shown, so the
    // constructor must already have set the final size.
    QCOMPARE(DongleUpdateDialog().size(), updateCard);
    QCOMPARE(TipDialog().size(), tipCard);
}

void ScreenScaleTest::dialogFonts_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("small"); // the 15-pixel design size
    QTest::addColumn<int>("large"); // the 20-pixel design size
    QTest::newRow("800x600") << QSize(800, 600) << 15 << 20;
    // The large font shows the truncation: 20 times 1.3333334 is 26.67 and gives 26, while 15
    // gives 20.
    QTest::newRow("2560x1440") << QSize(2560, 1440) << 20 << 26;
    QTest::newRow("3840x2160") << QSize(3840, 2160) << 30 << 40;
}

void ScreenScaleTest::dialogFonts()
{
    QFETCH(QSize, screen);
    QFETCH(int, small);
    QFETCH(int, large);
    if (QGuiApplication::primaryScreen()->geometry().size() != screen)
        QSKIP("another screen size");
    DongleUpdateDialog card;
    TipDialog tip;
    // Pairs a dialog and a child's object name with the expected pixel size. The names must match
    // the forms letter for letter, odd spellings included, or findChild returns null.
    const struct
    {
        QWidget *top;
        const char *name;
        int pixels;
    } expected[] = {
        { &card, "label_update_tip", small },
        { &card, "label_value", small },
        { &card, "label_title", large },
        { &card, "label_restart_tip", large },
        { &card, "label_failure_code", small },
        { &card, "label_fialure_tiltle", large },
        { &card, "btn_retry", small },
        { &card, "btn_cancel", small },
        { &tip, "label_tip", small },
        { &tip, "btn_ok", small },
    };
    for (const auto &e : expected) {
        auto *widget = e.top->findChild<QWidget *>(e.name);
        QVERIFY2(widget, e.name);
        // pixelSize() is -1 for a font set in points, so this also proves that the font was set in
        // pixels.
        QCOMPARE(widget->font().pixelSize(), e.pixels);
        QCOMPARE(widget->font().weight(), int(QFont::Normal));
        // family() gives the family that was asked for, not the one the system found, so the test
        // passes on machines without Calibri.
        QCOMPARE(widget->font().family(), QString("Calibri"));
    }
}

QTEST_MAIN(ScreenScaleTest)
#include "tst_screenscale.moc"
