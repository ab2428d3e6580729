#include "FileDialogSeam.h"

#include <QFileDialog>

namespace {
OpenFileNameFunction &installedFunction()
{
    static OpenFileNameFunction function;
    return function;
}
} // namespace

QString askOpenFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    const OpenFileNameFunction &function = installedFunction();
    if (function)
        return function(parent, caption, directory, filter);
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

void setOpenFileNameFunction(OpenFileNameFunction function)
{
    installedFunction() = std::move(function);
}
