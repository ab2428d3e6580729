#include "FileDestination.h"

#include <cstdio>

namespace FluxLog {

namespace {
void report(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

FileDestination::FileDestination(const QString &filePath, const QSharedPointer<RotationStrategy> &rotationPolicy)
    : rotation(rotationPolicy)
{
    file.setFileName(filePath);
    if (!file.open(openMode()))
        report(QStringLiteral("FluxLog: could not open log file ") + filePath);
    stream.setDevice(&file);
    stream.setCodec("UTF-8");
    rotation->attachFile(file);
}

QIODevice::OpenMode FileDestination::openMode() const
{
    return QIODevice::WriteOnly | QIODevice::Text | rotation->openModeFlag();
}

void FileDestination::write(const QString &line, Level)
{
    rotation->countMessage(line);
    if (rotation->needsRotation()) {
        reopen([this] { rotation->rotate(); });
    }
    if (!file.isOpen())
        return; // reported once when the open failed; the line is lost here only
    if (writeFailed)
        stream << '\n'; // the failed line may have been cut anywhere
    stream << line << '\n';
    stream.flush();
    if (stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError) {
        writeFailed = false;
        return;
    }
    // A full disk: the stream would refuse every later line and the file would
    // hold on to the unwritten bytes. Drop them with the handle and start
    // afresh, so that logging resumes once there is room again.
    if (!writeFailed)
        report(QStringLiteral("FluxLog: could not write log file ") + file.fileName());
    writeFailed = true;
    reopen([] {});
}

void FileDestination::reopen(const std::function<void()> &whileClosed)
{
    stream.setDevice(nullptr);
    file.close();
    whileClosed();
    if (!file.open(openMode()))
        report(QStringLiteral("FluxLog: could not reopen log file ") + file.fileName());
    rotation->attachFile(file);
    stream.setDevice(&file);
    stream.setCodec("UTF-8");
}

bool FileDestination::isValid()
{
    return file.isOpen();
}

} // namespace FluxLog
