#include "Fonts.h"

#include <QFont>
#include <QGuiApplication>
#include <QString>

void installFontSubstitutions()
{
    const QString cjk = QStringLiteral("Noto Sans CJK SC");
    // The forms use the Chinese name; style sheets and Qt's own font matching
    // may use the Latin one.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), cjk);
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), cjk);
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));

    QFont defaultFont = QGuiApplication::font();
    defaultFont.setPointSize(9);
    QGuiApplication::setFont(defaultFont);
}
