// The interface language: the locale mapping that stands in for
// GetUserDefaultUILanguage here, and the catalogue chosen for an identifier.

#include "Language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

// Table-driven checks of two free functions: QtTest runs each test slot once per row that its
// _data slot adds. The first table goes from a locale name to a language number, the second from a
// number to a resource path. That path is then loaded and one text looked up, so a right path to a
// wrong or absent catalogue fails too.
class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void languageIdForLocale_data();
    void languageIdForLocale();
    void catalogueForLanguage_data();
    void catalogueForLanguage();
};

void TestLanguage::languageIdForLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("languageId");
    QTest::newRow("simplified Chinese of the PRC") << "zh_CN" << 2052;
    QTest::newRow("simplified Chinese of the PRC, with its script") << "zh-Hans-CN" << 2052;
    QTest::newRow("Chinese of Taiwan") << "zh_TW" << 1033;
    QTest::newRow("Chinese of Singapore") << "zh_SG" << 1033;
    // The territory is CN as in the first two rows, so a mapping that looked at the territory
    // alone would give 2052 and fail here.
    QTest::newRow("traditional script in the PRC") << "zh_Hant_CN" << 1033;
    QTest::newRow("English of the United States") << "en_US" << 1033;
    QTest::newRow("German") << "de_DE" << 1033;
    QTest::newRow("the C locale") << "C" << 1033;
}

void TestLanguage::languageIdForLocale()
{
    QFETCH(QString, locale);
    QFETCH(int, languageId);
    // The leading :: is needed: inside the class the plain name finds this slot, which hides the
    // free function.
    QCOMPARE(::languageIdForLocale(QLocale(locale)), languageId);
}

void TestLanguage::catalogueForLanguage_data()
{
    QTest::addColumn<int>("languageId");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("resetText"); // "str_reset" through the loaded catalogue
    QTest::newRow("1033, English (United States)") << 1033 << ":/lang/en.qm"
                                                   << "Factory reset";
    QTest::newRow("2052, Chinese (Simplified, PRC)") << 2052 << ":/lang/zh.qm" << QString::fromUtf8("工厂重置");
    // 1028 (0x404), 4100 (0x1004) and 2052 (0x804) share the low ten bits, 4, so choosing by those
    // bits alone would wrongly give zh.qm.
    QTest::newRow("1028, Chinese (Taiwan), gets English") << 1028 << ":/lang/en.qm"
                                                          << "Factory reset";
    QTest::newRow("4100, Chinese (Singapore), gets English") << 4100 << ":/lang/en.qm"
                                                             << "Factory reset";
    QTest::newRow("0, no language, gets English") << 0 << ":/lang/en.qm"
                                                  << "Factory reset";
}

void TestLanguage::catalogueForLanguage()
{
    QFETCH(int, languageId);
    QFETCH(QString, catalogue);
    QFETCH(QString, resetText);
    QCOMPARE(::catalogueForLanguage(languageId), catalogue);
    // The catalogue is in the resource tree under that complete path.
    QTranslator translator;
    QVERIFY(translator.load(catalogue));
    // Asks the translator directly, without installing it, so no row affects the next; a missing
    // key gives an empty string and fails.
    QCOMPARE(translator.translate("MainWindow", "str_reset"), resetText);
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
