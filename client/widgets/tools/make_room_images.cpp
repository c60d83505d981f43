// Draws the native classroom's pictures (title bar buttons, signal bars, menu icons, help form
// marks, cards, star bar, tabs) and the card award animations as animated PNG, and writes the
// resource list for them: make_room_images <output folder>. Everything lands under Res/ and is
// looked up with its extension (":/Res/SignalFive.png").
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "ImageTools.h"

namespace {

// One palette for several pictures, so a changed value shows in more than one place: kPoor is the
// colour of low signal bars, of the red count badge and of the hovered exit button alike.
const QColor kBlue(59, 130, 255);
const QColor kGood(27, 162, 97);
const QColor kFair(245, 160, 58);
const QColor kPoor(255, 65, 60);
const QColor kGrey(184, 185, 186);
const QColor kGold(255, 205, 40);

using Painting = std::function<void(QPainter&, double)>;  // draws in a 24-unit square

// A new QImage holds undefined pixels, so the fill is what makes the untouched parts transparent.
// The premultiplied format is the one QPainter blends into most directly.
QImage Blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The round cap also matters for drawPoint: with it a point becomes a round dot as wide as the
// pen, which the question mark and the speech bubble rely on.
QPen Stroke(const QColor& colour, double width) {
    QPen pen(colour);
    pen.setWidthF(width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A square icon: a 24-unit glyph scaled to size pixels, in one colour.
QImage GlyphIcon(int size, const QColor& colour, const Painting& glyph,
                 const QColor& back = Qt::transparent) {
    QImage image = Blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Glyph coordinates run from 0 to 24 and are multiplied by u; at size 32 u is 1.33, so the
    // stroke below is 2.4 pixels wide. Its lower limit of 1 pixel takes effect for sizes under
    // about 13.
    const double u = size / 24.0;
    if (back.alpha() != 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawRoundedRect(QRectF(0, 0, size, size), 4 * u, 4 * u);
    }
    p.setPen(Stroke(colour, std::max(1.0, 1.8 * u)));
    p.setBrush(Qt::NoBrush);
    // The glyph starts with the coloured pen and no brush, so its shapes are outlines unless it
    // sets a brush itself.
    glyph(p, u);
    return image;
}

// A title bar button of 36 x 32: the glyph in a 20-pixel square in the middle over a rounded
// background of the state.
QImage TitleIcon(const QColor& colour, const QColor& back, const Painting& glyph) {
    QImage image = Blank(36, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A fully transparent colour means no background; the normal state of the title buttons uses
    // this.
    if (back.alpha() != 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawRoundedRect(QRectF(5, 3, 26, 26), 4, 4);
    }
    // The background is placed in image pixels, so the shift comes after it. 8 + 20 + 8 gives the
    // width of 36 and 6 + 20 + 6 the height of 32, with 3 pixels of background showing round the
    // glyph's square.
    p.translate(8, 6);
    // The painter is only shifted, not scaled, so this width is in real pixels and stays the same
    // whatever unit the glyph gets.
    p.setPen(Stroke(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    glyph(p, 20.0 / 24.0);
    return image;
}

// The title bar's glyphs.
void HelpGlyph(QPainter& p, double u) {
    p.drawEllipse(QPointF(12 * u, 12 * u), 8 * u, 8 * u);
    QPainterPath hook;
    hook.moveTo(9.3 * u, 9.8 * u);
    hook.cubicTo(9.3 * u, 6.5 * u, 14.8 * u, 6.5 * u, 14.8 * u, 9.8 * u);
    hook.cubicTo(14.8 * u, 11.8 * u, 12 * u, 11.8 * u, 12 * u, 14 * u);
    p.drawPath(hook);
    // The dot of the question mark, as thick as the pen; it needs the round cap set by Stroke.
    p.drawPoint(QPointF(12 * u, 16.8 * u));
}

// Two arrows in opposite directions. The lower one is the upper one turned by half a circle about
// (12, 12): the start (5, 9) becomes (19, 15).
void SwitchLineGlyph(QPainter& p, double u) {
    p.drawLine(QPointF(5 * u, 9 * u), QPointF(18 * u, 9 * u));
    p.drawPolyline(
        QPolygonF({QPointF(15 * u, 6 * u), QPointF(18 * u, 9 * u), QPointF(15 * u, 12 * u)}));
    p.drawLine(QPointF(19 * u, 15 * u), QPointF(6 * u, 15 * u));
    p.drawPolyline(
        QPolygonF({QPointF(9 * u, 12 * u), QPointF(6 * u, 15 * u), QPointF(9 * u, 18 * u)}));
}

// Walks once round the circle in 16 steps of 22.5 degrees. Even steps run at radius 8.2 and odd
// ones at 6.2, which gives eight teeth and eight gaps.
void GearGlyph(QPainter& p, double u) {
    const QPointF c(12 * u, 12 * u);
    QPainterPath gear;
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8 + M_PI / 16;
        const double r = (i % 2 == 0 ? 8.2 : 6.2) * u;
        const double a2 = a + M_PI / 8;
        const QPointF p1 = c + QPointF(std::cos(a) * r, std::sin(a) * r);
        const QPointF p2 = c + QPointF(std::cos(a2) * r, std::sin(a2) * r);
        // Each step ends at the angle where the next begins, but on the other radius, so the line
        // to p1 is the straight side of a tooth. Step 0 ends at 33.75 degrees on 8.2 and step 1
        // starts there on 6.2.
        if (i == 0)
            gear.moveTo(p1);
        else
            gear.lineTo(p1);
        gear.lineTo(p2);
    }
    // The last step ends at the starting angle on the inner radius; closing the path draws the one
    // tooth side still missing.
    gear.closeSubpath();
    p.drawPath(gear);
    p.drawEllipse(c, 2.6 * u, 2.6 * u);
}

void MinGlyph(QPainter& p, double u) {
    p.drawLine(QPointF(6 * u, 12 * u), QPointF(18 * u, 12 * u));
}

void CloseGlyph(QPainter& p, double u) {
    // A door with an arrow leaving it: the exit of the classroom.
    p.drawPolyline(QPolygonF({QPointF(13 * u, 5 * u), QPointF(6 * u, 5 * u), QPointF(6 * u, 19 * u),
                              QPointF(13 * u, 19 * u)}));
    p.drawLine(QPointF(10 * u, 12 * u), QPointF(19.5 * u, 12 * u));
    p.drawPolyline(QPolygonF(
        {QPointF(16.5 * u, 9 * u), QPointF(19.5 * u, 12 * u), QPointF(16.5 * u, 15 * u)}));
}

void EyeGlyph(QPainter& p, double u, bool open) {
    QPainterPath eye;
    // The upper lid alone at first; the open branch adds the lower curve back to the start, while
    // the closed branch draws a separate path and leaves this one undrawn.
    eye.moveTo(3 * u, 12 * u);
    eye.quadTo(12 * u, 3 * u, 21 * u, 12 * u);
    if (open) {
        eye.quadTo(12 * u, 21 * u, 3 * u, 12 * u);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12 * u, 12 * u), 3 * u, 3 * u);
    } else {
        // Closed: the lower lid and its lashes.
        QPainterPath lid;
        lid.moveTo(3 * u, 11 * u);
        lid.quadTo(12 * u, 19 * u, 21 * u, 11 * u);
        p.drawPath(lid);
        // The lashes start on the lid. Halfway along, the curve lies midway between its ends at 11
        // and its control point at 19, so at 15; at x = 7 it is at about 13.8.
        p.drawLine(QPointF(12 * u, 15 * u), QPointF(12 * u, 18.5 * u));
        p.drawLine(QPointF(7 * u, 13.8 * u), QPointF(5.5 * u, 16.5 * u));
        p.drawLine(QPointF(17 * u, 13.8 * u), QPointF(18.5 * u, 16.5 * u));
    }
}

// Signal bars: `level` of five bars lit in the level's colour.
QImage Signal(int level) {
    QImage image = Blank(36, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Levels 4 and 5 are green, 3 is orange and anything lower is red. At level 0 no bar is lit,
    // so the picture is five faint bars and this colour is not used.
    const QColor lit = level >= 4 ? kGood : level == 3 ? kFair : kPoor;
    for (int i = 0; i < 5; ++i) {
        // Heights grow 4, 7, 10, 13, 16, and the top is set to 24 - h so that the bars share a
        // bottom edge at 24. They start 5 pixels apart, the last one ending at 29.4 of 36.
        const double h = 4 + i * 3;
        p.setBrush(i < level ? lit : QColor(255, 255, 255, 70));
        p.drawRoundedRect(QRectF(6 + i * 5, 24 - h, 3.4, h), 1, 1);
    }
    return image;
}

// The menu icons, white on the dark menu.
void MicGlyph(QPainter& p, double u) {
    p.drawRoundedRect(QRectF(9 * u, 3 * u, 6 * u, 11 * u), 3 * u, 3 * u);
    QPainterPath cup;
    // The two curves of the cup meet at (12, 17), which is where the stem below starts.
    cup.moveTo(6 * u, 11 * u);
    cup.quadTo(6 * u, 17 * u, 12 * u, 17 * u);
    cup.quadTo(18 * u, 17 * u, 18 * u, 11 * u);
    p.drawPath(cup);
    p.drawLine(QPointF(12 * u, 17 * u), QPointF(12 * u, 21 * u));
    p.drawLine(QPointF(8.5 * u, 21 * u), QPointF(15.5 * u, 21 * u));
}

void SpeakerGlyph(QPainter& p, double u) {
    p.drawPolygon(
        QPolygonF({QPointF(4 * u, 9 * u), QPointF(8 * u, 9 * u), QPointF(13 * u, 5 * u),
                   QPointF(13 * u, 19 * u), QPointF(8 * u, 15 * u), QPointF(4 * u, 15 * u)}));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From
    // -50 over 100 degrees the arc is centred on the right, so both waves open away from the cone.
    p.drawArc(QRectF(11 * u, 8 * u, 8 * u, 8 * u), -50 * 16, 100 * 16);
    p.drawArc(QRectF(10 * u, 5 * u, 12 * u, 14 * u), -50 * 16, 100 * 16);
}

void CameraGlyph(QPainter& p, double u) {
    p.drawRoundedRect(QRectF(3 * u, 7 * u, 13 * u, 10 * u), 2 * u, 2 * u);
    p.drawPolygon(QPolygonF({QPointF(16 * u, 11 * u), QPointF(21 * u, 8 * u),
                             QPointF(21 * u, 16 * u), QPointF(16 * u, 13 * u)}));
}

void ResetGlyph(QPainter& p, double u) {
    // The arc begins at 60 degrees and runs 290 counter-clockwise to 350, leaving a gap of 70. Its
    // start, at about (15.5, 5.9) in units, is where the arrowhead sits, so the two must be moved
    // together.
    p.drawArc(QRectF(5 * u, 5 * u, 14 * u, 14 * u), 60 * 16, 290 * 16);
    p.drawPolyline(
        QPolygonF({QPointF(14 * u, 3.5 * u), QPointF(16 * u, 6.5 * u), QPointF(12.5 * u, 8 * u)}));
}

void ModeGlyph(QPainter& p, double u) {
    p.drawRoundedRect(QRectF(3 * u, 5 * u, 18 * u, 12 * u), 2 * u, 2 * u);
    p.drawLine(QPointF(8 * u, 20 * u), QPointF(16 * u, 20 * u));
    p.drawPolygon(
        QPolygonF({QPointF(10 * u, 8.5 * u), QPointF(15 * u, 11 * u), QPointF(10 * u, 13.5 * u)}));
}

// The points are in pixels of the image, not in 24-unit coordinates. They have to stay at least
// half the stroke width from the edges or the round ends are cut off.
QImage Chevron(int w, int h, const QColor& colour, const QPolygonF& points, double width) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Stroke(colour, width));
    p.drawPolyline(points);
    return image;
}

QImage Tick(int size, const QColor& colour) {
    return GlyphIcon(size, colour, [](QPainter& p, double u) {
        // Swaps the pen of GlyphIcon for a thicker one but keeps its colour. At 16 pixels the
        // stroke becomes 1.7 wide instead of 1.2.
        p.setPen(Stroke(p.pen().color(), 2.6 * u));
        p.drawPolyline(
            QPolygonF({QPointF(5 * u, 12.5 * u), QPointF(10 * u, 17 * u), QPointF(19 * u, 7 * u)}));
    });
}

// The help form's check boxes. The unchecked one is cut "0 32 0 16" by its style and, without
// border widths, only the middle slice is drawn: the box sits there, in a 64 x 16 strip.
QImage CheckBox(bool checked) {
    // The two states differ in width: the checked box is a plain 16 x 16 picture, the unchecked
    // one a strip of 64.
    QImage image = Blank(checked ? 16 : 64, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        p.setPen(Stroke(Qt::white, 2));
        p.drawPolyline(QPolygonF({QPointF(4, 8.2), QPointF(7, 11), QPointF(12, 5)}));
    } else {
        p.setPen(QPen(QColor(204, 203, 203), 1));
        p.setBrush(Qt::NoBrush);
        // Cutting 16 from the left and 32 from the right of 64 leaves the columns 16 to 32. The
        // box from 16.5 to 31.5 with its 1-pixel line fills exactly those, so moving it would cut
        // an edge off.
        p.drawRoundedRect(QRectF(16.5, 0.5, 15, 15), 3, 3);
    }
    return image;
}

QImage ClockIcon() {
    return GlyphIcon(22, Qt::white, [](QPainter& p, double u) {
        p.setPen(Stroke(Qt::white, 1.8 * u));
        p.drawEllipse(QPointF(12 * u, 12 * u), 6.5 * u, 6.5 * u);
        p.drawPolyline(QPolygonF(
            {QPointF(12 * u, 8 * u), QPointF(12 * u, 12 * u), QPointF(15 * u, 13.5 * u)}));
    });
}

// --- Cards --------------------------------------------------------------------------------

struct CardArt {
    // Serves as the file name below Res/ without its extension and as the key by which main finds
    // the card for an animation.
    const char* picture;  // big picture
    // Picks the green or the red face in DrawCard and the yellow or the red rays in AwardFrames.
    bool good;
    // Called with a pen in the card's dark tone, no brush, and the origin at the top left of the
    // emblem's square.
    std::function<void(QPainter&, double)> emblem;  // in a 24-unit square
};

// Ten corners 36 degrees apart, alternately on the outer and the inner radius. The first is at -90
// degrees, which points up because y grows downwards. Line and fill are whatever the caller has
// set.
void Star(QPainter& p, QPointF c, double outer, double inner) {
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 == 0 ? outer : inner;
        star << c + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    p.drawPolygon(star);
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Each card gets a still picture from main, in this order; animations are chosen there by name.
const std::vector<CardArt>& Cards() {
    static const std::vector<CardArt> cards = {
        {"help_b_card", true,
         [](QPainter& p, double u) {  // a heart held by two hands
             QPainterPath heart;
             heart.moveTo(12 * u, 17 * u);
             heart.cubicTo(3 * u, 11 * u, 6 * u, 4 * u, 12 * u, 8 * u);
             heart.cubicTo(18 * u, 4 * u, 21 * u, 11 * u, 12 * u, 17 * u);
             p.drawPath(heart);
             // From 200 to 340 degrees: the lower part of the ellipse, cupped under the heart.
             p.drawArc(QRectF(2 * u, 12 * u, 20 * u, 10 * u), 200 * 16, 140 * 16);
         }},
        {"positive_b_card", true,
         [](QPainter& p, double u) {  // a speech bubble
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(3 * u, 4 * u, 18 * u, 12 * u), 4 * u, 4 * u);
             // The tail is an open second part of the path. Both its ends lie on the bubble's
             // lower edge, at 4 + 12 = 16.
             bubble.moveTo(7 * u, 16 * u);
             bubble.lineTo(6 * u, 21 * u);
             bubble.lineTo(11 * u, 16 * u);
             p.drawPath(bubble);
             for (int i = 0; i < 3; ++i) p.drawPoint(QPointF((8 + 4 * i) * u, 10 * u));
         }},
        {"cooperative_b_card", true,
         [](QPainter& p, double u) {  // two linked rings
             p.drawEllipse(QPointF(9 * u, 12 * u), 5.5 * u, 5.5 * u);
             p.drawEllipse(QPointF(15 * u, 12 * u), 5.5 * u, 5.5 * u);
         }},
        {"creative_b_card", true,
         [](QPainter& p, double u) {  // a light bulb
             p.drawEllipse(QPointF(12 * u, 10 * u), 6 * u, 6 * u);
             p.drawLine(QPointF(9.5 * u, 18 * u), QPointF(14.5 * u, 18 * u));
             p.drawLine(QPointF(10.5 * u, 21 * u), QPointF(13.5 * u, 21 * u));
             p.drawLine(QPointF(12 * u, 1 * u), QPointF(12 * u, 2.5 * u));
         }},
        {"honor_b_card", true,
         [](QPainter& p, double u) {  // a trophy
             p.drawPolyline(QPolygonF({QPointF(7 * u, 4 * u), QPointF(17 * u, 4 * u),
                                       QPointF(16 * u, 11 * u), QPointF(12 * u, 14 * u),
                                       QPointF(8 * u, 11 * u), QPointF(7 * u, 4 * u)}));
             // The handles are half circles: from 90 degrees over 180 is the left half, from 270
             // over 180 the right half.
             p.drawArc(QRectF(3 * u, 5 * u, 5 * u, 5 * u), 90 * 16, 180 * 16);
             p.drawArc(QRectF(16 * u, 5 * u, 5 * u, 5 * u), 270 * 16, 180 * 16);
             p.drawLine(QPointF(12 * u, 14 * u), QPointF(12 * u, 18 * u));
             p.drawLine(QPointF(8 * u, 20 * u), QPointF(16 * u, 20 * u));
         }},
        {"left_b_card", false,
         [](QPainter& p, double u) {  // an empty chair
             p.drawLine(QPointF(7 * u, 3 * u), QPointF(7 * u, 21 * u));
             p.drawLine(QPointF(7 * u, 13 * u), QPointF(17 * u, 13 * u));
             p.drawLine(QPointF(17 * u, 13 * u), QPointF(17 * u, 21 * u));
         }},
        {"disturbclass_b_card", false,
         [](QPainter& p, double u) {  // a lightning bolt
             p.drawPolygon(QPolygonF({QPointF(14 * u, 2 * u), QPointF(6 * u, 13 * u),
                                      QPointF(11 * u, 13 * u), QPointF(9 * u, 22 * u),
                                      QPointF(18 * u, 10 * u), QPointF(13 * u, 10 * u)}));
         }},
        {"disturb_b_card", false,
         [](QPainter& p, double u) {  // a crossed-out speech bubble
             p.drawRoundedRect(QRectF(3 * u, 5 * u, 18 * u, 12 * u), 4 * u, 4 * u);
             p.drawLine(QPointF(4 * u, 21 * u), QPointF(20 * u, 2 * u));
         }},
        {"time_b_card", true,
         [](QPainter& p, double u) {  // an alarm clock
             p.drawEllipse(QPointF(12 * u, 13 * u), 7.5 * u, 7.5 * u);
             p.drawPolyline(QPolygonF(
                 {QPointF(12 * u, 8.5 * u), QPointF(12 * u, 13 * u), QPointF(15.5 * u, 15 * u)}));
             p.drawLine(QPointF(4 * u, 5 * u), QPointF(7 * u, 3 * u));
             p.drawLine(QPointF(20 * u, 5 * u), QPointF(17 * u, 3 * u));
         }},
        {"passive_b_card", false,
         [](QPainter& p, double u) {  // a sleeping face
             p.drawEllipse(QPointF(12 * u, 12 * u), 8 * u, 8 * u);
             p.drawLine(QPointF(8 * u, 10 * u), QPointF(10.5 * u, 10 * u));
             p.drawLine(QPointF(13.5 * u, 10 * u), QPointF(16 * u, 10 * u));
             p.drawLine(QPointF(9.5 * u, 15 * u), QPointF(14.5 * u, 15 * u));
         }},
    };
    return cards;
}

// A card of 4:5 drawn into `rect`: a rounded face in green or red tones, a white medallion with
// the emblem, gold stars at the foot.
void DrawCard(QPainter& p, const QRectF& rect, const CardArt& card) {
    // The painter is saved so that the caller's transform, pen and brush survive. AwardFrames
    // passes one that is shifted, turned and faded, and the card takes all of that on.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Line widths, insets and radii follow from the width, so the card keeps its look at any size.
    // At 160 wide the border is 4.8, the inset 3.2 and the corner radius 16.
    const double w = rect.width();
    const QColor top = card.good ? QColor(76, 204, 132) : QColor(255, 112, 96);
    const QColor bottom = card.good ? QColor(20, 130, 86) : QColor(196, 40, 48);
    QLinearGradient face(rect.topLeft(), rect.bottomLeft());
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    p.setPen(QPen(QColor(255, 255, 255, 220), w * 0.03));
    p.setBrush(face);
    // The inset is larger than half the border, 3.2 against 2.4 at 160 wide, so the outline stays
    // within rect and is not clipped at the edge of BigCard's image.
    p.drawRoundedRect(rect.adjusted(w * 0.02, w * 0.02, -w * 0.02, -w * 0.02), w * 0.1, w * 0.1);
    const QPointF c(rect.center().x(), rect.top() + rect.height() * 0.42);
    const double r = w * 0.3;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawEllipse(c, r, r);
    // Moves the origin to the corner of a square with side 1.6 r, so that its middle, 12 units in,
    // falls on the medallion's centre. For a 160 x 200 card r is 48, the square 76.8 and one unit
    // 3.2 pixels.
    p.translate(c - QPointF(r * 0.8, r * 0.8));
    const double u = r * 1.6 / 24.0;
    p.setPen(Stroke(bottom, std::max(1.0, 2.0 * u)));
    p.setBrush(Qt::NoBrush);
    card.emblem(p, u);
    // Drops the shift made for the emblem, since the stars are placed by rect again. It also
    // undoes the antialiasing hint, which is why that is set a second time.
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGold);
    // The middle star is the largest. At 160 x 200 the centres are at x 48, 80 and 112 and y 164,
    // below the medallion, which ends at 132.
    for (int i = -1; i <= 1; ++i)
        Star(p, QPointF(rect.center().x() + i * w * 0.2, rect.top() + rect.height() * 0.82),
             w * (i == 0 ? 0.09 : 0.065), w * (i == 0 ? 0.04 : 0.03));
    p.restore();
}

QImage BigCard(const CardArt& card) {
    // The image and the card rectangle have the same size and must be changed together, at 4:5.
    QImage image = Blank(160, 200);
    QPainter p(&image);
    DrawCard(p, QRectF(0, 0, 160, 200), card);
    return image;
}

QImage CountBadge(const QColor& colour) {
    QImage image = Blank(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(colour);
    // Set in by 1 pixel because half of the 2-pixel ring lies outside the ellipse; the ring then
    // just touches the image's edge.
    p.drawEllipse(QRectF(1, 1, 30, 30));
    return image;
}

QImage NoCard() {
    QImage image = Blank(160, 110);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen dash(QColor(255, 255, 255, 110), 3, Qt::DashLine);
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(48, 14, 64, 80), 8, 8);
    // The star is filled only; with the dashed pen still set it would get a broken outline. It
    // sits at (80, 54), the middle of the dashed frame.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    Star(p, QPointF(80, 54), 18, 8);
    return image;
}

// The tabs of the award panel: the left and right halves of a pill, plain or selected.
QImage Tab(bool left, bool selected) {
    QImage image = Blank(120, 30);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r(0.5, 0.5, 119, 29);
    // The inner end is pushed 20 pixels past the clip rectangle, further than the corner radius of
    // 12. Its round corners and border line are cut away, so the two halves meet with straight
    // edges.
    path.addRoundedRect(left ? r.adjusted(0, 0, 20, 0) : r.adjusted(-20, 0, 0, 0), 12, 12);
    p.setClipRect(r);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.setBrush(selected ? kBlue : QColor(19, 22, 26, 200));
    p.drawPath(path);
    return image;
}

// The star bar: the groove is stretched whole; the filled part is tiled by its style, so it is
// one even colour.
QImage SliderBar(bool filled) {
    if (filled) {
        // The fill covers every pixel with an opaque colour, so neither Blank nor a painter is
        // needed.
        QImage image(8, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(255, 200, 0));
        return image;
    }
    QImage image = Blank(60, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 50));
    // A radius of half the height makes both ends full half circles.
    p.drawRoundedRect(QRectF(0, 0, 60, 12), 6, 6);
    return image;
}

QImage SliderHandle() {
    QImage image = Blank(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 120, 0), 1.5));
    p.setBrush(kGold);
    // Centred one pixel low because a star reaches further up than down: 15 pixels above its
    // centre but only about 12 below.
    Star(p, QPointF(16, 17), 15, 6.5);
    return image;
}

// --- Animated PNG -------------------------------------------------------------------------

void Chunk(QByteArray* out, const char* type, const QByteArray& data) {
    // The length counts the data alone, without the type or the checksum. An empty chunk such as
    // IEND therefore has length 0 and takes 12 bytes.
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    out->append(length, 4);
    // Takes exactly four characters from type. Type and data are joined first because the checksum
    // covers both, but not the length.
    QByteArray body(type, 4);
    body += data;
    out->append(body);
    char crc[4];
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
        crc);
    out->append(crc, 4);
}

// PNG stores its numbers with the highest byte first, whatever the machine uses. The size is
// passed along because the bytes may contain zeros: 1 becomes 00 00 00 01.
QByteArray Be32(quint32 v) {
    char b[4];
    qToBigEndian<quint32>(v, b);
    return QByteArray(b, 4);
}

QByteArray Be16(quint16 v) {
    char b[2];
    qToBigEndian<quint16>(v, b);
    return QByteArray(b, 2);
}

// The chunks of a PNG written by Qt, by type, in order.
struct PngChunks {
    // Stays empty when Qt could not encode the frame, which Apng takes as a failure.
    QByteArray ihdr;
    QByteArray idat;  // every IDAT's data, concatenated
};

// Lets Qt do the compression: the frame is written as a complete PNG in memory and taken apart
// again, keeping just the header and the pixel data that Apng needs.
PngChunks Split(const QImage& frame) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!frame.save(&buffer, "PNG")) return {};
    PngChunks chunks;
    // Skips the 8-byte signature. Each chunk is 4 bytes of length, 4 of type, the data and 4 of
    // checksum, so an IHDR with 13 bytes of data at 8 puts the next chunk at 33.
    int at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        const QByteArray data = png.mid(at + 8, int(length));
        if (type == "IHDR") chunks.ihdr = data;
        // An encoder may cut one compressed stream into several IDAT chunks at any point, so the
        // pieces are usable only when joined in order.
        if (type == "IDAT") chunks.idat += data;
        at += 12 + int(length);
    }
    return chunks;
}

// Full-size frames, each replacing the last (dispose none, blend source), looping once.
QByteArray Apng(const std::vector<QImage>& frames, int delayMs) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // One counter for fcTL and fdAT together, rising without gaps as the format demands. Frame 0
    // uses only 0, since IDAT carries no number; frame 1 uses 1 and 2, frame 2 uses 3 and 4.
    quint32 sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Only the first frame's IHDR is written and it holds for all of them, so each frame is
        // brought to the same pixel format. The frames must also share one size.
        const PngChunks chunks = Split(frames[i].convertToFormat(QImage::Format_ARGB32));
        // The empty result is the error signal: Output::Write refuses empty bytes and ends the
        // tool.
        if (chunks.ihdr.isEmpty() || chunks.idat.isEmpty()) return {};
        if (i == 0) {
            Chunk(&out, "IHDR", chunks.ihdr);
            // The frame count and the number of plays. This chunk has to stand before the first
            // IDAT for the file to count as animated.
            Chunk(&out, "acTL", Be32(quint32(frames.size())) + Be32(1));
        }
        // Sequence number, width, height, x and y offset, then the delay as a fraction of a
        // second: 70 over 1000 is 70 ms. The numerator has 16 bits, which limits delayMs to 65535.
        QByteArray fctl = Be32(sequence++) + Be32(quint32(frames[i].width())) +
                          Be32(quint32(frames[i].height())) + Be32(0) + Be32(0) +
                          Be16(quint16(delayMs)) + Be16(1000);
        fctl.append(char(0));  // dispose: none
        fctl.append(char(0));  // blend: source
        Chunk(&out, "fcTL", fctl);
        // The first frame goes into an ordinary IDAT, so a reader that knows nothing of animation
        // still shows it as a plain picture. Later frames use fdAT, which is the same data behind
        // a sequence number.
        if (i == 0) {
            Chunk(&out, "IDAT", chunks.idat);
        } else {
            Chunk(&out, "fdAT", Be32(sequence++) + chunks.idat);
        }
    }
    Chunk(&out, "IEND", QByteArray());
    return out;
}

// An award: the card flies in growing and turning upright, rays and sparkles burst behind it,
// it rests, then fades away. 4:3 like a seat; QMovie scales it to the seat.
std::vector<QImage> AwardFrames(const CardArt& card) {
    // The drawing is laid out on 320 x 240, while the image has three quarters of that, 240 x 180;
    // the scale below converts, so all positions here are in the larger measure.
    constexpr int kW = 320;
    constexpr int kH = 240;
    constexpr int kFrames = 20;
    std::vector<QImage> frames;
    for (int f = 0; f < kFrames; ++f) {
        // Divided by one less than the count so that t reaches both ends: 0 in the first frame and
        // 1 in the last.
        const double t = double(f) / (kFrames - 1);
        QImage image = Blank(kW * 3 / 4, kH * 3 / 4);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(0.75, 0.75);
        const double grow = std::min(1.0, t / 0.35);
        // Fast at first, then slowing: halfway through the growth ease is already 0.75. Growth is
        // over at t = 0.35, so from frame 7 on the card rests at full size.
        const double ease = 1 - (1 - grow) * (1 - grow);
        // Full strength up to frame 15 (t = 0.79), about 0.79 in frame 16 and practically 0 in the
        // last. As the animation plays once, it ends on an empty picture.
        const double fade = t > 0.8 ? 1 - (t - 0.8) / 0.2 : 1.0;
        p.setOpacity(fade);
        const QPointF c(kW / 2.0, kH / 2.0);
        // Rays turning behind the card.
        const QColor glow = card.good ? QColor(255, 221, 0, 120) : QColor(255, 90, 70, 110);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        for (int i = 0; i < 12; ++i) {
            // Twelve rays 30 degrees apart, each 0.2 radians wide, turning by a quarter circle
            // over the whole animation.
            const double a = i * M_PI / 6 + t * M_PI / 2;
            const double r = 40 + 110 * ease;
            QPolygonF ray({c, c + QPointF(std::cos(a - 0.1) * r, std::sin(a - 0.1) * r),
                           c + QPointF(std::cos(a + 0.1) * r, std::sin(a + 0.1) * r)});
            p.drawPolygon(ray);
        }
        QRadialGradient halo(c, 90);
        halo.setColorAt(0, QColor(255, 255, 255, 160));
        halo.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(halo);
        // The gradient keeps its radius of 90 while the ellipse grows, so the glow is uncovered
        // from the middle outwards.
        p.drawEllipse(c, 90 * ease, 90 * ease);
        // Sparkles flying outwards.
        p.setBrush(kGold);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4 + 0.3;
            const double r = 30 + 120 * t;
            // The height is squeezed by 0.8 to suit the wide frame: at the end r is 150, so a
            // sparkle moves at most 120 up or down, half the frame's height. Its outer radius
            // shrinks from 9 to 2.
            Star(p, c + QPointF(std::cos(a) * r, std::sin(a) * r * 0.8), 7 * (1 - t) + 2,
                 3 * (1 - t) + 1);
        }
        // The card.
        const double h = 40 + 140 * ease;
        // Shift first, then turn, so the card rotates about its own centre. Rays and sparkles use
        // c directly and therefore have to be drawn before this; that also puts them behind the
        // card.
        p.translate(c);
        p.rotate((1 - ease) * -30);
        // Height h runs from 40 to 180 and the width is 0.8 h, which keeps the card at 4:5, 144 x
        // 180 at rest.
        DrawCard(p, QRectF(-h * 0.4, -h / 2, h * 0.8, h), card);
        frames.push_back(image);
    }
    return frames;
}

}  // namespace

// Returns 2 for wrong arguments and 1 when the resource list cannot be opened. A picture that
// cannot be written ends the program with 1 inside Output.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_room_images <output folder>\n");
        return 2;
    }
    imagetools::Output output(QString::fromLocal8Bit(argv[1]));
    // Callers pass the bare name. The folder and extension added here become part of the name that
    // ends up in the resource list.
    auto save = [&](const QString& name, const QImage& image) {
        output.Save(QStringLiteral("Res/") + name + QStringLiteral(".png"), image);
    };

    // Title bar buttons in their three states: grey, white, blue; exit turns red.
    struct TitleButton {
        // The stem of three files: "min" gives min_normal, min_hover and min_click.
        const char* name;
        Painting glyph;
        bool close;
    };
    const TitleButton buttons[] = {
        {"help_icon", HelpGlyph, false}, {"switchline", SwitchLineGlyph, false},
        {"setting", GearGlyph, false},   {"min", MinGlyph, false},
        {"close", CloseGlyph, true},
    };
    for (const TitleButton& b : buttons) {
        const QString name = QLatin1String(b.name);
        save(name + "_normal", TitleIcon(kGrey, Qt::transparent, b.glyph));
        save(name + "_hover",
             TitleIcon(Qt::white, b.close ? kPoor : QColor(255, 255, 255, 40), b.glyph));
        save(name + "_click",
             TitleIcon(Qt::white, b.close ? QColor(200, 40, 36) : QColor(59, 130, 255, 160),
                       b.glyph));
    }
    save(QStringLiteral("eyehelp_open"),
         TitleIcon(kGrey, Qt::transparent, [](QPainter& p, double u) { EyeGlyph(p, u, true); }));
    save(QStringLiteral("eyehelp_close"),
         TitleIcon(kGood, Qt::transparent, [](QPainter& p, double u) { EyeGlyph(p, u, false); }));
    const char* signalNames[] = {"SignalZero",  "SignalOne",  "SignalTwo",
                                 "SignalThree", "SignalFour", "SignalFive"};
    // The level is the index into signalNames, so the names must stay in rising order and match
    // the range of the loop.
    for (int level = 0; level <= 5; ++level) save(QLatin1String(signalNames[level]), Signal(level));
    save(QStringLiteral("clock_icon"), ClockIcon());

    // Settings menu.
    save(QStringLiteral("mic_icon"), GlyphIcon(32, Qt::white, MicGlyph));
    save(QStringLiteral("speaker_icon"), GlyphIcon(32, Qt::white, SpeakerGlyph));
    save(QStringLiteral("camera_icon"), GlyphIcon(32, Qt::white, CameraGlyph));
    save(QStringLiteral("reset_icon"), GlyphIcon(32, Qt::white, ResetGlyph));
    save(QStringLiteral("mode_icon"), GlyphIcon(32, Qt::white, ModeGlyph));
    save(QStringLiteral("arrow_right"),
         Chevron(14, 24, Qt::white, QPolygonF({QPointF(3, 3), QPointF(11, 12), QPointF(3, 21)}),
                 2.4));
    save(QStringLiteral("menu_checked"), Tick(16, Qt::white));

    // Help form.
    save(QStringLiteral("arrow_down"),
         Chevron(16, 16, Qt::white, QPolygonF({QPointF(3, 6), QPointF(8, 11), QPointF(13, 6)}),
                 1.8));
    save(QStringLiteral("arrow_up"),
         Chevron(16, 16, Qt::white, QPolygonF({QPointF(3, 10), QPointF(8, 5), QPointF(13, 10)}),
                 1.8));
    save(QStringLiteral("checkbox"), CheckBox(false));
    save(QStringLiteral("check"), CheckBox(true));

    // Stars and cards.
    for (const CardArt& card : Cards()) save(QLatin1String(card.picture), BigCard(card));
    save(QStringLiteral("Card_green"), CountBadge(kGood));
    save(QStringLiteral("Card_red"), CountBadge(kPoor));
    save(QStringLiteral("nocard_icon"), NoCard());
    save(QStringLiteral("left_normal"), Tab(true, false));
    save(QStringLiteral("left_select"), Tab(true, true));
    save(QStringLiteral("right_normal"), Tab(false, false));
    save(QStringLiteral("right_select"), Tab(false, true));
    save(QStringLiteral("slider_background"), SliderBar(false));
    save(QStringLiteral("slider_subpage"), SliderBar(true));
    save(QStringLiteral("slider_handle"), SliderHandle());

    // Award animations by the card they show.
    const std::pair<const char*, const char*> animations[] = {
        {"card_help", "help_b_card"},
        {"card_positive", "positive_b_card"},
        {"card_cooperate", "cooperative_b_card"},
        {"card_creative", "creative_b_card"},
        {"card_honor", "honor_b_card"},
        {"card_leave", "left_b_card"},
        {"card_disturb_class", "disturbclass_b_card"},
        {"card_time", "time_b_card"},
        {"card_passive", "passive_b_card"},
    };
    // The second name of a pair has to equal a card's picture; one that matches no card would
    // write nothing and raise no error. A card not named here, such as disturb_b_card, has just
    // its still picture.
    for (const auto& animation : animations) {
        for (const CardArt& card : Cards()) {
            // QLatin1String compares the text; comparing the two char pointers would compare
            // addresses.
            if (QLatin1String(card.picture) != QLatin1String(animation.second)) continue;
            // Goes to Write directly because save would add ".png" and encode an image, while
            // these bytes are already a finished file. Twenty frames of 70 ms play for 1.4
            // seconds.
            output.Write(QStringLiteral("Res/") + animation.first + QStringLiteral(".apng"),
                         Apng(AwardFrames(card), 70));
        }
    }
    // Has to come last, since the list holds only the files saved so far.
    return output.WriteQrc(QStringLiteral("roomwidgets.qrc"), false) ? 0 : 1;
}
