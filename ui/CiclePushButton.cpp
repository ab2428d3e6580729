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
    const QString radius = QString::number((event->size().height() - 1) / 2);
    setStyleSheet(QStringLiteral("QPushButton{ color:#1E4072;background:white; padding:6px;")
        + QStringLiteral("border-radius:") + radius + QStringLiteral("px;") + QStringLiteral("padding-left:") + radius
        + QStringLiteral("px;") + QStringLiteral("padding-right:") + radius + QStringLiteral("px;")
        + QStringLiteral("} QPushButton:hover{background:#EEEEEE;}")
        + QStringLiteral(" QPushButton:disabled{background:gray;}"));
}
