// A small GIF89a writer for the images drawn at build time: one global colour table taken from
// the frames, LZW-coded frames, and an endless loop through the NETSCAPE2.0 extension.
#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

namespace gifwriter {

// Pixels with alpha below 128 become the transparent index; all others are taken as opaque.
// Every frame has the first frame's size. Empty when there is no frame, the sizes differ or
// the frames hold more than 255 opaque colours.
QByteArray EncodeAnimation(const std::vector<QImage>& frames, int delayCentiseconds);

// The LZW code stream of a GIF image (without the minimum-code-size byte and without the
// sub-block framing) for indices below 1 << minCodeSize.
QByteArray LzwEncode(const QByteArray& indices, int minCodeSize);

}  // namespace gifwriter
