// The main window draws its watermark itself, from an image decoded beside
// the start-up, instead of its form's style sheet: the pixels must be the
// sheet's, and only a plain border image may be taken over.

#include "BorderImage.h"
#include "FormHosts.h"
#include "ImagePreload.h"
#include "MainWindow.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

#include <memory>

namespace {

// The panel as it draws itself, without its children.
QImage panel(QWidget *top)
{
    QWidget *widget = top->findChild<QWidget *>(QStringLiteral("widget_main"));
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Clearing them makes any spot the panel leaves unpainted
    // come out the same in both images, so the comparison does not depend on leftover memory.
    image.fill(Qt::transparent);
    // Giving only DrawWindowBackground leaves out DrawChildren, which the default flags include;
    // labels and buttons would otherwise cover part of the watermark.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// Counts pixels that are not opaque white. A plain white panel gives 0; a transparent pixel counts
// as well, since its alpha differs from the 255 that qRgb sets.
int watermarkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != qRgb(255, 255, 255);
    return count;
}

} // namespace

// Covers the takeover in three parts: the drawn result, the preloaded image it starts from, and
// the decision which style sheets qualify.
class WatermarkTest : public QObject
{
    Q_OBJECT
private slots:
    void drawnAsTheSheetDrawsIt_data();
    void drawnAsTheSheetDrawsIt();
    void preloadedImageIsTheResource();
    void onlyAPlainBorderImageIsTakenOver_data();
    void onlyAPlainBorderImageIsTakenOver();
};

// The larger sizes make the image scale: 933 by 626 is about 1.33 times the design size, a factor
// that needs interpolation, and 1400 by 940 is exactly 2.
void WatermarkTest::drawnAsTheSheetDrawsIt_data()
{
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("design size") << QSize(700, 470);
    QTest::newRow("a third larger") << QSize(933, 626);
    QTest::newRow("twice the size") << QSize(1400, 940);
}

void WatermarkTest::drawnAsTheSheetDrawsIt()
{
    QFETCH(QSize, windowSize);
    const std::unique_ptr<QWidget> form = buildForm(Form::MainWindow);
    // Both windows get the same fixed size before they are shown, so their layouts give the panels
    // equal sizes and the images can be compared pixel by pixel.
    form->setFixedSize(windowSize);
    form->show();
    MainWindow window;
    window.setFixedSize(windowSize);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage bySheet = panel(form.get());
    const QImage byWindow = panel(&window);
    QCOMPARE(byWindow.size(), bySheet.size());
    // Without this check two blank panels would compare equal and the test would pass with no
    // watermark at all.
    QVERIFY(watermarkPixels(bySheet) > 1000); // the sheet does draw it
    QCOMPARE(byWindow, bySheet);
}

void WatermarkTest::preloadedImageIsTheResource()
{
    // Converted to the format expected from take, because images of different formats do not
    // compare equal even when they show the same picture.
    const QImage direct = QImage(MainWindow::watermarkImage()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const ImagePreload preload(MainWindow::watermarkImage());
    const QImage taken = ImagePreload::take(MainWindow::watermarkImage());
    QCOMPARE(taken.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(taken, direct);
    // Another path is not the preloaded one.
    QCOMPARE(ImagePreload::take(QStringLiteral(":/res/app_icon.png")).size(), QSize(32, 32));
}

// The two plain rows differ in spacing and in the final semicolon, which must not matter. The
// others each add one thing that makes the border more than a single stretched image, or name a
// different path, and must be refused.
void WatermarkTest::onlyAPlainBorderImageIsTakenOver_data()
{
    const QString path = QStringLiteral(":/res/update_bg.png");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("plain");
    QTest::newRow("the form's sheet")
        << "QWidget #widget_main{\nbackground:white;\nborder-image:url(:/res/update_bg.png)\n}" << path << true;
    QTest::newRow("a declaration ending in a semicolon")
        << "QWidget{background:white; border-image: url( :/res/update_bg.png );}" << path << true;
    QTest::newRow("another image") << "QWidget{border-image:url(:/res/app_icon.png)}" << path << false;
    // Guards against a bare prefix match: the wanted path is followed by ".old" where the closing
    // bracket should come.
    QTest::newRow("a path the wanted one is the start of")
        << "QWidget{border-image:url(:/res/update_bg.png.old)}" << path << false;
    QTest::newRow("slices") << "QWidget{border-image:url(:/res/update_bg.png) 10 10 10 10}" << path << false;
    QTest::newRow("a repeat rule") << "QWidget{border-image:url(:/res/update_bg.png) repeat}" << path << false;
    QTest::newRow("border widths") << "QWidget{border-width:4px;\nborder-image:url(:/res/update_bg.png)}" << path
                                   << false;
    QTest::newRow("a border") << "QWidget{border: 1px solid black; border-image:url(:/res/update_bg.png)}" << path
                              << false;
    QTest::newRow("a border on one side")
        << "QWidget{border-top: 2px solid black; border-image:url(:/res/update_bg.png)}" << path << false;
    QTest::newRow("rounded corners") << "QWidget{border-radius:4px; border-image:url(:/res/update_bg.png)}" << path
                                     << false;
    // The first rule alone would qualify; the second one changes the image by state, which a
    // single drawn image cannot reproduce.
    QTest::newRow("another image on hover")
        << "QWidget{border-image:url(:/res/update_bg.png)}\nQWidget:hover{border-image:url(:/res/app_icon.png)}" << path
        << false;
    QTest::newRow("no sheet") << QString() << path << false;
}

void WatermarkTest::onlyAPlainBorderImageIsTakenOver()
{
    QFETCH(QString, sheet);
    QFETCH(QString, path);
    QFETCH(bool, plain);
    QWidget widget;
    widget.setStyleSheet(sheet);
    QCOMPARE(hasPlainBorderImage(&widget, path), plain);
    // Only a sheet that qualifies may be handed to drawBorderImage, so the refused rows end here.
    if (!plain)
        return;
    drawBorderImage(&widget, path, [path] { return QPixmap(path); });
    // The declaration must be gone, or the sheet would go on drawing the image too, while the rest
    // of the sheet has to survive. The next check is literal, so every plain row needs
    // "background:white" without a space.
    QVERIFY(!widget.styleSheet().contains(QStringLiteral("border-image")));
    QVERIFY(widget.styleSheet().contains(QStringLiteral("background:white")));
}

QTEST_MAIN(WatermarkTest)
#include "tst_watermark.moc"
