#pragma once

#include <QString>

// What stands at a path the tool is about to put a file at (by a rename into
// place, or through QSettings): nothing yet or a regular file may be replaced;
// a link (it would be followed), a folder, a FIFO or a device never is, and is
// left as it is. The one check of such a path, as it is (no link followed).
struct FileTargetCheck
{
    enum Kind {
        Absent,
        RegularFile,
        SymbolicLink, // whatever it points to
        Folder,
        OtherFile, // a FIFO, a device or a socket
        Unknown, // it cannot be looked at (no permission on its folder)
    };

    Kind kind = Absent;
    QString path;
    QString message; // one English sentence naming the path, when not ok()

    bool ok() const { return kind == Absent || kind == RegularFile; }
};

[[nodiscard]] FileTargetCheck checkFileTarget(const QString &path);
