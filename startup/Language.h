#pragma once

#include <QLocale>

class QCoreApplication;

// Windows language identifiers the tool distinguishes.
constexpr int LANGUAGE_ENGLISH_US = 1033; // 0x0409
constexpr int LANGUAGE_CHINESE_SIMPLIFIED = 2052; // 0x0804

// The identifier for a locale: simplified Chinese of the PRC gives 2052,
// anything else 1033.
int languageIdForLocale(const QLocale &locale);
// The user's interface language (GetUserDefaultUILanguage on Windows,
// QLocale::system() elsewhere).
int userInterfaceLanguage();
// The compiled catalogue for a language identifier: ":/lang/zh.qm" for 2052,
// ":/lang/en.qm" for every other value.
QString catalogueForLanguage(int languageId);
// Creates, loads and installs the interface translation. The translator lives
// until the process ends.
void loadTranslator(QCoreApplication *app);
