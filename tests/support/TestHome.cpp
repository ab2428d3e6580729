/*
 * Points the process's environment and current directory into a temporary directory as the flags
 * ask, and on destruction returns to the directory noted before the move.
 */
#include "TestHome.h"

#include "Staging.h"

#include <QDir>
#include <QFile>

TestHome::TestHome(Parts parts)
{
    valid = dir.isValid();
    if (!valid)
        return;
    if (parts & Data) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataPath()));
        // Asked for after the variable is set, so the program's data folder resolves inside this
        // home.
        valid = valid && QDir().mkpath(dataFolder());
    }
    if (parts & Config)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configPath()));
    if (parts & UserHome)
        qputenv("HOME", QFile::encodeName(path()));
    if (parts & WorkingDirectory) {
        previousDirectory = QDir::currentPath();
        valid = valid && QDir().mkpath(workPath()) && QDir::setCurrent(workPath());
    }
}

TestHome::~TestHome()
{
    // Not left inside a directory that is about to go.
    if (!previousDirectory.isEmpty())
        QDir::setCurrent(previousDirectory);
}
