#include "MainWindow.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    resize(700, 470);
}

MainWindow::~MainWindow() = default;
