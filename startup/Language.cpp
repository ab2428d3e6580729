#include "Language.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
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

QString qtCatalogueForLanguage(int languageId)
{
    return languageId == LANGUAGE_CHINESE_SIMPLIFIED ? QStringLiteral("qtbase_zh_CN") : QString();
}

bool loadQtTranslator(QCoreApplication *app, int languageId)
{
    const QString name = qtCatalogueForLanguage(languageId);
    if (name.isEmpty())
        return false;
    auto *translator = new QTranslator(app);
    if (!translator->load(name, QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        qDebug() << "Qt's catalogue" << name << "is not installed";
        delete translator;
        return false;
    }
    app->installTranslator(translator);
    return true;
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
    // Qt's first: a later translator is asked first, and the tool's own
    // texts must win should a context ever be shared.
    loadQtTranslator(app, language);
    app->installTranslator(translator);
}
