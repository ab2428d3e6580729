#include "WindowFrame.h"

#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#ifdef FLUX_HAVE_XCB
#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

constexpr int solidAlpha = 240;

#ifdef FLUX_HAVE_XCB
// A short connection of our own: the question is one round trip, and the
// server answers it the same whichever client asks.
bool x11CompositorRunning()
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screen);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return false;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    bool owned = false;
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner
            = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return owned;
}
#endif

// The card's own painting, without the window background, tells where it is
// solid. A painted shadow is translucent and stays outside; so do the
// outermost, half-covered pixels of an antialiased outline.
QRegion paintedRegion(QWidget *card)
{
    QImage image(card->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    card->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Index 1 is the bitmap's color1: inside the region.
    QImage solid(image.size(), QImage::Format_MonoLSB);
    solid.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) });
    solid.fill(0);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= solidAlpha)
                solid.setPixel(x, y, 1);
        }
    }
    return QRegion(QBitmap::fromImage(solid));
}

class CardMask : public QObject
{
public:
    explicit CardMask(QWidget *card)
        : QObject(card)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto *card = static_cast<QWidget *>(watched);
            if (!card->size().isEmpty() && !busy) {
                busy = true; // render() sends events of its own
                // Rendered without the old mask: render() would paint only
                // inside it, moved to the image's corner.
                card->clearMask();
                card->setMask(paintedRegion(card));
                busy = false;
            }
        }
        return false;
    }

private:
    bool busy = false;
};

} // namespace

bool compositorRunning()
{
    const QString platform = QGuiApplication::platformName();
#ifdef FLUX_HAVE_XCB
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
#endif
    // Wayland composites by design; the offscreen, VNC and Windows platforms
    // keep the alpha channel.
    return true;
}

void fitCardToCompositor(QWidget *card)
{
    if (compositorRunning())
        return;
    card->setAttribute(Qt::WA_TranslucentBackground, false);
    card->installEventFilter(new CardMask(card));
}
