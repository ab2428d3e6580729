#pragma once

#include <QImage>
#include <QString>

#include <future>

// Decodes an image on a thread of its own for a window that will soon need
// it, so that the GUI thread does not decode it on the way to its first
// frame. The image is converted to the format a raster pixmap keeps
// (premultiplied ARGB), so that QPixmap::fromImage takes it as it is.
//
// Start it once the QApplication exists (decoding makes Qt objects on the
// thread, and the first thread to make one counts as Qt's main thread) and
// keep it while the window is built; the destructor waits for the thread.
// One preload at a time.
class ImagePreload
{
public:
    explicit ImagePreload(const QString &path);
    ~ImagePreload();
    ImagePreload(const ImagePreload &) = delete;
    ImagePreload &operator=(const ImagePreload &) = delete;

    // The image at `path`: the preloaded one if a preload of that path runs
    // (waiting for it; a second take decodes anew), else decoded now. A null
    // image when it cannot be read.
    static QImage take(const QString &path);

private:
    QString path;
    std::future<QImage> image;
};
