#pragma once

#include <QByteArray>
#include <QString>

// The outcome of a step of writing an AtomicNewFile: an enum and one English
// sentence naming the file.
struct FileWrite
{
    enum Problem {
        Done,
        CannotCreate, // no temporary file could be made in the folder
        CannotWrite, // a write (or the close that flushes it) failed: a full disk, say
        CannotChangeMode, // the owner's execution could not be set
        CannotPutInPlace, // the rename to the final name failed
    };

    Problem problem = Done;
    QString message; // "<path> could not be written: No space left on device"
    int systemError = 0; // the errno of the failed call; 0 when none failed

    bool ok() const { return problem == Done; }
    // The file system is full (or the user's quota used up): the one failure
    // a user mends by making room, so it is named as such.
    bool diskFull() const;
};

// A file created new in a folder: written under a fresh temporary name made
// with O_EXCL (mode 0600, so nothing already there, a planted link included,
// is ever written through), then put in place by a rename once whole. The
// rename replaces a file or link at the name itself, never what a link points
// to. Destroyed uncommitted, the temporary file is removed.
class AtomicNewFile
{
public:
    AtomicNewFile(const QString &folder, const QString &name);
    ~AtomicNewFile();
    AtomicNewFile(const AtomicNewFile &) = delete;
    AtomicNewFile &operator=(const AtomicNewFile &) = delete;

    // Whether the temporary file was made (and, when not, why not).
    const FileWrite &created() const { return creation; }
    // Writes all of `data`.
    [[nodiscard]] FileWrite write(const char *data, qint64 size);
    [[nodiscard]] FileWrite write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Marks the file for the owner's execution (programs and scripts).
    [[nodiscard]] FileWrite setExecutable();
    // Closes the file and renames it to its name; on a failure nothing is
    // left under either name by this object.
    [[nodiscard]] FileWrite commit();
    // The final path (folder/name).
    QString path() const { return finalPath; }

private:
    // The failure of the last system call, in one sentence.
    FileWrite failure(FileWrite::Problem problem, const char *what) const;
    // A step after the file was committed or failed to close.
    FileWrite closed(FileWrite::Problem problem) const;

    QString finalPath;
    QByteArray temporaryPath;
    FileWrite creation;
    int fd = -1;
};
