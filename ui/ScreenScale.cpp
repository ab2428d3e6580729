#include "ScreenScale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

float scaleFactorForScreen(const QSize &screenSize)
{
    const int smaller = screenSize.height() < screenSize.width() ? screenSize.height() : screenSize.width();
    if (smaller > 1080)
        return static_cast<float>(smaller) / 1080.0f;
    return 1.0f;
}

float screenScaleFactor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0f; // no display (yet): keep the design sizes
    return scaleFactorForScreen(screen->geometry().size());
}

void setScaledPixelFont(QWidget *widget, int designPixels, float scale)
{
    QFont font = widget->font();
    font.setPixelSize(static_cast<int>(static_cast<float>(designPixels) * scale));
    font.setWeight(QFont::Normal);
    widget->setFont(font);
}
