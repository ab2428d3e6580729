// The reference for the first-paint benchmark: the least a Qt Widgets
// program does to put a window of the main window's size on the screen.
// With --raster it also declines OpenGL for its widgets, as fluxmender does.

#include <QApplication>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--raster") == 0)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(700, 470);
    window.show();
    return app.exec();
}
