#include "GuiResourcesPreload.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>

#ifdef FLUX_HAVE_DBUS
#include <QDBusConnection>
#endif

GuiResourcesPreload::GuiResourcesPreload()
{
    thread = std::thread([] {
        // Asking every plugin for its formats loads them all.
        QImageReader::supportedImageFormats();
        QFontDatabase().families();
    });
#ifdef FLUX_HAVE_DBUS
    // On X11 and Wayland the first text set on a widget starts Qt's
    // accessibility bridge, which first connects to the session bus and waits
    // for it (without a bus, for the attempt to start one). The connection is
    // process-wide and made on Qt's own bus thread, so it may be asked for
    // here; the bridge then finds it made.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
        bus = std::thread([] { QDBusConnection::sessionBus(); });
#endif
}

GuiResourcesPreload::~GuiResourcesPreload()
{
    if (thread.joinable())
        thread.join();
    if (bus.joinable())
        bus.join();
}
