/*
 * Builds small animated PNGs in memory and checks how the apng image plugin plays them through
 * QMovie, QImageReader and ApngHandler used directly. A test describes frames in a spec, Encode
 * turns the spec into bytes, and the bytes go to a reader whose pixels, delays and counts are
 * compared with expected values. The spec can also describe files that break the format, so the
 * same encoder serves the rejection tests. The application object has to exist before an image is
 * read or written, since creating it also registers the folder the plugin is loaded from.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMovie>
#include <QPainter>
#include <chrono>
#include <vector>

#include "apng/ApngHandler.h"
#include "testsupport/BrowserTestEnvironment.h"

namespace {

using namespace std::chrono_literals;

// Creates the application on the first call and returns the same object afterwards. The library
// path is added before the constructor runs so the plugin folder is known from the start. argc and
// argv are static because QGuiApplication keeps referring to them for as long as it lives.
QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "test_apng";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        QCoreApplication::addLibraryPath(QStringLiteral(APNG_PLUGIN_ROOT));
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// A tiny APNG encoder: each frame goes through Qt's PNG writer, its IDAT data becomes the
// frame's IDAT or fdAT chunks.
struct FrameSpec {
    QImage image;
    QPoint at;
    // dispose and blend go out as single bytes. The compose table below names their values:
    // dispose 0 none, 1 background, 2 previous; blend 0 source, 1 over.
    int dispose = 0;
    int blend = 0;
    // The delay is num/den seconds, so the default 1/100 is 10 ms.
    quint16 num = 1, den = 100;
};

struct ApngSpec {
    QSize canvas;
    quint32 plays = 0;
    // While this is null, the first frame's own data becomes the IDAT chunk and the default image
    // is frame 0.
    QImage separateDefault;  // the IDAT image when it is no frame
    std::vector<FrameSpec> frames;
    int declaredFrames = -1;  // acTL's count when it lies
    int skipSequenceAt = -1;  // a sequence number jumps by two here
};

// PNG stores integers with the highest byte first, whatever the host's order: 400 is 0x190 and
// goes out as 00 00 01 90.
void PutBe32(QByteArray* out, quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out->append(b, 4);
}

void PutBe16(QByteArray* out, quint16 v) {
    const char b[2] = {char(v >> 8), char(v)};
    out->append(b, 2);
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// That is why the two are joined into body before crc32 runs. type must point to at least four
// characters.
void Chunk(QByteArray* out, const char* type, const QByteArray& data) {
    PutBe32(out, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out->append(body);
    PutBe32(out,
            quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

struct PngParts {
    QByteArray header;  // IHDR data
    QByteArray data;    // all IDAT data
};

// Compresses one image with Qt's PNG writer and walks the resulting chunks to pick out the parts
// Encode reuses. The conversion to ARGB32 gives the frames one pixel layout, which they need
// because an APNG has a single IHDR for all of them.
PngParts Split(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(image.convertToFormat(QImage::Format_ARGB32)));
    PngParts parts;
    // The walk starts behind the 8-byte signature. A chunk takes 12 bytes besides its data:
    // length, type and CRC, 4 each.
    for (int pos = 8; pos + 12 <= png.size();) {
        const auto* u = reinterpret_cast<const unsigned char*>(png.constData() + pos);
        const int length = int((u[0] << 24) | (u[1] << 16) | (u[2] << 8) | u[3]);
        const QByteArray type = png.mid(pos + 4, 4);
        if (type == "IHDR") parts.header = png.mid(pos + 8, length);
        // A writer may spread one zlib stream over several IDAT chunks, so the pieces are joined
        // in file order.
        if (type == "IDAT") parts.data += png.mid(pos + 8, length);
        pos += 12 + length;
    }
    return parts;
}

// Writes signature, IHDR, acTL, an optional default image, the frames and IEND. Values from the
// spec are written unchecked, which is what lets the broken cases through. The spec needs at least
// one frame, because the first one supplies the header.
QByteArray Encode(const ApngSpec& spec) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    const PngParts first = Split(spec.frames.front().image);
    QByteArray header;
    PutBe32(&header, quint32(spec.canvas.width()));
    PutBe32(&header, quint32(spec.canvas.height()));
    // Width and height take the first 8 bytes of IHDR and come from the canvas. The remaining 5,
    // with bit depth and colour type, are kept from the first frame so that they match its
    // compressed data.
    header += first.header.mid(8);
    Chunk(&out, "IHDR", header);
    QByteArray actl;
    PutBe32(&actl,
            quint32(spec.declaredFrames >= 0 ? spec.declaredFrames : int(spec.frames.size())));
    PutBe32(&actl, spec.plays);
    Chunk(&out, "acTL", actl);
    // An IDAT that comes before the first fcTL belongs to no frame, so this image is only seen by
    // readers that ignore the animation.
    if (!spec.separateDefault.isNull()) Chunk(&out, "IDAT", Split(spec.separateDefault).data);
    quint32 sequence = 0;
    // fcTL and fdAT chunks share one running number. With skipSequenceAt 2 the values are 0, 1, 3,
    // 4: when the counter reaches 2 it is raised to 3 before being handed out.
    auto nextSequence = [&] {
        if (int(sequence) == spec.skipSequenceAt) ++sequence;
        return sequence++;
    };
    for (size_t i = 0; i < spec.frames.size(); ++i) {
        const FrameSpec& f = spec.frames[i];
        QByteArray fctl;
        PutBe32(&fctl, nextSequence());
        PutBe32(&fctl, quint32(f.image.width()));
        PutBe32(&fctl, quint32(f.image.height()));
        PutBe32(&fctl, quint32(f.at.x()));
        PutBe32(&fctl, quint32(f.at.y()));
        PutBe16(&fctl, f.num);
        PutBe16(&fctl, f.den);
        fctl.append(char(f.dispose));
        fctl.append(char(f.blend));
        Chunk(&out, "fcTL", fctl);
        const QByteArray data = Split(f.image).data;
        // Only the first frame can live in IDAT, and only when no separate default image has taken
        // that place. IDAT carries no sequence number, so none is drawn for it.
        if (i == 0 && spec.separateDefault.isNull()) {
            Chunk(&out, "IDAT", data);
        } else {
            // An fdAT chunk is the 4-byte sequence number followed by the same zlib data an IDAT
            // would hold.
            QByteArray fdat;
            PutBe32(&fdat, nextSequence());
            Chunk(&out, "fdAT", fdat + data);
        }
    }
    Chunk(&out, "IEND", QByteArray());
    return out;
}

QImage Filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Three frames of different colours on a 4 x 4 canvas.
ApngSpec ThreeFrames() {
    // Red fills the canvas, green covers (1,1) to (2,2) and blue covers only (3,0). Later frames
    // therefore leave most of the red visible, and the delays include a zero denominator.
    ApngSpec spec;
    spec.canvas = QSize(4, 4);
    spec.frames = {{Filled({4, 4}, Qt::red), {0, 0}, 0, 0, 1, 10},
                   {Filled({2, 2}, Qt::green), {1, 1}, 0, 0, 3, 0},
                   {Filled({1, 1}, Qt::blue), {3, 0}, 0, 0, 1, 3}};
    return spec;
}

// A movie over its own copy of the bytes.
struct Movie {
    // The buffer points at the data member and the movie at the buffer, so the declaration order
    // matters: members are destroyed in reverse, and the movie goes before what it reads from.
    // Naming the format asks for the apng handler instead of detection by content.
    explicit Movie(const QByteArray& bytes) : data(bytes), buffer(&data) {
        buffer.open(QIODevice::ReadOnly);
        movie.setDevice(&buffer);
        movie.setFormat("apng");
    }
    QGuiApplication& app = App();  // before the movie
    QByteArray data;
    QBuffer buffer;
    QMovie movie;
};

// Converting first makes the comparison independent of the format the handler returns,
// premultiplied or not.
QColor Pixel(const QImage& image, int x, int y) {
    return image.convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
}

// Allows a difference of 2 per channel for rounding in blending and premultiplying. Two fully
// transparent colours count as equal whatever their red, green and blue, since those do not show.
bool Near(QColor a, QColor b) {
    if (a.alpha() == 0 && b.alpha() == 0) return true;
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
}

TEST(Apng, QMovieLoadsThePluginAndCountsFramesDelaysAndLoops) {
    Movie m(Encode(ThreeFrames()));
    ASSERT_TRUE(m.movie.isValid());
    EXPECT_EQ(m.movie.frameCount(), 3);
    EXPECT_EQ(m.movie.loopCount(), -1);   // 0 plays: forever
    // 3/0 is read as 3/100 s, hence 30 ms; 1/3 s is cut to whole milliseconds, 333.
    const int delays[] = {100, 30, 333};  // 1/10, 3/0 (a den of 0 is 100), 1/3
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    const QPoint where[] = {{0, 0}, {1, 1}, {3, 0}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m.movie.jumpToNextFrame()) << i;
        EXPECT_EQ(m.movie.currentFrameNumber(), i);
        const QImage image = m.movie.currentImage();
        EXPECT_EQ(image.size(), QSize(4, 4));
        EXPECT_EQ(Pixel(image, where[i].x(), where[i].y()), colours[i]) << i;
        EXPECT_EQ(Pixel(image, 0, 3), QColor(Qt::red)) << i;  // kept under later frames
    }
    // The movie takes its loading time off the delay it shows; the reader gives it whole.
    QImageReader reader(&m.buffer, "apng");
    // The movie has been reading from this same buffer, so the reader must be put back to the
    // start.
    m.buffer.seek(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(reader.read().isNull()) << i;
        EXPECT_EQ(reader.nextImageDelay(), delays[i]) << i;
    }
    EXPECT_FALSE(reader.canRead());
}

// Qt counts the repeats after the first run, while acTL counts the runs: 1 play is loopCount 0 and
// 3 plays are 2.
TEST(Apng, PlaysCountPassesAsQtLoops) {
    for (quint32 plays : {1u, 3u}) {
        ApngSpec spec = ThreeFrames();
        spec.plays = plays;
        Movie m(Encode(spec));
        EXPECT_EQ(m.movie.loopCount(), int(plays) - 1) << plays;
    }
}

// Plays two passes with 1 ms delays and expects the frame numbers to start again at 0 in the
// second one. QMovie advances by timer, so the wait has to run the event loop. started is expected
// once for both passes.
TEST(Apng, FramesChangeInOrderForEachPass) {
    ApngSpec spec = ThreeFrames();
    spec.plays = 2;
    for (auto& f : spec.frames) f.num = 1, f.den = 1000;
    Movie m(Encode(spec));
    m.movie.setScaledSize(QSize(8, 8));
    std::vector<int> frames;
    int started = 0;
    bool finished = false;
    QSize size;
    QObject::connect(&m.movie, &QMovie::started, [&] { ++started; });
    QObject::connect(&m.movie, &QMovie::frameChanged, [&](int frame) {
        frames.push_back(frame);
        size = m.movie.currentImage().size();
    });
    QObject::connect(&m.movie, &QMovie::finished, [&] { finished = true; });
    m.movie.start();
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return finished; }, 20s));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(size, QSize(8, 8));
}

TEST(Apng, DefaultImageIsNoFrameUnlessItHasAFrameControl) {
    ApngSpec spec = ThreeFrames();
    // With the default image in IDAT, the red first frame moves to fdAT. Yellow at (2,2) would
    // mean the default image was taken for frame 0.
    spec.separateDefault = Filled({4, 4}, Qt::yellow);
    Movie m(Encode(spec));
    ASSERT_TRUE(m.movie.isValid());
    EXPECT_EQ(m.movie.frameCount(), 3);
    ASSERT_TRUE(m.movie.jumpToNextFrame());
    EXPECT_EQ(Pixel(m.movie.currentImage(), 2, 2), QColor(Qt::red));
}

// Frame 0: red over the canvas; frame 1: half-transparent green 2 x 2 at (2, 2); frame 2: blue
// at (0, 0). Pixel (3, 3) after frames 1 and 2, (1, 1) after frame 2.
struct ComposeCase {
    const char* name;
    int dispose0, dispose1, blend1;
    QColor after1, after2, under2;
};

const QColor kGreen50(0, 255, 0, 128);
const QColor kMix(127, 128, 0, 255);  // that green over red
const QColor kClear(0, 0, 0, 0);
const QColor kRed(255, 0, 0);

// The third pixel column shows what frame 0's disposal did to a place no later frame touches. In
// "none previous over" green blends to kMix, then red returns because the canvas from before frame
// 1 is restored. In "background previous over" the canvas is already cleared when green arrives,
// so green stays half transparent and restoring gives clear.
const ComposeCase kComposeCases[] = {
    {"none none source", 0, 0, 0, kGreen50, kGreen50, kRed},
    {"none none over", 0, 0, 1, kMix, kMix, kRed},
    {"none background over", 0, 1, 1, kMix, kClear, kRed},
    {"none previous over", 0, 2, 1, kMix, kRed, kRed},
    {"background previous over", 1, 2, 1, kGreen50, kClear, kClear},
    {"first previous acts as background", 2, 0, 1, kGreen50, kGreen50, kClear},
    {"background none source", 1, 0, 0, kGreen50, kGreen50, kClear},
};

ApngSpec ComposeSpec(const ComposeCase& c) {
    ApngSpec spec;
    spec.canvas = QSize(4, 4);
    spec.frames = {{Filled({4, 4}, Qt::red), {0, 0}, c.dispose0, 0},
                   {Filled({2, 2}, kGreen50), {2, 2}, c.dispose1, c.blend1},
                   {Filled({1, 1}, Qt::blue), {0, 0}, 0, 0}};
    return spec;
}

TEST(Apng, DisposeAndBlendOperations) {
    for (const ComposeCase& c : kComposeCases) {
        Movie m(Encode(ComposeSpec(c)));
        ASSERT_TRUE(m.movie.jumpToNextFrame()) << c.name;
        ASSERT_TRUE(m.movie.jumpToNextFrame()) << c.name;
        // Frame 1 has to be sampled before the next jump, because that jump carries out its
        // disposal.
        const QColor after1 = Pixel(m.movie.currentImage(), 3, 3);
        EXPECT_TRUE(Near(after1, c.after1))
            << c.name << " " << qPrintable(after1.name(QColor::HexArgb));
        ASSERT_TRUE(m.movie.jumpToNextFrame()) << c.name;
        const QImage image = m.movie.currentImage();
        EXPECT_TRUE(Near(Pixel(image, 3, 3), c.after2))
            << c.name << " " << qPrintable(Pixel(image, 3, 3).name(QColor::HexArgb));
        EXPECT_TRUE(Near(Pixel(image, 1, 1), c.under2))
            << c.name << " " << qPrintable(Pixel(image, 1, 1).name(QColor::HexArgb));
        EXPECT_EQ(Pixel(image, 0, 0), QColor(Qt::blue)) << c.name;
    }
}

// Handler a reads straight through and supplies the reference images; b must arrive at the same
// ones by jumping. Case 3 restores the previous canvas after frame 1, so frame 2 comes out right
// only if both earlier frames were composed on the way.
TEST(Apng, JumpComposesTheFramesBefore) {
    App();
    QByteArray bytes = Encode(ComposeSpec(kComposeCases[3]));
    QBuffer sequential(&bytes), jumping(&bytes);
    sequential.open(QIODevice::ReadOnly);
    jumping.open(QIODevice::ReadOnly);
    apng::ApngHandler a, b;
    a.setDevice(&sequential);
    b.setDevice(&jumping);
    QImage frames[3];
    for (QImage& f : frames) ASSERT_TRUE(a.read(&f));
    // The failed read is given frames[0] because only frames[1] and frames[2] are compared below.
    EXPECT_FALSE(a.read(&frames[0]));  // past the end
    EXPECT_FALSE(a.canRead());

    QImage image;
    ASSERT_TRUE(b.jumpToImage(2));
    EXPECT_EQ(b.currentImageNumber(), 2);
    ASSERT_TRUE(b.read(&image));
    EXPECT_EQ(image, frames[2]);
    ASSERT_TRUE(b.jumpToImage(0));  // backwards: from the start again
    // A jump positions the next read: 0, then one further, so the read that follows returns frame
    // 1.
    ASSERT_TRUE(b.jumpToNextImage());
    ASSERT_TRUE(b.read(&image));
    EXPECT_EQ(b.currentImageNumber(), 1);
    EXPECT_EQ(image, frames[1]);
    EXPECT_FALSE(b.jumpToImage(3));
}

TEST(Apng, PipeReadsTheSameFrames) {
    App();
    QByteArray bytes = Encode(ComposeSpec(kComposeCases[4]));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_LT(bytes.size(), 4096);  // fits the pipe's buffer
    // The write happens before anyone reads, on this same thread, so it would block if the data
    // did not fit the pipe. The write end is closed right after it; otherwise the reader would
    // wait for more and see no end of file.
    ASSERT_EQ(::write(fds[1], bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fds[1]);
    QFile pipe;
    ASSERT_TRUE(pipe.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    ASSERT_TRUE(pipe.isSequential());
    QBuffer plain(&bytes);
    plain.open(QIODevice::ReadOnly);
    QImageReader a(&plain, "apng"), b(&pipe, "apng");
    // The count is asked first, on a device that cannot seek back, and the three frames must still
    // follow.
    ASSERT_EQ(b.imageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QImage expected = a.read();
        ASSERT_FALSE(expected.isNull()) << i;
        EXPECT_EQ(b.read(), expected) << i;
    }
}

// A still PNG must be refused by the handler, even when the format is named, and left to Qt's own
// reader.
TEST(Apng, PlainPngIsNoApng) {
    App();
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&out, "png").write(Filled({2, 2}, Qt::red)));
    QBuffer in(&png);
    in.open(QIODevice::ReadOnly);
    EXPECT_FALSE(apng::ApngHandler::canRead(&in));
    Movie m(png);
    EXPECT_FALSE(m.movie.isValid());
    EXPECT_EQ(m.movie.frameCount(), 0);
    // Qt's own reader still takes it by content.
    QBuffer again(&png);
    again.open(QIODevice::ReadOnly);
    QImageReader reader(&again);
    EXPECT_EQ(reader.format(), QByteArray("png"));
}

// An APNG starts with the ordinary PNG signature, so both handlers could take it. Without a named
// format, apng has to win.
TEST(Apng, AnimatedPngIsFoundByContent) {
    App();
    QByteArray bytes = Encode(ThreeFrames());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), QByteArray("apng"));
    EXPECT_EQ(reader.imageCount(), 3);
}

struct BrokenCase {
    const char* name;
    QByteArray bytes;
};

std::vector<BrokenCase> BrokenCases() {
    std::vector<BrokenCase> cases;
    const QByteArray good = Encode(ThreeFrames());
    // 9 leaves one byte after the signature; 33 ends exactly after IHDR (8 + 12 + 13). IEND is 12
    // bytes long, so size - 13 also takes the last byte of the final fdAT, and size - 1 takes only
    // the end of IEND's CRC.
    for (int cut : {9, 33, good.size() / 2, good.size() - 13, good.size() - 1})
        cases.push_back({"truncated", good.left(cut)});
    // The spec is built afresh for each case, so one defect does not carry over into the next.
    ApngSpec spec = ThreeFrames();
    spec.skipSequenceAt = 2;
    cases.push_back({"sequence gap", Encode(spec)});
    spec = ThreeFrames();
    spec.declaredFrames = 4;
    cases.push_back({"fewer frames than declared", Encode(spec)});
    spec = ThreeFrames();
    spec.declaredFrames = 2;
    cases.push_back({"more frames than declared", Encode(spec)});
    spec = ThreeFrames();
    // The blue frame is 1 wide on a canvas of 4, so x = 4 puts it just past the right edge.
    spec.frames[2].at = QPoint(4, 0);
    cases.push_back({"frame outside the canvas", Encode(spec)});
    spec = ThreeFrames();
    spec.frames[1].at = QPoint(-1, 0);  // 0xffffffff on the wire
    cases.push_back({"frame offset wraps", Encode(spec)});
    spec = ThreeFrames();
    spec.frames[1].dispose = 3;
    cases.push_back({"unknown dispose", Encode(spec)});
    for (QSize canvas : {QSize(20000, 4), QSize(4096, 4097), QSize(0, 4)}) {
        spec = ThreeFrames();
        spec.canvas = canvas;
        cases.push_back({"canvas size", Encode(spec)});
    }
    spec = ThreeFrames();
    spec.canvas = QSize(8, 8);  // the first frame must cover a canvas it is the default image of
    cases.push_back({"first frame smaller than the default image", Encode(spec)});
    return cases;
}

TEST(Apng, BrokenFilesAreInvalid) {
    App();
    for (const BrokenCase& c : BrokenCases()) {
        Movie m(c.bytes);
        EXPECT_FALSE(m.movie.isValid()) << c.name;
        EXPECT_EQ(m.movie.frameCount(), 0) << c.name;
        // The result is ignored on purpose of the next check: whatever the jump reports, no image
        // may come out of a broken file.
        m.movie.jumpToNextFrame();
        EXPECT_TRUE(m.movie.currentImage().isNull()) << c.name;
    }
}

TEST(Apng, UndecodableFrameDataEndsTheAnimation) {
    ApngSpec spec = ThreeFrames();
    QByteArray bytes = Encode(spec);
    // Spoil the zlib stream of the last fdAT (its CRC is not what the reader relies on).
    const int fdat = bytes.lastIndexOf("fdAT");
    ASSERT_GT(fdat, 0);
    // lastIndexOf finds the chunk type; 4 bytes of type and 4 of sequence number lie before the
    // zlib stream, hence + 8. The chunk structure stays intact, so the movie is valid and shows
    // frames 0 and 1 before frame 2 fails to decode.
    for (int i = fdat + 8; i < fdat + 14; ++i) bytes[i] = char(0xa5);
    Movie m(bytes);
    ASSERT_TRUE(m.movie.isValid());
    ASSERT_TRUE(m.movie.jumpToNextFrame());
    ASSERT_TRUE(m.movie.jumpToNextFrame());
    EXPECT_FALSE(m.movie.jumpToNextFrame());
}

}  // namespace
