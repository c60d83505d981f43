// Draws the home page's images (title bar buttons in three states, the entry animation) and
// writes their resource list: make_home_images <output folder>.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

#include "GifWriter.h"
#include "ImageTools.h"

namespace {

using imagetools::Button;
using imagetools::Cross;
using imagetools::Glyph;
using imagetools::State;
using imagetools::Suffix;

// Coordinates lie in a 24-unit square scaled by u. The two shapes mirror each other about x = 12:
// the tips are at 8.5 and 15.5, the backs at 14.5 and 9.5. The pen is whatever the caller has set.
void Chevron(QPainter& p, double u, bool left) {
    const double tip = (left ? 8.5 : 15.5) * u;
    const double back = (left ? 14.5 : 9.5) * u;
    p.drawPolyline(QPolygonF({QPointF(back, 6 * u), QPointF(tip, 12 * u), QPointF(back, 18 * u)}));
}

// The entry animation: twelve dots on a ring, the bright one going round, over transparency.
// Drawn without smoothing, since a GIF pixel is either opaque or not.
std::vector<QImage> LoadingFrames() {
    constexpr int kDots = 12;
    std::vector<QImage> frames;
    for (int frame = 0; frame < kDots; ++frame) {
        QImage image(111, 96, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so without this fill the area around the dots would
        // not be reliably transparent.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        for (int dot = 0; dot < kDots; ++dot) {
            // Adding kDots keeps the left operand of % positive: frame 0, dot 1 gives 11, not -1.
            // In frame 3, dot 3 leads and dot 2 has age 1.
            const int age = (frame - dot + kDots) % kDots;  // 0: the leading dot
            // Subtracting a quarter turn puts dot 0 at the top; y grows downwards, so the
            // following dots run clockwise.
            const double angle = 2 * M_PI * dot / kDots - M_PI / 2;
            const QPointF centre(55.5 + 32 * std::cos(angle), 48 + 32 * std::sin(angle));
            // Greys run from 241 at age 1 to 101 at age 11, while the radius shrinks from 4.75 to
            // 2.25. With the blue that makes 12 opaque colours, far below the encoder's limit of
            // 255.
            const int level = 255 - age * 14;
            p.setBrush(age == 0 ? QColor(59, 130, 255) : QColor(level, level, level));
            const double r = age == 0 ? 6 : 5 - age * 0.25;
            p.drawEllipse(centre, r, r);
        }
        frames.push_back(image);
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_home_images <output folder>\n");
        return 2;
    }
    imagetools::Output output(QString::fromLocal8Bit(argv[1]));

    struct ButtonImage {
        const char* stem;
        bool close;
        Glyph glyph;
    };
    const ButtonImage buttons[] = {
        {"prev", false, [](QPainter& p, double u) { Chevron(p, u, true); }},
        {"next", false, [](QPainter& p, double u) { Chevron(p, u, false); }},
        {"refresh", false,
         [](QPainter& p, double u) {
             // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock:
             // the arc starts at 60 degrees and sweeps 300, which leaves the upper right open for
             // the arrow head.
             p.drawArc(QRectF(6.5 * u, 6.5 * u, 11 * u, 11 * u), 60 * 16, 300 * 16);
             p.drawPolyline(QPolygonF(
                 {QPointF(15 * u, 5 * u), QPointF(15.5 * u, 8.5 * u), QPointF(12 * u, 9 * u)}));
         }},
        {"home", false,
         [](QPainter& p, double u) {
             p.drawPolyline(QPolygonF(
                 {QPointF(5.5 * u, 12 * u), QPointF(12 * u, 6 * u), QPointF(18.5 * u, 12 * u)}));
             p.drawPolyline(QPolygonF({QPointF(7.5 * u, 11 * u), QPointF(7.5 * u, 18 * u),
                                       QPointF(16.5 * u, 18 * u), QPointF(16.5 * u, 11 * u)}));
             p.drawPolyline(QPolygonF({QPointF(11 * u, 18 * u), QPointF(11 * u, 14.5 * u),
                                       QPointF(13 * u, 14.5 * u), QPointF(13 * u, 18 * u)}));
         }},
        {"minimum", false, imagetools::MinimumGlyph},
        {"maximum", false, imagetools::MaximumGlyph},
        {"restore", false, imagetools::RestoreGlyph},
        {"main_close", true, [](QPainter& p, double u) { Cross(p, u, 7); }},
    };
    for (const ButtonImage& b : buttons) {
        for (State s : {State::Normal, State::Hover, State::Pressed}) {
            output.Save(
                QStringLiteral("Res/%1%2.png").arg(QLatin1String(b.stem), QLatin1String(Suffix(s))),
                Button(24, 1, s, b.close, b.glyph));
        }
    }
    // Twelve frames of 8 centiseconds each make one full turn last 0.96 seconds.
    output.Write(QStringLiteral("Res/loading.gif"), gifwriter::EncodeAnimation(LoadingFrames(), 8));
    return output.WriteQrc(QStringLiteral("home.qrc"), false) ? 0 : 1;
}
