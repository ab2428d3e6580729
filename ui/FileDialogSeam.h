#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

// The one way the window asks the user for a file. Production answers with
// the file dialog (the desktop's own where it has one); a test installs its
// own answer.
using OpenFileNameFunction
    = std::function<QString(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)>;

// Asks for a file to open; an empty result means the user cancelled. The
// dialog opens in `directory` (which must be a folder: a path that is not one
// would land in the file-name box), at a size that shows its columns, over the
// middle of `parent` or beside it, never over `keepClear` (the window's title,
// in screen coordinates) while the screen has room elsewhere.
QString askOpenFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter,
    const QRect &keepClear = QRect());
// Replaces the file dialog; an empty function restores the real one.
void setOpenFileNameFunction(OpenFileNameFunction function);

// Where the package dialog starts: the folder remembered from the last
// choice while it is still a folder, else the user's Downloads folder when
// there is one, else the home folder.
QString packageStartFolder(const QString &remembered);

// Where a dialog of `size` goes on the available `area` of its screen: over
// the middle of `window` with its top below `keepClear`; when the screen is
// too short for that, beside the window (right, then left); when neither
// fits, as far from `keepClear` as the screen allows.
QPoint fileDialogPosition(const QRect &window, const QRect &keepClear, const QSize &size, const QRect &area);
