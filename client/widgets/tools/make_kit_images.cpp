// Draws the frameless kit's images at normal and double resolution and writes the resource
// list for them: make_kit_images <output folder>.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ImageTools.h"

namespace {

using imagetools::Button;
using imagetools::Cross;
using imagetools::Glyph;
using imagetools::State;
using imagetools::Suffix;

// A soft shadow band of 5 pixels inside a 30 x 30 image; the middle stays clear, since the
// shadow is painted over the window's content.
QImage Shadow() {
    QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(i, i, 30 - 2 * i, 30 - 2 * i), 4 + 5 - i, 4 + 5 - i);
        ring.addRoundedRect(QRectF(i + 1, i + 1, 28 - 2 * i, 28 - 2 * i), 4 + 4 - i, 4 + 4 - i);
        p.setBrush(QColor(0, 0, 0, 6 + i * 9));
        p.drawPath(ring);
    }
    return image;
}

// The download bar: a light groove and an orange fill, both rounded. The groove is stretched
// whole over the 340 x 15 bar, so it is drawn at that size; the fill is stretched with 5-pixel
// slices, so its ends keep their curve at any length.
QImage ProgressBar(int width, int scale, const QColor& fill, const QColor& edge) {
    QImage image(width * scale, 15 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, 14), 5, 5);
    return image;
}

QImage Icon(int scale) {
    QImage image(64 * scale, 64 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(59, 130, 255));
    p.drawEllipse(QRectF(4, 4, 56, 56));
    p.setBrush(QColor(249, 104, 49));
    p.drawEllipse(QRectF(22, 22, 20, 20));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_kit_images <output folder>\n");
        return 2;
    }
    imagetools::Output output(QString::fromLocal8Bit(argv[1]));
    auto save = [&](const QString& name, const QImage& image) { output.Save(name, image); };

    struct ButtonImage {
        const char* name;
        int size;
        bool close;
        Glyph glyph;
    };
    const ButtonImage buttons[] = {
        {"btn_minimum", 24, false, imagetools::MinimumGlyph},
        {"btn_maximum", 24, false, imagetools::MaximumGlyph},
        {"btn_restore", 24, false, imagetools::RestoreGlyph},
        {"btn_mainclose", 24, true, [](QPainter& p, double u) { Cross(p, u, 7); }},
        {"btn_close", 9, false, [](QPainter& p, double u) { Cross(p, u, 3); }},
    };
    for (int scale : {1, 2}) {
        const QString folder = scale == 1 ? QStringLiteral("imgs/") : QStringLiteral("imgs-2/");
        for (const ButtonImage& b : buttons) {
            for (State s : {State::Normal, State::Hover, State::Pressed}) {
                save(folder + b.name + Suffix(s) + ".png",
                     Button(b.size, scale, s, b.close, b.glyph));
            }
        }
        // Its corners are drawn unscaled into a window-sized pixmap: one geometry for both.
        save(folder + "pw_shadow.png", Shadow());
        save(folder + "pw_progress.png",
             ProgressBar(340, scale, QColor(0xee, 0xee, 0xee), QColor(0xe0, 0xe0, 0xe0)));
        save(folder + "pw_progress_fore.png",
             ProgressBar(40, scale, QColor(0xf9, 0x68, 0x31), QColor(0xf0, 0x5a, 0x22)));
    }
    save(QStringLiteral("icon/orbelle.png"), Icon(1));

    return output.WriteQrc(QStringLiteral("framekit.qrc"), true) ? 0 : 1;
}
