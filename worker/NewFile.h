#pragma once

#include <QString>

// A file created new in a folder: written under a fresh temporary name made
// with O_EXCL (mode 0600, so nothing already there, a planted link included,
// is ever written through), then put in place by a rename once whole. The
// rename replaces a file or link at the name itself, never what a link points
// to. Destroyed uncommitted, the temporary file is removed.
class NewFile
{
public:
    NewFile(const QString &folder, const QString &name);
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    bool isOpen() const { return fd >= 0; }
    // Writes all of `data`; false (with errorString) when it could not.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Marks the file for the owner's execution (programs and scripts).
    bool setExecutable();
    // Closes the file and renames it to its name; false when either failed,
    // and then nothing is left under either name by this object.
    bool commit();
    // The final path (folder/name) and the reason of the last failure.
    QString path() const { return finalPath; }
    QString errorString() const { return error; }
    // The errno of the last failure (ENOSPC: the disk is full); 0 without one.
    int errorNumber() const { return errorCode; }

private:
    void fail(const char *what);

    QString finalPath;
    QByteArray temporaryPath;
    QString error;
    int errorCode = 0;
    int fd = -1;
};
