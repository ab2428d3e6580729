// The reference for the first-paint benchmark: the least a Qt Widgets
// program does to put a window of the main window's size on the screen.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(700, 470);
    window.show();
    return app.exec();
}
