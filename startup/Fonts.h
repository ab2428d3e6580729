#pragma once

// The forms name Windows font families ("微软雅黑", "Calibri"). Where those are
// not installed, map them to metric-compatible families that Debian ships
// (fonts-noto-cjk, fonts-crosextra-carlito), so that the layout keeps its
// widths and the Chinese texts do not fall back to an arbitrary face.
// Texts without a size of their own take the application's default size; the
// forms were laid out for the Windows desktop's 9 points, so that becomes the
// default here too (the Linux desktops' 10 to 12 points would make "Pair info"
// and the serial-number line larger than their neighbours).
// Call once, right after the QApplication exists.
void installFontSubstitutions();
