#include "Places.h"

#include <QDir>
#include <QStandardPaths>

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

QString updateFolder()
{
    return dataFolder() + QStringLiteral("/update/");
}

FolderCheck ensureUpdateFolder()
{
    return PrivateFolder::ensure(updateFolder());
}

QString dongleLogFolder()
{
    // In the data folder, whatever folder the tool was started from (a menu
    // start runs in the home folder).
    return dataFolder() + QStringLiteral("/log/");
}

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

FolderCheck checkRuntimeFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        FolderCheck none;
        none.problem = FolderCheck::Unknown;
        none.message = QStringLiteral("There is no runtime folder for this user.");
        return none;
    }
    return PrivateFolder::check(QDir::cleanPath(runtime));
}
