#pragma once

#include <QSize>
#include <QVector>

// The main window's sizes at a display scale factor: every design size and
// pixel font size is multiplied by the factor in single precision and
// truncated toward zero.

struct PixelFont
{
    const char *objectName; // the label or button of the main window's form
    int designPixels; // its pixel size at a factor of 1.0
};

// 700 x 470 times the factor.
QSize scaledWindowSize(float scale);
// designPixels times the factor.
int scaledPixels(int designPixels, float scale);
// The widgets that get pixel-sized fonts, in the order they are set.
const QVector<PixelFont> &mainWindowPixelFonts();
