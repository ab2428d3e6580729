#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>

// Stands in for the desktop's handler of folder URLs
// (QDesktopServices::setUrlHandler(..., "openUrl")). The worker opens the log
// folder from its own thread, so the list is guarded.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls();
    int count();
    void clear();

public slots:
    void openUrl(const QUrl &url);

private:
    QMutex mutex;
    QList<QUrl> opened;
};
