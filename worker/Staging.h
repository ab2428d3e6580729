#pragma once

#include <QString>

// Where the tool keeps its files, and the staging of a firmware package into
// the update folder before an upgrade.

// The per-user data folder (QStandardPaths::DataLocation): log file and update folder.
QString dataFolder();
// The data folder followed by "/update/", created when missing.
QString updateFolder();

// Copies sourceString into the update folder as filename, replacing any earlier
// copy (a read-only one included). Returns 0 on success, -1 when the old copy
// could not be removed or the new one could not be made whole.
int copyFileToLocaltion(const QString &sourceString, const QString &filename);
// Lower-case hexadecimal MD5 of the file's content; empty when it cannot be read.
// Reads in chunks, so memory stays bounded whatever the file's size.
QString fileMd5(const QString &path);
// Writes "rk1126.ini" in the update folder. Returns false when it could not be written.
bool writeUpdateIni(const QString &digest);
