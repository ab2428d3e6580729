#pragma once

#include "PrivateFolder.h"

#include <QString>

// Where the tool keeps its files, in one place. These functions only name the
// folders: each is written into only after PrivateFolder::ensure (the runtime
// folder, which the session makes, after PrivateFolder::check), so that a
// folder another user could tamper with is refused, with one sentence saying
// which and why.

// The per-user data folder (QStandardPaths::DataLocation,
// ~/.local/share/Fluxmender): the log files, the update folder, the reset
// folders and the command line's run folders.
QString dataFolder();

// The data folder followed by "/update/": where the window stages a package.
QString updateFolder();
// Makes the update folder when missing (0700) and checks it, with the data
// folder above it.
[[nodiscard]] FolderCheck ensureUpdateFolder();

// The data folder followed by "/log/": where the dongle's collected log
// ("log.zip") is saved.
QString dongleLogFolder();

// The per-user config folder (QStandardPaths::AppConfigLocation,
// ~/.config/Fluxmender): the window's "settings.ini".
QString configFolder();

// The session's runtime folder ($XDG_RUNTIME_DIR, or the 0700 folder Qt makes
// in the temporary folder without it), checked as it is: the window's socket
// lives there. FolderCheck::Unknown when the session has none.
[[nodiscard]] FolderCheck checkRuntimeFolder();
