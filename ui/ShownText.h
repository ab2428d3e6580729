#pragma once

#include <QString>

// Texts from outside (the dongle's, adb's, a file's name) shown in the window.

// For a single line: carriage returns, line feeds, tabs and every other
// control or line-separating character written as an escape ("\r", "\n",
// "\t", "\x1B", "\u2028"), so that the text stays on its line. A backslash
// stays as it is.
QString oneLineText(const QString &text);

// For a text of several lines: CR LF and a lone CR become line feeds; tabs
// stay; every other control character is written as an escape as above.
QString printableLines(const QString &text);
