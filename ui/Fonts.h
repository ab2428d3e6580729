#pragma once

// The forms name Windows font families ("微软雅黑", "Calibri"). Where those are
// not installed, map them to metric-compatible families that Debian ships
// (fonts-noto-cjk, fonts-crosextra-carlito), so that the layout keeps its
// widths and the Chinese texts do not fall back to an arbitrary face.
// Call once, right after the QApplication exists.
void installFontSubstitutions();
