// Shared by the tools that draw the client's images at build time: the look of the window
// buttons (a glyph in a 24-unit square over a rounded background, in the normal, hover and
// pressed states "_n", "_h", "_s") and the output folder with its resource list.
#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace imagetools {

enum class State { Normal, Hover, Pressed };

inline const char* Suffix(State s) {
    switch (s) {
        case State::Normal:
            return "_n";
        case State::Hover:
            return "_h";
        default:
            return "_s";
    }
}

// The glyph colour and the round background of a button in each state; close buttons turn red.
inline QColor GlyphColour(State s, bool close) {
    if (close && s != State::Normal) return Qt::white;
    return s == State::Normal ? QColor(0x66, 0x66, 0x66) : QColor(0x21, 0x21, 0x21);
}

inline QColor BackColour(State s, bool close) {
    if (s == State::Normal) return Qt::transparent;
    if (close) return s == State::Hover ? QColor(0xf0, 0x4b, 0x3c) : QColor(0xc8, 0x32, 0x28);
    return s == State::Hover ? QColor(0, 0, 0, 0x1a) : QColor(0, 0, 0, 0x33);
}

using Glyph = std::function<void(QPainter&, double)>;  // draws in a 24-unit square

inline QImage Button(int size, int scale, State state, bool close, const Glyph& glyph) {
    QImage image(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double unit = static_cast<double>(size * scale) / 24.0;
    p.setPen(Qt::NoPen);
    p.setBrush(BackColour(state, close));
    p.drawRoundedRect(QRectF(0, 0, 24 * unit, 24 * unit), 4 * unit, 4 * unit);
    QPen pen(GlyphColour(state, close));
    pen.setWidthF(std::max(1.0, 1.5 * unit));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    glyph(p, unit);
    return image;
}

inline void Cross(QPainter& p, double u, double inset) {
    p.drawLine(QPointF(inset * u, inset * u), QPointF((24 - inset) * u, (24 - inset) * u));
    p.drawLine(QPointF((24 - inset) * u, inset * u), QPointF(inset * u, (24 - inset) * u));
}

// The window buttons' glyphs.
inline void MinimumGlyph(QPainter& p, double u) {
    p.drawLine(QPointF(7 * u, 12 * u), QPointF(17 * u, 12 * u));
}

inline void MaximumGlyph(QPainter& p, double u) {
    p.drawRect(QRectF(7 * u, 7 * u, 10 * u, 10 * u));
}

inline void RestoreGlyph(QPainter& p, double u) {
    p.drawRect(QRectF(6.5 * u, 9.5 * u, 8 * u, 8 * u));
    p.drawPolyline(
        QPolygonF({QPointF(9.5 * u, 9.5 * u), QPointF(9.5 * u, 6.5 * u), QPointF(17.5 * u, 6.5 * u),
                   QPointF(17.5 * u, 14.5 * u), QPointF(14.5 * u, 14.5 * u)}));
}

// The files written below one folder; any failure ends the tool.
class Output {
public:
    explicit Output(QString folder) : folder_(std::move(folder)) {}

    void Save(const QString& name, const QImage& image) {
        if (!image.save(Prepare(name), "PNG")) Fail(name);
        files_ << name;
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile file(Prepare(name));
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            Fail(name);
        files_ << name;
    }
    // The resource list of every file written; with dropExtension each is looked up without
    // its extension (":/imgs/btn_close_n").
    bool WriteQrc(const QString& name, bool dropExtension) const {
        QFile qrc(folder_ + QLatin1Char('/') + name);
        if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QTextStream list(&qrc);
        list << "<RCC>\n  <qresource prefix=\"/\">\n";
        for (const QString& f : files_) {
            QString alias = f;
            if (dropExtension) alias.chop(f.size() - f.lastIndexOf(QLatin1Char('.')));
            list << "    <file alias=\"" << alias << "\">" << f << "</file>\n";
        }
        list << "  </qresource>\n</RCC>\n";
        return true;
    }

private:
    QString Prepare(const QString& name) const {
        const QString path = folder_ + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        return path;
    }
    void Fail(const QString& name) const {
        std::fprintf(stderr, "cannot write %s/%s\n", qPrintable(folder_), qPrintable(name));
        std::exit(1);
    }

    QString folder_;
    QStringList files_;
};

}  // namespace imagetools
