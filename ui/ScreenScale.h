#pragma once

#include <QSize>

// Display scale factor for a screen of the given size: the smaller side over
// 1080 when that side exceeds 1080, otherwise exactly 1.0. Windows multiply
// their design sizes and pixel font sizes by it and truncate.
float scaleFactorForScreen(const QSize &screenSize);

// The scale factor of the primary screen, measured anew on every call.
float screenScaleFactor();

class QWidget;

// Gives the widget a copy of its current font with the pixel size
// designPixels * scale (truncated) and normal weight; the family stays.
void setScaledPixelFont(QWidget *widget, int designPixels, float scale);
