// A reference for the first-paint benchmark: the main window's form alone,
// drawn as the window draws it (raster widgets, the same fonts, catalogue,
// pixel fonts and size, the same early loads beside the start-up,
// the watermark drawn from the preloaded image)
// and the two texts the window sets on it, but without anything else the
// tool does at start: no single-window check, no log, no worker, no tray, no
// status line, no keyboard focus rules, no frame of its own. What
// fluxmender takes beyond this program is its own start-up; what this program
// takes beyond the trivial one is Qt's cost of drawing this form.

#include "BorderImage.h"
#include "Fonts.h"
#include "FrameScale.h"
#include "GuiResourcesPreload.h"
#include "ImagePreload.h"
#include "Language.h"
#include "MainWindow.h"
#include "ScreenScale.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    const ImagePreload watermark(MainWindow::watermarkImage());
    installFontSubstitutions();
    const GuiResourcesPreload guiResources;
    loadTranslator(&app);
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    if (hasPlainBorderImage(ui.widget_main, MainWindow::watermarkImage())) {
        drawBorderImage(ui.widget_main, MainWindow::watermarkImage(),
            [] { return QPixmap::fromImage(ImagePreload::take(MainWindow::watermarkImage())); });
    }
    window.setWindowFlags(Qt::FramelessWindowHint);
    const float scale = screenScaleFactor();
    window.setFixedSize(scaledWindowSize(scale));
    for (const PixelFont &pixelFont : mainWindowPixelFonts()) {
        if (auto *widget = window.findChild<QWidget *>(QString::fromLatin1(pixelFont.objectName)))
            setScaledPixelFont(widget, pixelFont.designPixels, scale);
    }
    ui.label_ver->setText(QStringLiteral("v") + QStringLiteral(FLUX_VERSION));
    ui.label_bottom_msg->setText(QCoreApplication::translate("MainWindow", "DisConnect Device"));
    window.show();
    return app.exec();
}
