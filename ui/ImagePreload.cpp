#include "ImagePreload.h"

#include <QFileInfo>
#include <QImageReader>

namespace {

ImagePreload *running = nullptr;

QImage decode(const QString &path)
{
    QImageReader reader(path);
    // By the file's suffix and Qt's own handlers: asking every image plugin
    // whether it reads the file would load them all on this thread first.
    reader.setFormat(QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull())
        image = QImageReader(path).read(); // a file whose suffix misleads
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

ImagePreload::ImagePreload(const QString &imagePath)
    : path(imagePath)
    , image(std::async(std::launch::async, decode, imagePath))
{
    running = this;
}

ImagePreload::~ImagePreload()
{
    if (running == this)
        running = nullptr;
    if (image.valid())
        image.wait();
}

QImage ImagePreload::take(const QString &path)
{
    if (running && running->path == path && running->image.valid())
        return running->image.get();
    return decode(path);
}
