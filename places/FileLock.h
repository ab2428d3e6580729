#pragma once

#include <QString>

// Who holds a lock, as the kernel's table of locks (/proc/locks) tells it:
// the same answer for every process, whoever wrote the lock file and whatever
// it wrote into it.
struct LockHolder
{
    qint64 pid = 0; // 0 when the table does not say (no /proc, another pid namespace)
    QString program; // its program's name, from its command line; empty when unknown

    // "process 1234 (fluxmender-cli)"; "another process" when the pid is unknown.
    QString text() const;
    // True while the process runs (also when it is another user's).
    bool isRunning() const;
};

// The outcome of taking a lock: an enum and one English sentence.
struct LockAttempt
{
    enum Outcome {
        Taken, // held by this object now (also when it already was)
        HeldElsewhere, // another object or process holds it: `holder` says who
        Unusable, // the file cannot be opened: `message` names it and says why
    };

    Outcome outcome = Taken;
    LockHolder holder; // with HeldElsewhere
    QString message; // "... is in use by process 12 (fluxmender)." or why it cannot be opened

    bool ok() const { return outcome == Taken; }
};

// The one lock type of the tool: an exclusive flock on a file, held from a
// successful tryLock()/lock() until unlock() or the object's end. Each object
// opens the file itself, so two objects exclude each other even within one
// process; the kernel drops the lock when its holder dies, whatever the way.
// Used for the lock files beside the tool's own files (the update folder, the
// log files, a run's folder, the one window) and for the dongle's device node
// (DongleLock), which every process that may talk to the dongle can open.
class FileLock
{
public:
    enum class Target {
        // A lock file of the tool's own in a private folder: made when
        // missing (0600), never opened through a link.
        LockFile,
        // A file that exists already and is only opened for reading, such as
        // a device node: never made, and opening it never waits.
        ExistingNode,
    };

    explicit FileLock(const QString &path, Target target = Target::LockFile);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock if it is free; never waits.
    [[nodiscard]] LockAttempt tryLock();
    // As tryLock, waiting up to timeoutMs for the holder to let go (a
    // negative time waits for as long as it takes). An unusable file fails at once.
    [[nodiscard]] LockAttempt lock(int timeoutMs);
    // Lets go and closes the file (a device node open for nothing would keep
    // gathering the device's reports).
    void unlock();
    bool isLocked() const { return fd >= 0; }

    // Who holds the lock now (this process included).
    LockHolder holder() const;
    // False once the held file is no longer the one at its path: a device
    // node that went and came back is a new node the lock does not cover.
    bool coversPath() const;
    QString path() const { return file; }

private:
    QString file;
    Target target;
    int fd = -1; // open only while the lock is held
};
