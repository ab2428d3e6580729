#include "BorderImage.h"

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>
#include <qdrawutil.h>

namespace {

QRegularExpression declarationFor(const QString &path)
{
    return QRegularExpression(QStringLiteral("border-image\\s*:\\s*url\\(\\s*") + QRegularExpression::escape(path)
        + QStringLiteral("\\s*\\)\\s*(;|(?=\\s*\\}))"));
}

// Paints the image when the widget paints, after Qt has drawn the sheet's
// background and before the widget's own paint event and its children.
class BorderImagePainter : public QObject
{
public:
    BorderImagePainter(QWidget *widget, std::function<QPixmap()> image)
        : QObject(widget)
        , source(std::move(image))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            if (source) {
                pixmap = source();
                source = nullptr;
            }
            auto *widget = static_cast<QWidget *>(watched);
            QPainter painter(widget);
            // As the style sheet draws a border image: clipped to the widget,
            // smooth, the whole image into the whole rectangle.
            painter.setClipRect(widget->rect(), Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            qDrawBorderPixmap(
                &painter, widget->rect(), QMargins(), pixmap, pixmap.rect(), QMargins(), QTileRules(Qt::StretchTile));
        }
        return false;
    }

private:
    std::function<QPixmap()> source; // until the first paint
    QPixmap pixmap;
};

} // namespace

bool hasPlainBorderImage(const QWidget *widget, const QString &path)
{
    const QString sheet = widget->styleSheet();
    // Anything that changes how a border image is drawn.
    static const QRegularExpression otherRules(
        QStringLiteral("border-image-|border(-[a-z]+)?-width|border(-(top|right|bottom|left))?\\s*:|border-radius"));
    return sheet.count(declarationFor(path)) == 1 && sheet.count(QStringLiteral("border-image")) == 1
        && !sheet.contains(otherRules);
}

void drawBorderImage(QWidget *widget, const QString &path, std::function<QPixmap()> image)
{
    widget->setStyleSheet(widget->styleSheet().remove(declarationFor(path)));
    // Qt may have read the old sheet already (a child's font set since did);
    // a sheet changed before the widget is polished does not make it read the
    // sheet again, but unpolishing a widget under a style sheet does.
    widget->setAttribute(Qt::WA_StyleSheet);
    widget->style()->unpolish(widget);
    widget->installEventFilter(new BorderImagePainter(widget, std::move(image)));
}
