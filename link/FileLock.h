#pragma once

#include <QString>

// An exclusive advisory lock (flock) on a lock file, held from a successful
// tryLock()/lock() until unlock() or the object's end. Each object opens the
// file itself, so two objects exclude each other even within one process; the
// kernel drops the lock when its holder dies, whatever the way. The holder
// writes its process id and program name into the file, so that a process
// that finds the lock taken can say who holds it.
class FileLock
{
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // True when the lock is now held by this object (also when it already
    // was); false when another holds it or the file cannot be opened
    // (errorString() then says why).
    bool tryLock();
    // As tryLock, waiting up to timeoutMs for the holder to let go (a
    // negative time waits for as long as it takes).
    bool lock(int timeoutMs);
    void unlock();
    bool isLocked() const { return locked; }

    // Who holds the lock, as its holder recorded it: "process 1234
    // (fluxmender-cli)"; "another process" when it recorded nothing readable.
    QString holder() const;
    QString path() const { return file; }
    QString errorString() const { return error; }

private:
    bool open();

    QString file;
    QString error;
    int fd = -1;
    bool locked = false;
};
