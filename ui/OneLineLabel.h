#pragma once

#include <Qt>

class QLabel;
class QString;

// Shows an outside text (the dongle's version, serial number, a package's
// file name) on one line of a label, however long or broken it is: line
// breaks and other control characters are escaped (oneLineText), and a text
// wider than the label is elided to its width, again whenever the label is
// resized. When the shown text is not the text itself, the label's tool tip
// holds the whole of it, as plain text. The label's width no longer follows
// its text, so a long text cannot push the window's layout apart.
void showOneLine(QLabel *label, const QString &text, Qt::TextElideMode mode = Qt::ElideMiddle);

// A tool tip showing `text` as written (markup in it shown, not applied),
// wrapped within the screen however long its unbroken runs are.
QString plainToolTip(const QString &text);

// The whole text a label was last given through showOneLine, escaped.
QString oneLineFullText(const QLabel *label);
