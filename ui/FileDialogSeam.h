#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one way the window asks the user for a file. Production answers with
// QFileDialog::getOpenFileName; a test installs its own answer.
using OpenFileNameFunction
    = std::function<QString(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)>;

// Asks for a file to open; an empty result means the user cancelled.
QString askOpenFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter);
// Replaces the file dialog; an empty function restores the native dialog.
void setOpenFileNameFunction(OpenFileNameFunction function);
