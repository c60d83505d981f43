/*
 * Turns an animated PNG into a series of full-canvas images. ensureParsed() reads the device once
 * and ParseApng() checks the bytes chunk by chunk, filling the frame list. compose() then wraps
 * the next frame's data as a small PNG with FramePng(), has Qt decode it and paints it on canvas_.
 * Since each frame builds on the ones before, next_, canvas_, saved_ and the pending dispose
 * fields must move together: compose() advances them and restart() takes them back to the start.
 * Reading and jumping both go through compose().
 */
#include "apng/ApngHandler.h"

#include <zlib.h>

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <QPainter>
#include <QVariant>
#include <cstring>

namespace apng {

namespace {

const char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kSignatureBytes = 8;
constexpr int kChunkOverhead = 12;  // length, type, CRC
// How far canRead() looks for acTL before giving up.
constexpr int kProbeBytes = 256 * 1024;

// Goes through unsigned char because plain char may be signed, and a byte such as 0xFF would then
// spread its sign bits over the whole result.
quint32 Be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint16 Be16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16((u[0] << 8) | u[1]);
}

void PutBe32(QByteArray* out, quint32 v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out->append(bytes, 4);
}

// The length field counts only the data, while the CRC covers type and data, hence size + 4. start
// is an offset rather than a pointer because appending may move the buffer.
void AppendChunk(QByteArray* out, const char* type, const char* data, int size) {
    PutBe32(out, quint32(size));
    const int start = out->size();
    out->append(type, 4);
    if (size > 0) out->append(data, size);
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(out->constData() + start), uInt(size + 4));
    PutBe32(out, quint32(crc));
}

// One chunk of the file; the walk stops at the first one that does not fit.
struct Chunk {
    QByteArray type;
    const char* data = nullptr;
    int size = 0;
    const char* whole = nullptr;  // from its length field to its CRC
};

// Walks the chunks behind the signature without copying their data: the pointers in a Chunk refer
// to the input, which must outlive them. The constructor starts at byte 8, so callers check the
// signature first.
class ChunkWalker {
public:
    ChunkWalker(const char* data, qint64 size) : data_(data), size_(size), pos_(kSignatureBytes) {}

    // False at the end of the input or on a chunk that runs past it (broken set then).
    bool next(Chunk* chunk) {
        if (pos_ == size_) return false;
        if (size_ - pos_ < kChunkOverhead) return fail();
        const quint32 length = Be32(data_ + pos_);
        // The bytes left are compared by subtraction in 64 bits, so a huge length cannot overflow.
        // With 20 bytes left, a chunk may hold up to 8 bytes of data.
        if (length > 0x7fffffffu || qint64(length) > size_ - pos_ - kChunkOverhead) return fail();
        chunk->whole = data_ + pos_;
        chunk->type = QByteArray(data_ + pos_ + 4, 4);
        chunk->data = data_ + pos_ + 8;
        chunk->size = int(length);
        pos_ += kChunkOverhead + qint64(length);
        return true;
    }
    bool broken() const { return broken_; }

private:
    bool fail() {
        broken_ = true;
        return false;
    }
    const char* data_;
    qint64 size_;
    qint64 pos_;
    bool broken_ = false;
};

bool HasSignature(const char* data, qint64 size) {
    return size >= kSignatureBytes && std::memcmp(data, kSignature, kSignatureBytes) == 0;
}

// Chunks that describe the pixels of every frame, copied into each frame's PNG.
bool IsShared(const QByteArray& type) {
    static const char* const kShared[] = {"PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT"};
    for (const char* t : kShared)
        if (type == t) return true;
    return false;
}

// Rounds to the nearest millisecond by adding half the divisor: 1/30 gives (1000 + 15) / 30 = 33.
// For 1/0 the divisor becomes 100 and the result is 10.
int DelayMs(quint16 num, quint16 den) {
    const int d = den == 0 ? 100 : den;
    return int((qint64(num) * 1000 + d / 2) / d);
}

// The rest of the device, refused above limit bytes; read in pieces, since a read of the
// limit at once would allocate all of it for every file.
bool ReadAtMost(QIODevice* device, qint64 limit, QByteArray* out) {
    if (!device->isSequential()) {
        if (device->size() - device->pos() > limit) return false;
        *out = device->readAll();
        return true;
    }
    // A sequential device cannot tell its size in advance, so the limit is checked after each
    // piece; out may pass it by up to one piece before the refusal. An empty read ends the loop.
    constexpr qint64 kPiece = 64 * 1024;
    while (out->size() <= limit) {
        const QByteArray piece = device->read(kPiece);
        if (piece.isEmpty()) break;
        out->append(piece);
    }
    return out->size() <= limit;
}

bool Fail(QString* error, const char* reason) {
    if (error) *error = QString::fromLatin1(reason);
    return false;
}

}  // namespace

// Makes one pass over the chunks, with flags to enforce their order. The result is built in a
// local and moved to out only at the end, so a failure leaves out untouched.
bool ParseApng(const QByteArray& data, ApngFile* out, QString* error) {
    ApngFile a;
    if (!HasSignature(data.constData(), data.size())) return Fail(error, "no PNG signature");
    ChunkWalker walker(data.constData(), data.size());
    Chunk c;
    bool haveHeader = false, haveControl = false, seenIdat = false, idatEnded = false;
    bool ended = false;
    quint32 frameCount = 0;
    quint32 sequence = 0;
    QByteArray lastType;
    Frame* current = nullptr;  // the frame whose data chunks come now
    bool currentIsDefault = false;
    while (!ended && walker.next(&c)) {
        const QByteArray& type = c.type;
        if (!haveHeader) {
            if (type != "IHDR" || c.size != 13) return Fail(error, "IHDR is not the first chunk");
            const quint32 w = Be32(c.data), h = Be32(c.data + 4);
            // Both limits apply: 16384 x 1024 is exactly the allowed pixel count and passes, while
            // 16384 x 1025 is refused although each side is in range.
            if (w == 0 || h == 0 || w > quint32(kMaxSide) || h > quint32(kMaxSide) ||
                qint64(w) * h > kMaxCanvasPixels)
                return Fail(error, "canvas size out of bounds");
            a.canvas = QSize(int(w), int(h));
            a.header = QByteArray(c.data, c.size);
            haveHeader = true;
        } else if (type == "acTL") {
            if (haveControl || seenIdat || c.size != 8) return Fail(error, "misplaced acTL");
            frameCount = Be32(c.data);
            if (frameCount == 0 || frameCount > quint32(kMaxFrames))
                return Fail(error, "frame count out of bounds");
            const quint32 plays = Be32(c.data + 4);
            if (plays > 0x7fffffffu) return Fail(error, "play count out of bounds");
            a.plays = int(plays);
            haveControl = true;
        } else if (type == "fcTL") {
            if (!haveControl || c.size != 26) return Fail(error, "misplaced fcTL");
            // fcTL and fdAT share one counter that starts at 0. A file with its first frame in
            // IDAT runs fcTL 0, IDAT, fcTL 1, fdAT 2, and so on.
            if (Be32(c.data) != sequence++) return Fail(error, "sequence number out of order");
            if (current && current->data.isEmpty()) return Fail(error, "frame without data");
            if (quint32(a.frames.size()) >= frameCount) return Fail(error, "more frames than acTL");
            const quint32 w = Be32(c.data + 4), h = Be32(c.data + 8);
            const quint32 x = Be32(c.data + 12), y = Be32(c.data + 16);
            const int dispose = quint8(c.data[24]), blend = quint8(c.data[25]);
            // The sums are made in 64 bits: in 32 bits an x of 0xFFFFFFFF with a width of 2 would
            // wrap to 1 and seem to fit.
            if (w == 0 || h == 0 || qint64(x) + w > a.canvas.width() ||
                qint64(y) + h > a.canvas.height())
                return Fail(error, "frame outside the canvas");
            if (dispose > 2 || blend > 1) return Fail(error, "unknown dispose or blend operation");
            // An fcTL ahead of IDAT describes the default image, which has the canvas size, so any
            // other rectangle would not match the pixel data.
            if (!seenIdat && (x != 0 || y != 0 || QSize(int(w), int(h)) != a.canvas))
                return Fail(error, "first frame differs from the default image");
            Frame f;
            f.rect = QRect(int(x), int(y), int(w), int(h));
            f.delayMs = DelayMs(Be16(c.data + 20), Be16(c.data + 22));
            f.dispose = Dispose(dispose);
            f.blend = Blend(blend);
            // A first frame cannot go back to content before it: the canvas was empty.
            if (a.frames.isEmpty() && f.dispose == Dispose::Previous)
                f.dispose = Dispose::Background;
            a.frames.append(f);
            // Appending may move the frames in memory, so the pointer is taken anew after each
            // append.
            current = &a.frames.last();
            currentIsDefault = !seenIdat;
            a.defaultIsFrame = a.defaultIsFrame || currentIsDefault;
        } else if (type == "IDAT") {
            if (!haveControl) return Fail(error, "no acTL before IDAT");
            if (idatEnded || (seenIdat && lastType != "IDAT"))
                return Fail(error, "IDAT chunks not in one run");
            seenIdat = true;
            // Without an fcTL before it, the default image is only a fallback for plain PNG
            // readers, and its data is skipped.
            if (current && currentIsDefault) current->data.append(c.data, c.size);
        } else if (type == "fdAT") {
            if (!seenIdat || !current || currentIsDefault || c.size < 4)
                return Fail(error, "misplaced fdAT");
            if (Be32(c.data) != sequence++) return Fail(error, "sequence number out of order");
            // The first four bytes are the sequence number; what follows continues the frame's
            // zlib stream.
            current->data.append(c.data + 4, c.size - 4);
        } else if (type == "IEND") {
            ended = true;
        } else if (!seenIdat && IsShared(type)) {
            a.shared.append(c.whole, kChunkOverhead + c.size);
        }
        // Remembers that the IDAT run is over, so that a later IDAT is refused even if other
        // chunks stand between.
        if (seenIdat && type != "IDAT") idatEnded = true;
        lastType = type;
    }
    if (walker.broken() || !ended) return Fail(error, "truncated file");
    if (!haveControl) return Fail(error, "no acTL");
    if (!seenIdat) return Fail(error, "no IDAT");
    // More frames than announced were refused in the loop, so this leaves only files where the two
    // counts agree.
    if (quint32(a.frames.size()) != frameCount) return Fail(error, "fewer frames than acTL");
    if (a.frames.last().data.isEmpty()) return Fail(error, "frame without data");
    *out = std::move(a);
    return true;
}

// Only width and height in IHDR change; its last five bytes stay as in the file, so the frame
// decodes with the same pixel format. Shared chunks already carry their CRCs and go in as they
// are, ahead of IDAT, where a palette must stand.
QByteArray FramePng(const ApngFile& animation, const Frame& frame) {
    QByteArray png(kSignature, kSignatureBytes);
    QByteArray header = animation.header;
    char size[8];
    for (int i = 0; i < 4; ++i) {
        size[i] = char(quint32(frame.rect.width()) >> (24 - 8 * i));
        size[4 + i] = char(quint32(frame.rect.height()) >> (24 - 8 * i));
    }
    header.replace(0, 8, size, 8);
    AppendChunk(&png, "IHDR", header.constData(), header.size());
    png.append(animation.shared);
    AppendChunk(&png, "IDAT", frame.data.constData(), frame.data.size());
    AppendChunk(&png, "IEND", nullptr, 0);
    return png;
}

ApngHandler::ApngHandler() = default;
ApngHandler::~ApngHandler() = default;

// Peeks, so the device position stays put for whoever reads next. An acTL beyond the first 256 KiB
// is not found, and the answer is then false.
bool ApngHandler::canRead(QIODevice* device) {
    if (!device) return false;
    const QByteArray head = device->peek(kProbeBytes);
    if (!HasSignature(head.constData(), head.size())) return false;
    ChunkWalker walker(head.constData(), head.size());
    Chunk c;
    while (walker.next(&c)) {
        if (c.type == "acTL") return true;
        if (c.type == "IDAT" || c.type == "IEND") return false;
    }
    return false;
}

bool ApngHandler::ensureParsed() const {
    if (state_ == State::Unread) {
        // Set before the attempt so that each early return leaves the handler invalid and the
        // device is not read a second time.
        state_ = State::Invalid;
        QIODevice* dev = device();
        if (!dev) return false;
        QByteArray data;
        if (!ReadAtMost(dev, kMaxFileBytes, &data)) {
            qWarning("apng: file too large");
            return false;
        }
        QString error;
        if (!ParseApng(data, &animation_, &error)) {
            qWarning("apng: %s", qPrintable(error));
            return false;
        }
        state_ = State::Valid;
    }
    return state_ == State::Valid;
}

// Checks the whole file, so that a broken one is refused before its first frame.
bool ApngHandler::canRead() const {
    if (!ensureParsed() || next_ >= animation_.frames.size()) return false;
    setFormat("apng");
    return true;
}

// The null canvas makes compose() start from a transparent one. pendingRect_ may keep its old
// value, as it is not used while the pending dispose is None.
void ApngHandler::restart() {
    canvas_ = QImage();
    saved_ = QImage();
    next_ = 0;
    pendingDispose_ = Dispose::None;
    readSinceJump_ = false;
}

bool ApngHandler::compose() {
    if (!ensureParsed() || next_ >= animation_.frames.size()) return false;
    const Frame& frame = animation_.frames[next_];
    if (next_ == 0 || canvas_.isNull()) {
        canvas_ = QImage(animation_.canvas, QImage::Format_ARGB32_Premultiplied);
        if (canvas_.isNull()) return false;
        canvas_.fill(Qt::transparent);
        pendingDispose_ = Dispose::None;
    }

    QByteArray png = FramePng(animation_, frame);
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage picture;
    // A frame that does not decode to its announced size makes the whole handler invalid, so later
    // calls fail too.
    if (!reader.read(&picture) || picture.size() != frame.rect.size()) {
        state_ = State::Invalid;
        return false;
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QPainter painter(&canvas_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // What the frame before asked to leave behind it.
    if (pendingDispose_ == Dispose::Background)
        painter.fillRect(pendingRect_, Qt::transparent);
    else if (pendingDispose_ == Dispose::Previous && !saved_.isNull())
        painter.drawImage(pendingRect_.topLeft(), saved_);
    // Taken after the previous frame's disposal and before this frame is drawn; any other moment
    // would save the wrong pixels for going back.
    saved_ = frame.dispose == Dispose::Previous ? canvas_.copy(frame.rect) : QImage();
    if (frame.blend == Blend::Over)
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(frame.rect.topLeft(), picture);
    painter.end();

    // Disposal waits until the next compose(), because the image handed out now must still show
    // this frame.
    pendingDispose_ = frame.dispose;
    pendingRect_ = frame.rect;
    ++next_;
    return true;
}

bool ApngHandler::read(QImage* image) {
    if (!image || !compose()) return false;
    *image = canvas_.copy();
    readSinceJump_ = true;
    return true;
}

QVariant ApngHandler::option(ImageOption option) const {
    if (!ensureParsed()) return QVariant();
    if (option == Size) return animation_.canvas;
    if (option == Animation) return true;
    return QVariant();
}

bool ApngHandler::supportsOption(ImageOption option) const {
    return option == Size || option == Animation;
}

int ApngHandler::imageCount() const {
    return ensureParsed() ? animation_.frames.size() : 0;
}

// Qt counts the repeats after the first pass; the file counts the passes.
int ApngHandler::loopCount() const {
    if (!ensureParsed()) return 0;
    // Three passes in the file become 2 repeats, one pass becomes 0, and 0, meaning forever,
    // becomes Qt's -1.
    return animation_.plays == 0 ? -1 : animation_.plays - 1;
}

// The delay after the frame read last (before any read, after the first frame).
int ApngHandler::nextImageDelay() const {
    if (!ensureParsed()) return 0;
    // next_ already points past the frame just read: after reading frame 0 it is 1, so the delay
    // comes from frame 0. After a jump it is the target itself.
    const int shown = readSinceJump_ ? next_ - 1 : next_;
    if (shown < 0 || shown >= animation_.frames.size()) return 0;
    return animation_.frames[shown].delayMs;
}

int ApngHandler::currentImageNumber() const {
    return readSinceJump_ ? next_ - 1 : next_;
}

// Covers the whole canvas, not the frame's own rectangle, because read() returns the full composed
// picture.
QRect ApngHandler::currentImageRect() const {
    return ensureParsed() ? QRect(QPoint(0, 0), animation_.canvas) : QRect();
}

// Steps over the frame a read would give now.
bool ApngHandler::jumpToNextImage() {
    return ensureParsed() && jumpToImage(next_ + 1);
}

bool ApngHandler::jumpToImage(int imageNumber) {
    if (!ensureParsed() || imageNumber < 0 || imageNumber >= animation_.frames.size()) return false;
    // Going back means composing again from frame 0. With next_ at 5 and a target of 2, frames 0
    // and 1 are redrawn and the next read gives frame 2.
    if (imageNumber < next_) restart();
    // Later frames draw over earlier ones, so every frame before the target is composed.
    while (next_ < imageNumber)
        if (!compose()) return false;
    readSinceJump_ = false;
    return true;
}

}  // namespace apng
