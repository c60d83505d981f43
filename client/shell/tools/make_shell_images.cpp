// Draws the client's window icon and writes its resource list: make_shell_images <folder>.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_shell_images <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath creates the output folder along with Res, and succeeds if both exist already.
    if (!QDir().mkpath(folder + "/Res")) return 1;

    constexpr int kSize = 256;
    QImage icon(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this the area outside the rounded square
    // would hold garbage.
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(59, 130, 255));
        // Leaves a margin of 8 pixels: 256 - 16 = 240, so the square spans 8 to 248 both ways.
        p.drawRoundedRect(QRectF(8, 8, kSize - 16, kSize - 16), 48, 48);
        // A "K" of two strokes and a dot for the light of the classroom.
        QPen pen(Qt::white, 26, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // The strokes need a pen, while the filled shapes before and after switch it off to stay
        // without an outline.
        p.setPen(pen);
        p.drawLine(QPointF(84, 64), QPointF(84, 192));
        p.drawLine(QPointF(176, 64), QPointF(96, 130));
        p.drawLine(QPointF(110, 120), QPointF(180, 192));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(245, 160, 58));
        p.drawEllipse(QPointF(190, 70), 14, 14);
    }
    if (!icon.save(folder + "/Res/ketulumaro.png", "PNG")) return 1;

    QFile qrc(folder + "/shell.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream out(&qrc);
    // The file path is relative to shell.qrc and must match the icon saved above; with the prefix
    // "/" the program reads it as ":/Res/ketulumaro.png".
    out << "<RCC>\n  <qresource prefix=\"/\">\n    <file>Res/ketulumaro.png</file>\n"
        << "  </qresource>\n</RCC>\n";
    return 0;
}
