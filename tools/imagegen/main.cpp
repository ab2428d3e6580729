// Draws the tool's images: the window watermark, the application icon, the
// close and folder glyphs, the update card and the desktop icons.
//
//   fluxmender-imagegen <images-folder> <hicolor-folder>
//
// Everything is drawn with QPainter so that the PNGs in the repository can be
// regenerated exactly (`make images`).

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QtMath>

#include <algorithm>
#include <cstdio>

namespace {

const QColor brandBlue(0x1E, 0x40, 0x72);

QImage blankImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

bool save(const QImage &image, const QString &path)
{
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The same pixels as a palette image, for an image of few colours: it decodes
// to one byte a pixel instead of four. The window's watermark (1360 x 900, 11
// colours) is read while the window is first drawn, and that takes less than
// half as long this way.
bool savePalette(const QImage &image, const QString &path)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QVector<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (!colours.contains(line[x])) {
                if (colours.size() == 256)
                    return save(image, path);
                colours.append(line[x]);
            }
        }
    }
    const QImage indexed
        = argb.convertToFormat(QImage::Format_Indexed8, colours, Qt::ThresholdDither | Qt::AvoidDither);
    if (indexed.convertToFormat(QImage::Format_ARGB32) != argb || !indexed.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s with a palette\n", qPrintable(path));
        return false;
    }
    return true;
}

// The motif in a unit square: an upward arrow (head and shaft) and, below it,
// a bar. The shapes do not touch, so each can be filled or outlined alone.
QPolygonF unitArrow()
{
    return QPolygonF({ { 0.50, 0.10 }, { 0.84, 0.46 }, { 0.62, 0.46 }, { 0.62, 0.66 }, { 0.38, 0.66 }, { 0.38, 0.46 },
        { 0.16, 0.46 } });
}

QRectF unitBar()
{
    return QRectF(QPointF(0.18, 0.74), QPointF(0.82, 0.86));
}

QPointF place(const QRectF &box, QPointF unit)
{
    return { box.left() + unit.x() * box.width(), box.top() + unit.y() * box.height() };
}

// #1E4072 square with the white motif: the application and desktop icon.
QImage appIcon(int size)
{
    QImage image = blankImage(size, size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), brandBlue);
    const QRectF box(0, 0, size, size);
    QPolygonF arrow;
    for (const QPointF &p : unitArrow())
        arrow << place(box, p);
    const QRectF bar(place(box, unitBar().topLeft()), place(box, unitBar().bottomRight()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPolygon(arrow);
    painter.drawRect(bar);
    return image;
}

// The watermark behind the main window: the outline of an arrow above two
// bars in the lower right corner, so faint that the white panel stays white.
// All strokes are united into one shape and filled once, so no pixel gets
// more than the one alpha where strokes would cross.
QImage backgroundWatermark()
{
    QImage image = blankImage(1360, 900);
    const QRectF area(QPointF(1064, 524), QPointF(1344, 878)); // pixels 1064..1343 x 524..877
    const qreal pen = 8;
    const QRectF box = area.adjusted(pen, pen, -pen, -pen);

    QPainterPath outline;
    QPolygonF arrow;
    const QRectF arrowBox(box.left(), box.top(), box.width(), box.height() * 0.78);
    for (const QPointF &p : unitArrow())
        arrow << place(arrowBox, QPointF(p.x(), (p.y() - 0.10) / 0.56));
    arrow << arrow.first();
    outline.addPolygon(arrow);
    const qreal barHeight = box.height() * 0.07;
    const qreal gap = box.height() * 0.04;
    const qreal firstBarTop = box.bottom() - 2 * barHeight - gap;
    outline.addRect(QRectF(box.left(), firstBarTop, box.width(), barHeight));
    outline.addRect(QRectF(box.left(), box.bottom() - barHeight, box.width(), barHeight));

    QPainterPathStroker stroker;
    stroker.setWidth(pen);
    stroker.setJoinStyle(Qt::MiterJoin);
    const QPainterPath stroke = stroker.createStroke(outline).simplified();

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);
    painter.fillPath(stroke, QColor(0, 0, 0, 10));
    return image;
}

// The hover images are the normal ones with every pixel's alpha halved;
// painting with half opacity would darken the spot where two strokes cross.
QImage halfOpacity(const QImage &source)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]) / 2);
    }
    return image;
}

QImage closeGlyph()
{
    QImage image = blankImage(30, 32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(brandBlue, 2.5, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre(15, 16);
    const qreal half = 6.5;
    painter.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    painter.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
    return image;
}

QImage folderGlyph()
{
    QImage image = blankImage(70, 70);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(brandBlue, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath folder;
    folder.moveTo(14, 20);
    folder.lineTo(29, 20);
    folder.lineTo(34, 26);
    folder.lineTo(56, 26);
    folder.lineTo(56, 52);
    folder.lineTo(14, 52);
    folder.closeSubpath();
    folder.moveTo(14, 31);
    folder.lineTo(56, 31);
    painter.drawPath(folder);
    return image;
}

// Signed distance from p to a rounded rectangle (negative inside), and the
// vertical share of the direction from the card to p (1 straight below,
// -1 straight above, 0 beside it).
struct CardDistance
{
    qreal distance = 0;
    qreal downward = 0;
};

CardDistance cardDistance(QPointF p, const QRectF &card, qreal radius)
{
    const QPointF centre = card.center();
    const qreal qx = qAbs(p.x() - centre.x()) - (card.width() / 2 - radius);
    const qreal qy = qAbs(p.y() - centre.y()) - (card.height() / 2 - radius);
    const qreal ox = std::max(qx, 0.0);
    const qreal oy = std::max(qy, 0.0);
    const qreal outside = qSqrt(ox * ox + oy * oy);
    CardDistance result;
    result.distance = outside + std::min(std::max(qx, qy), 0.0) - radius;
    if (outside > 0)
        result.downward = (p.y() > centre.y() ? oy : -oy) / outside;
    return result;
}

// The update card: an opaque #1E4072 rounded card over a soft black shadow
// that is strongest and widest below the card and weakest above it.
QImage toastCard()
{
    QImage image = blankImage(908, 614);
    const QRectF card(QPointF(24, 28), QPointF(884, 586)); // pixels 24..883 x 28..585
    const qreal radius = 40;

    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const CardDistance d = cardDistance(QPointF(x + 0.5, y + 0.5), card, radius);
            if (d.distance < 0)
                continue; // the card itself is painted below
            const qreal t = d.downward;
            const qreal peak = t >= 0 ? 60 + 62 * t : 60 - 25 * -t;
            const qreal reach = t >= 0 ? 14 + 6 * t : 14 - 4 * -t;
            if (d.distance >= reach)
                continue;
            const qreal fade = 1 - d.distance / reach;
            const int alpha = qRound(peak * fade * fade);
            line[x] = qRgba(0, 0, 0, alpha); // black: premultiplied equals straight
        }
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brandBlue);
    painter.drawRoundedRect(card, radius, radius);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <images-folder> <hicolor-folder>\n", argv[0]);
        return 2;
    }
    const QDir images(QString::fromLocal8Bit(argv[1]));
    const QDir hicolor(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(images.path()))
        return 1;

    bool ok = savePalette(backgroundWatermark(), images.filePath("update_bg.png"));
    ok = save(appIcon(32), images.filePath("app_icon.png")) && ok;
    const QImage close = closeGlyph();
    ok = save(close, images.filePath("close_normal.png")) && ok;
    ok = save(halfOpacity(close), images.filePath("close_pressed.png")) && ok;
    const QImage folder = folderGlyph();
    ok = save(folder, images.filePath("folder_normal.png")) && ok;
    ok = save(halfOpacity(folder), images.filePath("folder_pressed.png")) && ok;
    ok = save(toastCard(), images.filePath("toast_bg.png")) && ok;

    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const QString appsFolder = QStringLiteral("%1x%1/apps").arg(size);
        if (!hicolor.mkpath(appsFolder)) {
            ok = false;
            continue;
        }
        ok = save(appIcon(size), hicolor.filePath(appsFolder + "/fluxmender.png")) && ok;
    }
    return ok ? 0 : 1;
}
