// The embedded images: sizes, and the few pixels that make their look.

#include <QImage>
#include <QImageReader>
#include <QtTest>

namespace {

// qRgb sets alpha to 255 itself, so this is 0xff1e4072 and or-ing in 0xff000000u leaves it
// unchanged. Comparing a whole pixel with it checks opacity along with colour.
const QRgb brandBlue = qRgb(0x1E, 0x40, 0x72);

// Converting to ARGB32 gives the pixel tests plain, unpremultiplied colour and alpha, however the
// file is stored. A name that cannot be loaded yields a null image, whose 0x0 size fails sizes().
QImage load(const QString &name)
{
    return QImage(":/res/" + name).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its values with QFETCH by column name.
class ImagesTest : public QObject
{
    Q_OBJECT
private slots:
    void sizes_data();
    void sizes();
    void watermarkIsFaintAndInItsCorner();
    void watermarkIsStoredWithAPalette();
    void hoverImagesAreHalfOpacity_data();
    void hoverImagesAreHalfOpacity();
    void glyphsAreBrandBlue_data();
    void glyphsAreBrandBlue();
    void appIcon();
    void updateCard_data();
    void updateCard();
};

void ImagesTest::sizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("watermark") << "update_bg.png" << QSize(1360, 900);
    QTest::newRow("application icon") << "app_icon.png" << QSize(32, 32);
    QTest::newRow("close") << "close_normal.png" << QSize(30, 32);
    QTest::newRow("close, hovered") << "close_pressed.png" << QSize(30, 32);
    QTest::newRow("folder") << "folder_normal.png" << QSize(70, 70);
    QTest::newRow("folder, hovered") << "folder_pressed.png" << QSize(70, 70);
    QTest::newRow("update card") << "toast_bg.png" << QSize(908, 614);
}

void ImagesTest::sizes()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QCOMPARE(load(name).size(), size);
}

void ImagesTest::watermarkIsFaintAndInItsCorner()
{
    const QImage image = load("update_bg.png");
    // A QRect built from two points includes both, so the corner is 280 by 354 pixels. It leaves
    // 16 columns free at the right and 22 rows at the bottom of the 1360x900 image.
    const QRect corner(QPoint(1064, 524), QPoint(1343, 877));
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The colour stored under a fully transparent pixel is invisible, so it is neither
            // checked nor counted.
            if (qAlpha(p) == 0)
                continue;
            QVERIFY2(corner.contains(x, y), qPrintable(QString("pixel %1,%2 outside the corner").arg(x).arg(y)));
            QVERIFY(qAlpha(p) <= 10);
            // qRgb drops the pixel's own alpha on the left side, so this compares the colour
            // alone. The alpha has its own limit just above.
            QCOMPARE(qRgb(qRed(p), qGreen(p), qBlue(p)), qRgb(0, 0, 0));
            ++drawn;
        }
    }
    QVERIFY(drawn > 1000); // an outline, not an empty image
}

void ImagesTest::watermarkIsStoredWithAPalette()
{
    // The window reads the watermark while it draws its first frame: as a
    // palette image it is a quarter of the bytes to unpack, the same pixels.
    QImageReader reader(":/res/update_bg.png");
    // The reader is asked directly because load() converts to ARGB32, which would hide the stored
    // palette format.
    QCOMPARE(reader.imageFormat(), QImage::Format_Indexed8);
    const QImage image = reader.read();
    QVERIFY(image.colorCount() <= 16);
}

void ImagesTest::hoverImagesAreHalfOpacity_data()
{
    QTest::addColumn<QString>("normal");
    QTest::addColumn<QString>("hovered");
    QTest::newRow("close") << "close_normal.png"
                           << "close_pressed.png";
    QTest::newRow("folder") << "folder_normal.png"
                            << "folder_pressed.png";
}

void ImagesTest::hoverImagesAreHalfOpacity()
{
    QFETCH(QString, normal);
    QFETCH(QString, hovered);
    const QImage a = load(normal);
    const QImage b = load(hovered);
    // The loop uses one pair of coordinates for both images, so equal sizes must be established
    // first.
    QCOMPARE(a.size(), b.size());
    // Alpha alone is compared, with integer division and a tolerance of one. An opaque 255 halves
    // to 127, so 126 to 128 pass for the hovered image.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            QVERIFY(qAbs(qAlpha(a.pixel(x, y)) / 2 - qAlpha(b.pixel(x, y))) <= 1);
}

void ImagesTest::glyphsAreBrandBlue_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("close") << "close_normal.png";
    QTest::newRow("folder") << "folder_normal.png";
}

void ImagesTest::glyphsAreBrandBlue()
{
    QFETCH(QString, name);
    const QImage image = load(name);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // transparent ground
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Partly transparent pixels, such as smoothed edges, are left out. Just the fully
            // opaque ones must match the blue exactly.
            if (qAlpha(p) == 255) {
                QCOMPARE(p, brandBlue | 0xff000000u);
                ++opaque;
            }
        }
    }
    // Without this count an image with no opaque pixel would pass, since the loop would compare
    // nothing.
    QVERIFY(opaque > 20);
}

void ImagesTest::appIcon()
{
    const QImage image = load("app_icon.png");
    // The icon is 32x32, so 31 is the last column and row. Opaque blue in all four places means
    // the square has no rounded or transparent corners.
    for (const QPoint corner : { QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31) })
        QCOMPARE(image.pixel(corner), brandBlue | 0xff000000u);
    QCOMPARE(image.pixel(16, 12), qRgb(255, 255, 255)); // the arrow
    QCOMPARE(image.pixel(16, 25), qRgb(255, 255, 255)); // the bar below it
    QCOMPARE(image.pixel(16, 22), brandBlue | 0xff000000u); // the gap between them
}

void ImagesTest::updateCard_data()
{
    // Alpha ranges at chosen points: the card, its cut corner, the shadow
    // beside and below it, and the empty ground.
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("minAlpha");
    QTest::addColumn<int>("maxAlpha");
    QTest::newRow("card centre") << QPoint(454, 307) << 255 << 255;
    // Pairs with the shadow row at x 23: the card's opaque area begins exactly at column 24. In
    // the same way y 585 and 586 fix its bottom edge.
    QTest::newRow("card edge left") << QPoint(24, 307) << 255 << 255;
    QTest::newRow("card edge bottom") << QPoint(454, 585) << 255 << 255;
    // One pixel in from the left edge but near the top, where the rounding must have cut the card
    // away.
    QTest::newRow("outside the rounded corner") << QPoint(25, 29) << 0 << 130;
    QTest::newRow("shadow touching the left side") << QPoint(23, 307) << 40 << 70;
    QTest::newRow("shadow touching the bottom") << QPoint(454, 586) << 100 << 130;
    // Ten pixels out the shadow is still clear below the card, nearly gone beside it.
    QTest::newRow("shadow 10 px below") << QPoint(454, 595) << 20 << 90;
    QTest::newRow("shadow 10 px beside") << QPoint(13, 307) << 0 << 15;
    QTest::newRow("shadow gone 20 px to the side") << QPoint(3, 307) << 0 << 0;
    QTest::newRow("shadow gone above") << QPoint(454, 10) << 0 << 0;
    QTest::newRow("image corner") << QPoint(0, 0) << 0 << 0;
    QTest::newRow("image bottom corner") << QPoint(907, 613) << 0 << 0;
}

void ImagesTest::updateCard()
{
    QFETCH(QPoint, point);
    QFETCH(int, minAlpha);
    QFETCH(int, maxAlpha);
    const QImage image = load("toast_bg.png");
    const QRgb p = image.pixel(point);
    QVERIFY2(qAlpha(p) >= minAlpha && qAlpha(p) <= maxAlpha, qPrintable(QString::number(qAlpha(p))));
    // The card rows demand alpha 255 and so reach the colour check. The other rows allow 130 at
    // most and are judged by alpha alone.
    if (qAlpha(p) == 255)
        QCOMPARE(p, brandBlue | 0xff000000u);
}

// The guiless main creates no GUI application, which is enough because QImage works without a
// window system.
QTEST_GUILESS_MAIN(ImagesTest)
#include "tst_images.moc"
