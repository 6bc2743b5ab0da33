#pragma once

#include <QByteArray>
#include <QImage>

namespace pomarel::QrCode {

// The QR code of `data` (as 8-bit bytes) at error correction level M, drawn
// black on white with `moduleSize` × `moduleSize` pixels per module and the
// standard quiet zone of four modules on every side. The image's device pixel
// ratio is 1, so its size in points is its size in pixels. A null image when
// the data does not fit a QR code, the encoder fails or its library
// (libqrencode, loaded on the first call) is not installed.
QImage image(const QByteArray& data, int moduleSize);

// The quiet zone on each side, in modules.
inline constexpr int quietZone = 4;

} // namespace pomarel::QrCode
