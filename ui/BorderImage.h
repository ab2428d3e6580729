#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

// A style sheet's "border-image:url(<path>)" loads its image when the widget
// is first polished, on the GUI thread. For a large image on the way to a
// window's first frame, the window can hand over an image it already has
// (ImagePreload) and let the widget draw that instead.

// Whether `widget`'s own sheet draws `path` as a plain border image: the
// declaration "border-image:url(<path>)" with no slices, no repeat rule and no
// border widths, the one form drawBorderImage() draws the same as the sheet.
[[nodiscard]] bool hasPlainBorderImage(const QWidget *widget, const QString &path);

// Takes that declaration out of `widget`'s sheet and draws the image in its
// place exactly as the sheet drew it: stretched smoothly over the whole
// widget, above the sheet's background and below the children. `image` is
// called once, when the widget first paints (so an image still being decoded
// elsewhere is waited for as late as can be). Call before the widget is first
// shown, and only where hasPlainBorderImage() holds.
void drawBorderImage(QWidget *widget, const QString &path, std::function<QPixmap()> image);
