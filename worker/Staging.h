#pragma once

#include "AtomicNewFile.h"
#include "Places.h"
#include "PrivateFolder.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// The staging of a firmware package into an update folder before an upgrade.

// A package staged for one upgrade: its copy and its description side by side
// in one private folder, and what the staging measured of the copy. The
// window and the command line hand exactly this to the worker
// (UpdateThread::updateOTAState), which sends these two files and no others.
struct StagedPackage
{
    QString packagePath; // <folder>/rk1126_update.7z: the copy
    QString descriptionPath; // <folder>/rk1126.ini: its description, with the digest below
    qint64 size = 0; // bytes of the copy; 0 when not measured
    QString md5; // lower-case hex MD5 of exactly those bytes; empty when not measured

    // The two files in the order they are sent: the package, then its description.
    QStringList files() const { return { packagePath, descriptionPath }; }
    bool isEmpty() const { return packagePath.isEmpty(); }
    // The two files of a staging in `folder` made by other means (size and digest unknown).
    static StagedPackage inFolder(const QString &folder);
};

// Writes "rk1126.ini" with the digest in `folder` (the update folder unless
// given; made when missing, used only when private) as a new file put in place
// by a rename, so nothing already there is written through.
[[nodiscard]] FileWrite writeUpdateIni(const QString &digest, const QString &folder = updateFolder());

// The outcome of one staging, tested by every caller.
struct StagingResult
{
    enum Error {
        NoError,
        PackageMissing, // nothing at the chosen path (a dangling link included)
        NotRegularFile, // a folder, FIFO, device or socket
        NotFirmwarePackage, // no 7z signature at its start (an empty file included)
        ReadFailed, // could not be opened or read to its end
        WriteFailed, // the staged copy or its description could not be written
        FolderUntrusted, // the folder (or the data folder above it) is not private: see folderCheck
        Cancelled,
    };

    Error error = NoError;
    // One English sentence naming the file, for the log and the command line.
    QString message;
    // The staged package with its size and digest; set on success.
    StagedPackage package;
    // With FolderUntrusted: the folder that failed its check and how.
    FolderCheck folderCheck;

    bool ok() const { return error == NoError; }
};

class Staging
{
public:
    static const char packageName[]; // "rk1126_update.7z"
    static const char descriptionName[]; // "rk1126.ini"

    // Called after each block with the bytes staged so far and the package's size.
    using Progress = std::function<void(qint64 staged, qint64 total)>;

    // Stages `package` into `folder` as packageName with descriptionName beside
    // it. The package is opened once (never blocking, so a FIFO cannot hang
    // it), must be a regular file that starts with the 7z signature, and is
    // read in large blocks, each fed to the digest and written to a new file
    // that replaces the earlier staging only once whole: the digest is of
    // exactly the bytes staged. `cancel`, when given, is looked at between
    // blocks; a cancelled or failed staging leaves no package in the folder.
    // Only a private folder is staged into (PrivateFolder::ensure).
    // Safe to run on any thread.
    [[nodiscard]] static StagingResult stage(const QString &package, const QString &folder,
        const Progress &progress = {}, const std::atomic_bool *cancel = nullptr);
};
