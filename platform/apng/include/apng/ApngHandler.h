// Reads animated PNG: each frame is rebuilt as a standalone PNG, decoded by Qt's PNG reader and
// composed onto the canvas by its dispose and blend operations. The whole file is read and
// checked on first use; a file that breaks any rule is invalid as a whole.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QRect>
#include <QVector>

namespace apng {

// Limits on what a file may ask for.
constexpr int kMaxSide = 16384;
constexpr qint64 kMaxCanvasPixels = qint64(4096) * 4096;
constexpr int kMaxFrames = 8192;
constexpr qint64 kMaxFileBytes = qint64(128) * 1024 * 1024;

enum class Dispose { None = 0, Background = 1, Previous = 2 };
enum class Blend { Source = 0, Over = 1 };

struct Frame {
    QRect rect;       // within the canvas
    int delayMs = 0;  // delay_num / delay_den seconds (a den of 0 counts as 100)
    Dispose dispose = Dispose::None;
    Blend blend = Blend::Source;
    QByteArray data;  // the zlib stream of its IDAT or fdAT chunks, joined
};

// The checked contents of a file.
struct ApngFile {
    QSize canvas;
    int plays = 0;                // 0: forever
    bool defaultIsFrame = false;  // the IDAT image is the first frame
    QByteArray header;            // IHDR data (13 bytes)
    QByteArray shared;  // the chunks every frame's PNG carries (PLTE, tRNS, gAMA...), whole
    QVector<Frame> frames;
};

// Parses data; false with a reason in error when the file is no valid animated PNG.
bool ParseApng(const QByteArray& data, ApngFile* out, QString* error);

// The standalone PNG of one frame (its size in IHDR, the shared chunks, its data as IDAT).
QByteArray FramePng(const ApngFile& animation, const Frame& frame);

class ApngHandler : public QImageIOHandler {
public:
    ApngHandler();
    ~ApngHandler() override;

    // A PNG signature and an acTL chunk before the first IDAT.
    static bool canRead(QIODevice* device);

    bool canRead() const override;
    bool read(QImage* image) override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    int imageCount() const override;
    int loopCount() const override;
    int nextImageDelay() const override;
    int currentImageNumber() const override;
    QRect currentImageRect() const override;
    bool jumpToNextImage() override;
    bool jumpToImage(int imageNumber) override;

private:
    enum class State { Unread, Valid, Invalid };

    bool ensureParsed() const;
    bool compose();  // the next frame onto the canvas
    void restart();

    mutable State state_ = State::Unread;
    mutable ApngFile animation_;
    QImage canvas_;
    QImage saved_;  // the area under a frame that disposes to the previous content
    int next_ = 0;  // the frame compose() draws next
    bool readSinceJump_ = false;
    Dispose pendingDispose_ = Dispose::None;
    QRect pendingRect_;
};

}  // namespace apng
