#include "Fonts.h"

#include <QApplication>
#include <QFont>
#include <QString>

void installFontSubstitutions()
{
    const QString cjk = QStringLiteral("Noto Sans CJK SC");
    // The forms use the Chinese name; style sheets and Qt's own font matching
    // may use the Latin one.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), cjk);
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), cjk);
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));

    QFont defaultFont = QApplication::font();
    defaultFont.setPointSize(9);
    QApplication::setFont(defaultFont);
}
