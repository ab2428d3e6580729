/*
 * Scales the main window's design sizes and lists its fonts' unscaled sizes.
 */
#include "FrameScale.h"

QSize scaledWindowSize(float scale)
{
    return QSize(scaledPixels(700, scale), scaledPixels(470, scale));
}

int scaledPixels(int designPixels, float scale)
{
    // 470 at 1.25 is 587.5, cut to 587.
    return static_cast<int>(static_cast<float>(designPixels) * scale);
}

const QVector<PixelFont> &mainWindowPixelFonts()
{
    // Static, so the returned reference stays valid after the call.
    static const QVector<PixelFont> fonts = {
        { "label_title", 12 },
        { "label_center", 19 },
        { "label_name", 16 },
        { "label_ver", 12 },
        { "label_bottom_msg", 12 },
        { "btn_update", 19 },
    };
    return fonts;
}
