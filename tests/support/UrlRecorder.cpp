/*
 * Keeps opened URLs in arrival order; every access locks one mutex, and readers get a copy.
 */
#include "UrlRecorder.h"

QList<QUrl> UrlRecorder::urls()
{
    QMutexLocker lock(&mutex);
    return opened;
}

int UrlRecorder::count()
{
    QMutexLocker lock(&mutex);
    return opened.size();
}

void UrlRecorder::clear()
{
    QMutexLocker lock(&mutex);
    opened.clear();
}

void UrlRecorder::openUrl(const QUrl &url)
{
    QMutexLocker lock(&mutex);
    opened.append(url);
}
