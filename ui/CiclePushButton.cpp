#include "CiclePushButton.h"

#include <QResizeEvent>

CiclePushButton::CiclePushButton(QWidget *parent)
    : QPushButton(parent)
{
}

void CiclePushButton::resizeEvent(QResizeEvent *event)
{
    // One pixel less than the height keeps the rounded ends from touching
    // the widget's edge.
    const int corner = (event->size().height() - 1) / 2;
    const QString radius = QString::number(corner);
    // Keyboard focus shows as an orange ring; the padding gives way to it so
    // that the text stays where it is.
    const QString inset = QString::number(qMax(corner - 2, 0));
    setStyleSheet(QStringLiteral("QPushButton{ color:#1E4072;background:white; padding:6px;")
        + QStringLiteral("border-radius:") + radius + QStringLiteral("px;") + QStringLiteral("padding-left:") + radius
        + QStringLiteral("px;") + QStringLiteral("padding-right:") + radius + QStringLiteral("px;")
        + QStringLiteral("} QPushButton:hover{background:#EEEEEE;}")
        + QStringLiteral(" QPushButton:disabled{background:gray;}")
        + QStringLiteral(" QPushButton:focus{border:2px solid #F2A33A;padding:4px;padding-left:") + inset
        + QStringLiteral("px;padding-right:") + inset + QStringLiteral("px;}"));
}
