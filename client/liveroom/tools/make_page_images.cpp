// Draws the classroom page's backdrop and writes its resource list: make_page_images <folder>.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_page_images <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder + "/Res")) return 1;

    // The room's dark palette, a little lighter towards the bottom, with a faint grid so that a
    // large screen does not look empty around the board and the seats.
    constexpr int kWidth = 960;
    constexpr int kHeight = 540;
    QImage backdrop(kWidth, kHeight, QImage::Format_RGB32);
    {
        QPainter p(&backdrop);
        QLinearGradient shade(0, 0, 0, kHeight);
        shade.setColorAt(0, QColor(19, 22, 26));
        shade.setColorAt(1, QColor(30, 35, 43));
        p.fillRect(backdrop.rect(), shade);
        p.setPen(QPen(QColor(255, 255, 255, 10), 1));
        for (int x = 0; x < kWidth; x += 40) p.drawLine(x, 0, x, kHeight);
        for (int y = 0; y < kHeight; y += 40) p.drawLine(0, y, kWidth, y);
    }
    if (!backdrop.save(folder + "/Res/main_pw.png", "PNG")) return 1;

    QFile qrc(folder + "/roompage.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream out(&qrc);
    out << "<RCC>\n  <qresource prefix=\"/\">\n    <file>Res/main_pw.png</file>\n"
        << "  </qresource>\n</RCC>\n";
    return 0;
}
