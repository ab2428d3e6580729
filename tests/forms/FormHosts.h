#pragma once

#include <QString>

#include <memory>

class QWidget;

// The three forms built on plain hosts (QMainWindow, QDialog), so that a test
// sees the form exactly as setupUi leaves it, before any window class adds
// its own scaling and fonts.
enum class Form { MainWindow, UpdateDialog, TipDialog };

std::unique_ptr<QWidget> buildForm(Form form, const QString &presetObjectName = QString());
