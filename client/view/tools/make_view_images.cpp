// Draws the browser view's page images and writes the resource list for them:
// make_view_images <output folder>.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

#include "ImageTools.h"

namespace {

const QColor kOrange(248, 84, 21);
const QColor kGrey(0xc0, 0xc0, 0xc0);

// A rocket tilted up to the right with a broken trail: the crash page's 127 x 117 picture.
QImage CrashRocket() {
    QImage image(127, 117, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Trail: three puffs, the last one torn.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe6, 0xe6, 0xe6));
    p.drawEllipse(QRectF(6, 88, 22, 22));
    p.drawEllipse(QRectF(22, 78, 18, 18));
    p.setBrush(QColor(0xd0, 0xd0, 0xd0));
    p.drawEllipse(QRectF(34, 70, 14, 14));

    p.translate(72, 52);
    p.rotate(45);
    // Body.
    QPainterPath body;
    body.moveTo(0, -46);
    body.cubicTo(16, -30, 18, -6, 14, 22);
    body.lineTo(-14, 22);
    body.cubicTo(-18, -6, -16, -30, 0, -46);
    p.setBrush(QColor(0xf5, 0xf5, 0xf7));
    p.setPen(QPen(QColor(0x55, 0x55, 0x60), 2));
    p.drawPath(body);
    // Nose.
    QPainterPath nose;
    nose.moveTo(0, -46);
    nose.cubicTo(8, -38, 11, -32, 12, -26);
    nose.lineTo(-12, -26);
    nose.cubicTo(-11, -32, -8, -38, 0, -46);
    p.setBrush(kOrange);
    p.drawPath(nose);
    // Window with a crack.
    p.setBrush(QColor(59, 130, 255));
    p.drawEllipse(QPointF(0, -8), 7, 7);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawPolyline(QPolygonF({QPointF(-5, -12), QPointF(-1, -9), QPointF(-3, -6), QPointF(2, -2)}));
    // Fins.
    p.setPen(QPen(QColor(0x55, 0x55, 0x60), 2));
    p.setBrush(kOrange);
    p.drawPolygon(QPolygonF({QPointF(-14, 6), QPointF(-26, 26), QPointF(-13, 22)}));
    p.drawPolygon(QPolygonF({QPointF(14, 6), QPointF(26, 26), QPointF(13, 22)}));
    // A sputtering flame.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xb3, 0x3b));
    QPainterPath flame;
    flame.moveTo(-8, 23);
    flame.quadTo(0, 44, 8, 23);
    p.drawPath(flame);
    return image;
}

// A grey globe with a red cross: the no-network page's 180 x 180 picture.
QImage NetError() {
    QImage image(180, 180, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kGrey, 6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF globe(30, 30, 110, 110);
    p.drawEllipse(globe);
    p.drawEllipse(QRectF(62, 30, 46, 110));
    p.drawLine(QPointF(30, 85), QPointF(140, 85));
    p.drawLine(QPointF(40, 57), QPointF(130, 57));
    p.drawLine(QPointF(40, 113), QPointF(130, 113));
    // The broken link badge.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(135, 135), 27, 27);
    p.setBrush(QColor(255, 65, 60));
    p.drawEllipse(QPointF(135, 135), 22, 22);
    QPen cross(Qt::white, 5);
    cross.setCapStyle(Qt::RoundCap);
    p.setPen(cross);
    p.drawLine(QPointF(126, 126), QPointF(144, 144));
    p.drawLine(QPointF(144, 126), QPointF(126, 144));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_view_images <output folder>\n");
        return 2;
    }
    imagetools::Output out(QString::fromLocal8Bit(argv[1]));
    out.Save(QStringLiteral("imgs/Res/img/crash_rocket.png"), CrashRocket());
    out.Save(QStringLiteral("imgs/Res/img/net-error.png"), NetError());
    return out.WriteQrc(QStringLiteral("cefview.qrc"), false) ? 0 : 1;
}
