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
// Qt's own catalogue for a language identifier, for the texts of the file
// dialog and the standard buttons: "qtbase_zh_CN" for 2052, empty for every
// other value (Qt's own texts are English).
QString qtCatalogueForLanguage(int languageId);
// Loads Qt's catalogue for the language from QLibraryInfo::TranslationsPath
// (Debian: qttranslations5-l10n) and installs it; the translator lives until
// the process ends. False when the language needs none or it is not installed.
bool loadQtTranslator(QCoreApplication *app, int languageId);
// Creates, loads and installs the interface translation and Qt's own
// catalogue for it. The translators live until the process ends.
void loadTranslator(QCoreApplication *app);
