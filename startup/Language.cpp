#include "Language.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

int languageIdForLocale(const QLocale &locale)
{
    const bool simplifiedChinese = locale.language() == QLocale::Chinese && locale.country() == QLocale::China
        && (locale.script() == QLocale::SimplifiedHanScript || locale.script() == QLocale::AnyScript);
    return simplifiedChinese ? LANGUAGE_CHINESE_SIMPLIFIED : LANGUAGE_ENGLISH_US;
}

int userInterfaceLanguage()
{
#ifdef Q_OS_WIN
    return GetUserDefaultUILanguage();
#else
    return languageIdForLocale(QLocale::system());
#endif
}

QString catalogueForLanguage(int languageId)
{
    return languageId == LANGUAGE_CHINESE_SIMPLIFIED ? QStringLiteral(":/lang/zh.qm") : QStringLiteral(":/lang/en.qm");
}

void loadTranslator(QCoreApplication *app)
{
    const int language = userInterfaceLanguage();
    // Lives until the process ends; the static keeps it reachable.
    static QTranslator *translator = nullptr;
    translator = new QTranslator;
    // The logger has no destinations yet, so this goes to Qt's own output.
    qDebug() << (language == LANGUAGE_CHINESE_SIMPLIFIED ? "load zh.qm" : "load en.qm");
    translator->load(catalogueForLanguage(language));
    app->installTranslator(translator);
}
