/*
 * Encodes a list of equally sized images as one endlessly looping GIF. EncodeAnimation first turns
 * all frames into indices into a single shared palette, then writes the header, the palette and,
 * for each frame, a control block and its LZW data. LzwEncode packs codes of varying width through
 * BitWriter, and PutSubBlocks cuts the result into the length-prefixed pieces the format wants.
 * Input that cannot be represented gives an empty array, before a byte of the file is built.
 */
#include "GifWriter.h"

#include <QHash>
#include <cstdint>

namespace gifwriter {

namespace {

// The largest code that fits the format's limit of 12 bits.
constexpr int kMaxCode = 4095;

class BitWriter {
public:
    explicit BitWriter(QByteArray* out) : out_(out) {}
    // Codes are packed from the lowest bit up. At most 7 bits stay behind between calls, so with a
    // 12-bit code the buffer holds 19 and cannot overflow.
    void Write(int code, int bits) {
        buffer_ |= static_cast<uint32_t>(code) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_->append(static_cast<char>(buffer_ & 0xff));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the last partial byte with zero bits; with nothing left over it writes nothing.
    void Flush() {
        if (count_ > 0) out_->append(static_cast<char>(buffer_ & 0xff));
        buffer_ = 0;
        count_ = 0;
    }

private:
    QByteArray* out_;
    uint32_t buffer_ = 0;
    int count_ = 0;
};

// Low byte first, as GIF requires: 300 becomes 0x2c, 0x01. Bits above the lowest 16 are dropped.
void Put16(QByteArray* out, int value) {
    out->append(static_cast<char>(value & 0xff));
    out->append(static_cast<char>((value >> 8) & 0xff));
}

// A length must fit one byte, hence pieces of up to 255: 600 bytes go out as 255, 255 and 90. The
// closing zero length marks the end, and is all that empty data produces.
void PutSubBlocks(QByteArray* out, const QByteArray& data) {
    for (int at = 0; at < data.size(); at += 255) {
        const int n = std::min(255, data.size() - at);
        out->append(static_cast<char>(n));
        out->append(data.constData() + at, n);
    }
    out->append('\0');
}

}  // namespace

// Finds the longest known run, writes its code, and records that run plus the next byte as a new
// code. With 8 bits, four pixels of index 7 become 256 (clear), 7, 258 (the pair 7 7, just
// learned), 7 and 257 (end). The indices must be below 1 << minCodeSize, since the next two codes
// are reserved.
QByteArray LzwEncode(const QByteArray& indices, int minCodeSize) {
    QByteArray out;
    BitWriter bits(&out);
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    // next[prefix * 256 + byte]: the code of prefix followed by byte, 0 when not yet known.
    std::vector<uint16_t> next(static_cast<size_t>(kMaxCode + 1) * 256, 0);
    int codeSize = minCodeSize + 1;
    int lastCode = end;
    bits.Write(clear, codeSize);
    int prefix = -1;
    for (char c : indices) {
        const int byte = static_cast<unsigned char>(c);
        if (prefix < 0) {
            prefix = byte;
            continue;
        }
        uint16_t& known = next[static_cast<size_t>(prefix) * 256 + byte];
        if (known != 0) {
            prefix = known;
            continue;
        }
        bits.Write(prefix, codeSize);
        // New codes start at end + 1, so a stored 0 cannot be mistaken for a real code.
        known = static_cast<uint16_t>(++lastCode);
        // The reader widens its codes once its table reaches the next power of two; it is one
        // entry behind us, so we widen when our newest entry hits it.
        if (lastCode >= (1 << codeSize) && codeSize < 12) ++codeSize;
        // The table is full: the clear code, still written at the old width, tells the reader to
        // start over, and the encoder resets the same state. The current byte is kept as the next
        // prefix, so no pixel is lost.
        if (lastCode == kMaxCode) {
            bits.Write(clear, codeSize);
            std::fill(next.begin(), next.end(), 0);
            codeSize = minCodeSize + 1;
            lastCode = end;
        }
        prefix = byte;
    }
    if (prefix >= 0) bits.Write(prefix, codeSize);
    bits.Write(end, codeSize);
    bits.Flush();
    return out;
}

QByteArray EncodeAnimation(const std::vector<QImage>& frames, int delayCentiseconds) {
    if (frames.empty()) return {};
    const QSize size = frames.front().size();
    // Width and height are stored in 16 bits each, so larger frames are refused instead of being
    // truncated.
    if (size.isEmpty() || size.width() > 0xffff || size.height() > 0xffff) return {};

    // Index 0 is transparent; the opaque colours follow in the order they first appear.
    QHash<QRgb, int> palette;
    std::vector<QRgb> colours{0};
    std::vector<QByteArray> indexed;
    for (const QImage& frame : frames) {
        if (frame.size() != size) return {};
        // Brings the frame to 32-bit pixels with plain alpha, which the QRgb pointer below depends
        // on.
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        QByteArray pixels;
        pixels.reserve(size.width() * size.height());
        for (int y = 0; y < size.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                // GIF has no partial transparency: alpha 127 becomes transparent, 128 fully
                // opaque.
                if (qAlpha(line[x]) < 128) {
                    pixels.append('\0');
                    continue;
                }
                const QRgb rgb = qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
                auto it = palette.find(rgb);
                if (it == palette.end()) {
                    // Index 0 is taken, which leaves 255 opaque colours across all frames
                    // together; one more makes the encoding fail.
                    if (colours.size() == 256) return {};
                    it = palette.insert(rgb, static_cast<int>(colours.size()));
                    colours.push_back(rgb);
                }
                pixels.append(static_cast<char>(it.value()));
            }
        }
        indexed.push_back(pixels);
    }

    QByteArray gif("GIF89a");
    Put16(&gif, size.width());
    Put16(&gif, size.height());
    gif.append(static_cast<char>(0xf7));  // global table of 256 entries, 8 bits per primary
    gif.append('\0');                     // background: the transparent index
    gif.append('\0');                     // square pixels
    // The header promised 256 entries, so unused ones are filled with black.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < static_cast<int>(colours.size()) ? colours[i] : 0;
        gif.append(static_cast<char>(qRed(c)));
        gif.append(static_cast<char>(qGreen(c)));
        gif.append(static_cast<char>(qBlue(c)));
    }
    // Loop for ever.
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    Put16(&gif, 0);
    gif.append('\0');

    for (const QByteArray& pixels : indexed) {
        // Each frame replaces the last: restore to background, index 0 transparent.
        gif.append("\x21\xf9\x04", 3);
        // Packs disposal method 2 and the transparency flag into one byte, 9.
        gif.append(static_cast<char>((2 << 2) | 1));
        // Hundredths of a second: 10 shows the frame for a tenth of a second.
        Put16(&gif, delayCentiseconds);
        gif.append('\0');
        gif.append('\0');
        gif.append('\x2c');
        Put16(&gif, 0);
        Put16(&gif, 0);
        Put16(&gif, size.width());
        Put16(&gif, size.height());
        // No local colour table, so the frame uses the global one.
        gif.append('\0');
        // The minimum code size, which has to match the 8 passed to LzwEncode or the reader would
        // misread the codes.
        gif.append('\x08');
        PutSubBlocks(&gif, LzwEncode(pixels, 8));
    }
    gif.append('\x3b');
    return gif;
}

}  // namespace gifwriter
