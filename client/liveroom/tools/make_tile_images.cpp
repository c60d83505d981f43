// Draws the video tiles' pictures (offline, camera closed, limited video, the device marks, the
// name row's star and pen strokes, the overlay's shade) and writes their resource list:
// make_tile_images <output folder>.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

#include "ImageTools.h"

namespace {

// The drawings below use fixed coordinates for a 400 x 300 tile, such as 200 for the middle.
// Changing these two sizes alone moves the edges but not the figures.
constexpr int kTileWidth = 400;
constexpr int kTileHeight = 300;
const QColor kSeat(52, 52, 69);
const QColor kGlyph(0x8c, 0x8c, 0xa8);
const QColor kMarkRed(255, 67, 67);

QImage Canvas(int width, int height, const QColor& fill = Qt::transparent) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so even a transparent canvas has to be filled before
    // anything is drawn.
    image.fill(fill);
    return image;
}

QPen Pen(const QColor& colour, double width) {
    QPen pen(colour, width);
    // Round caps reach half the pen's width beyond both end points, which matters for strokes that
    // end near an edge.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Head and shoulders around (cx, cy), `size` tall; the teacher wears a square cap.
void Person(QPainter& p, double cx, double cy, double size, bool teacher, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // With size 110 at (200, 140) the head spans y 100.4 to 140 and the shoulders 148.8 to 195,
    // which leaves a gap of about 9 as the neck. The painter keeps the last pen and brush set
    // here, so whatever is drawn next sets its own.
    const double head = size * 0.36;
    p.drawEllipse(QPointF(cx, cy - size * 0.18), head / 2, head / 2);
    QPainterPath body;
    const double top = cy + size * 0.08;
    body.moveTo(cx - size * 0.36, cy + size * 0.5);
    body.cubicTo(cx - size * 0.36, top, cx - size * 0.2, top, cx, top);
    body.cubicTo(cx + size * 0.2, top, cx + size * 0.36, top, cx + size * 0.36, cy + size * 0.5);
    body.closeSubpath();
    p.drawPath(body);
    if (teacher) {
        // The top of the head, where the flat diamond of the cap is centred. The tassel hangs from
        // its right side.
        const double capY = cy - size * 0.18 - head / 2;
        QPolygonF cap({QPointF(cx - size * 0.3, capY), QPointF(cx, capY - size * 0.1),
                       QPointF(cx + size * 0.3, capY), QPointF(cx, capY + size * 0.1)});
        p.setBrush(colour.lighter(130));
        p.drawPolygon(cap);
        p.setPen(Pen(colour.lighter(130), size * 0.02));
        p.drawLine(QPointF(cx + size * 0.22, capY + size * 0.02),
                   QPointF(cx + size * 0.22, capY + size * 0.16));
    }
}

// A video camera glyph in a box of `w` x `h` at (x, y).
void Camera(QPainter& p, double x, double y, double w, double h, const QPen& pen) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The body takes the left 66 percent of the box and the lens starts at 72, so a small gap
    // separates them. The lens widens to the right, from 16 to 56 percent of the height.
    p.drawRoundedRect(QRectF(x, y + h * 0.15, w * 0.66, h * 0.7), h * 0.12, h * 0.12);
    QPolygonF lens({QPointF(x + w * 0.72, y + h * 0.42), QPointF(x + w, y + h * 0.22),
                    QPointF(x + w, y + h * 0.78), QPointF(x + w * 0.72, y + h * 0.58)});
    p.drawPolygon(lens);
}

void Slash(QPainter& p, const QRectF& box, const QPen& pen) {
    p.setPen(pen);
    p.drawLine(box.topLeft(), box.bottomRight());
}

// A shadowless disc behind the glyph so that it reads on any video.
void Disc(QPainter& p, double cx, double cy, double radius, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(cx, cy), radius, radius);
}

QImage Offline(bool teacher) {
    QImage image = Canvas(kTileWidth, kTileHeight, kSeat);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius of 70 just holds the figure: its lower corners lie about 68 from the centre.
    Disc(p, 200, 140, 70, kSeat.lighter(135));
    Person(p, 200, 140, 110, teacher, kGlyph);
    // A broken link under the seat: nobody is connected.
    p.setPen(Pen(kGlyph, 5));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 90 and turning 180 gives the left half of an ellipse; starting at -90 below gives the
    // right half. The open sides face each other, and the slanted line stands in the gap.
    p.drawArc(QRectF(158, 232, 36, 24), 90 * 16, 180 * 16);
    p.drawArc(QRectF(206, 232, 36, 24), -90 * 16, 180 * 16);
    p.drawLine(QPointF(176, 244), QPointF(188, 244));
    p.drawLine(QPointF(212, 244), QPointF(224, 244));
    p.drawLine(QPointF(196, 230), QPointF(204, 258));
    return image;
}

QImage CameraClosed(bool teacher) {
    QImage image = Canvas(kTileWidth, kTileHeight, kSeat.darker(115));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The figure ends at y 163 and the slash starts at 182, so the person and the struck camera do
    // not touch.
    Person(p, 200, 118, 90, teacher, kSeat.lighter(160));
    const QRectF box(160, 190, 80, 56);
    Camera(p, box.x(), box.y(), box.width(), box.height(), Pen(kGlyph, 5));
    // The slash goes beyond the 80 x 56 camera box on all sides, from (154, 182) to (246, 254),
    // and is drawn last to lie on top.
    Slash(p, box.adjusted(-6, -8, 6, 8), Pen(kMarkRed, 6));
    return image;
}

QImage LimitedVideo() {
    QImage image = Canvas(kTileWidth, kTileHeight, kSeat.darker(115));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Camera(p, 150, 104, 100, 70, Pen(kGlyph, 6));
    // Falling bars: the picture is held back to save bandwidth.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i < 1 ? QColor(245, 160, 58) : kSeat.lighter(150));
        // Top and height change together, so the bars share the bottom edge 234: the heights are
        // 48, 38, 28 and 18, at x 168, 186, 204 and 222. Only the first, tallest bar is orange.
        p.drawRoundedRect(QRectF(168 + i * 18, 226 - (4 - i) * 10, 12, (4 - i) * 10 + 8), 3, 3);
    }
    return image;
}

// The 24 x 24 marks of a disabled device: a glyph struck through on a red disc.
QImage Mark(void (*glyph)(QPainter&, const QPen&)) {
    QImage image = Canvas(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Radius 11 in a 24 pixel square leaves one pixel around the disc for its smoothed edge. The
    // disc comes first, as the white glyph and slash must lie on it.
    Disc(p, 12, 12, 11, kMarkRed);
    const QPen pen = Pen(Qt::white, 1.6);
    glyph(p, pen);
    Slash(p, QRectF(6, 6, 12, 12), pen);
    return image;
}

void MicGlyph(QPainter& p, const QPen& pen) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A corner radius of half the width turns the rectangle into a capsule.
    p.drawRoundedRect(QRectF(9.5, 5, 5, 9), 2.5, 2.5);
    // Starting at 180 degrees and turning 180 more draws the lower half, a cradle whose lowest
    // point is y 17, where the stem begins.
    p.drawArc(QRectF(7, 8, 10, 9), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 17), QPointF(12, 19));
}

void CameraGlyph(QPainter& p, const QPen& pen) {
    // Wraps Camera in the signature that Mark expects of a glyph function.
    Camera(p, 6, 8, 12, 8, pen);
}

void MouseGlyph(QPainter& p, const QPen& pen) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8.5, 5.5, 7, 13), 3.5, 3.5);
    p.drawLine(QPointF(12, 6), QPointF(12, 10));
}

QImage Star() {
    QImage image = Canvas(20, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // Even points are tips and odd ones notches, 36 degrees apart. Starting at -90 degrees
        // puts the first tip straight up, since y grows downwards: point 0 is (10, 1.5) and point
        // 1 about (12.2, 7.4).
        const double r = i % 2 ? 3.8 : 9.0;
        const double a = -M_PI / 2 + i * M_PI / 5;
        // The centre sits half a pixel low because a five-pointed star reaches 9 up but only about
        // 7.3 down.
        star << QPointF(10 + r * std::cos(a), 10.5 + r * std::sin(a));
    }
    p.setPen(Pen(QColor(230, 160, 0), 1));
    p.setBrush(QColor(255, 221, 0));
    p.drawPolygon(star);
    return image;
}

// The pen colour of seat position n (teacher 1, students 2 to 7), as the board draws it.
QImage Stroke(const QColor& colour) {
    QImage image = Canvas(20, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, 10, 10, 9, QColor(255, 255, 255, 40));
    QPainterPath path;
    path.moveTo(4, 14);
    // The first control point lies above the ends and the second below them, which bends the line
    // into a wave.
    path.cubicTo(7, 4, 10, 16, 16, 6);
    p.setPen(Pen(colour, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return image;
}

// Clear at the top, dark at the bottom, so the name row reads over bright video.
QImage Shade() {
    QImage image = Canvas(kTileWidth, kTileHeight);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, kTileHeight);
    gradient.setColorAt(0.0, QColor(0, 0, 0, 0));
    // The second clear stop keeps the upper 70 percent, down to y 210, untouched. From there the
    // darkness grows to 140 of 255 at the bottom, with about 70 at y 255.
    gradient.setColorAt(0.7, QColor(0, 0, 0, 0));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 140));
    p.fillRect(image.rect(), gradient);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tile_images <output folder>\n");
        return 2;
    }
    imagetools::Output output(QString::fromLocal8Bit(argv[1]));
    auto save = [&](const char* name, const QImage& image) {
        output.Save(QStringLiteral("Res/") + QLatin1String(name) + QStringLiteral(".png"), image);
    };
    save("teacher_offline", Offline(true));
    save("student_offline", Offline(false));
    save("teacher_camera_close", CameraClosed(true));
    save("student_camera_close", CameraClosed(false));
    save("student_limit_video", LimitedVideo());
    save("mic_sclose_normal", Mark(MicGlyph));
    save("camera_sclose_normal", Mark(CameraGlyph));
    save("mouse_sclose_normal", Mark(MouseGlyph));
    save("star", Star());
    save("mask_bg", Shade());
    const QColor strokes[] = {QColor(255, 65, 60),  QColor(59, 130, 255), QColor(27, 162, 97),
                              QColor(245, 160, 58), QColor(170, 90, 240), QColor(0, 190, 200),
                              QColor(240, 90, 170)};
    // The count has to match the colours above. Names start at 1 and indexes at 0, so Stroke1
    // takes the first colour and Stroke7 the last.
    for (int i = 0; i < 7; ++i) {
        // The temporary QByteArray lives until the whole call ends, so the pointer stays valid
        // while save runs.
        save(QByteArray("Stroke" + QByteArray::number(i + 1)).constData(), Stroke(strokes[i]));
    }
    // The exit code reports whether the resource list was written; 2 stands for a wrong argument
    // count.
    return output.WriteQrc(QStringLiteral("roomtiles.qrc"), false) ? 0 : 1;
}
