// Prints "scale <widget's scale factor> path <ImagePath of btn_close_n>" for the screen the
// platform gives (set QT_SCALE_FACTOR to change it).
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "widgets/FramelessKit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    const double unshown = GetScaleFactor(&window);
    window.show();
    std::printf("scale %.7f unshown %.7f path %s\n", GetScaleFactor(&window), unshown,
                qPrintable(ImagePath(QStringLiteral("btn_close_n"))));
    return 0;
}
