#include "Fonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

// The Windows families named by the forms must resolve to the stand-ins the
// package depends on, not to whatever fontconfig would pick by itself.
class FontsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }

    void substitutes_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("standIn");
        QTest::newRow("Chinese name of the interface font")
            << QStringLiteral("微软雅黑") << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("Latin name of the interface font")
            << QStringLiteral("Microsoft YaHei") << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("dialog button font") << QStringLiteral("Calibri") << QStringLiteral("Carlito");
    }

    void substitutes()
    {
        QFETCH(QString, family);
        QFETCH(QString, standIn);
        // Qt keeps substitution names folded to lower case.
        QCOMPARE(QFont::substitutes(family).value(0).toLower(), standIn.toLower());
        // Only where the stand-in itself is installed can the match be checked.
        if (!QFontDatabase().families().contains(standIn))
            QSKIP("stand-in font not installed on this machine");
        if (QFontDatabase().families().contains(family))
            QSKIP("the original family is installed; it wins over its substitute");
        QFont font(family);
        font.setPixelSize(14);
        QCOMPARE(QFontInfo(font).family(), standIn);
    }
};

QTEST_MAIN(FontsTest)
#include "tst_fonts.moc"
