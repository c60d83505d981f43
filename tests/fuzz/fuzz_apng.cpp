// Animated PNG files from outside: the parse, every frame's decode and composition, the jumps.
#include <QBuffer>
#include <QImage>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "apng/ApngHandler.h"

namespace {
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(Quiet);  // libpng's complaints about broken frames
    return 0;
}

// QBuffer keeps a pointer to bytes, so bytes has to outlive it and the handler; declared in this
// order, they are destroyed handler first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    apng::ApngHandler::canRead(&buffer);
    apng::ApngHandler handler;
    handler.setDevice(&buffer);
    if (!handler.canRead()) return 0;
    const int count = handler.imageCount();
    handler.loopCount();
    handler.option(QImageIOHandler::Size);
    QImage image;
    for (int i = 0; i < count && handler.read(&image); ++i) {
        // A frame may cover only part of the canvas, yet what read() hands out must be the
        // composed picture at the full canvas size.
        if (image.size() != handler.option(QImageIOHandler::Size).toSize()) __builtin_trap();
        handler.nextImageDelay();
    }
    // The jump starts from whatever state the loop left, at the end or after a failed read.
    if (count > 1 && handler.jumpToImage(count - 1)) handler.read(&image);
    return 0;
}
