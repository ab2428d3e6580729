#include "GuiResourcesPreload.h"

#include <QFontDatabase>
#include <QImageReader>

GuiResourcesPreload::GuiResourcesPreload()
{
    thread = std::thread([] {
        // Asking every plugin for its formats loads them all.
        QImageReader::supportedImageFormats();
        QFontDatabase().families();
    });
}

GuiResourcesPreload::~GuiResourcesPreload()
{
    if (thread.joinable())
        thread.join();
}
