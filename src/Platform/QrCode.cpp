#include "Platform/QrCode.h"

#include "Platform/SharedLibrary.h"

#include <memory>
#include <qrencode.h>

namespace pomarel::QrCode {

namespace {

// The encoder, loaded when the first code is drawn (only pairing a phone
// shows one).
struct Encoder {
    SharedLibrary library {"libqrencode.so.4"};
    decltype(QRcode_encodeData)* encodeData = library.function<decltype(QRcode_encodeData)>("QRcode_encodeData");
    decltype(QRcode_free)* free = library.function<decltype(QRcode_free)>("QRcode_free");
};

const Encoder& encoder()
{
    static const Encoder loaded;
    return loaded;
}

} // namespace

QImage image(const QByteArray& data, int moduleSize)
{
    if (data.isEmpty() || moduleSize < 1)
        return {};
    const Encoder& qr = encoder();
    if (!qr.library.available())
        return {};
    const auto free = [&qr](QRcode* code) { qr.free(code); };
    // Version 0: the smallest version that holds the data.
    const std::unique_ptr<QRcode, decltype(free)> code(qr.encodeData(
        int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M), free);
    if (!code || code->width < 1)
        return {};
    const int modules = code->width + 2 * quietZone;
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each byte tells a dark module.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            const int left = (x + quietZone) * moduleSize;
            const int top = (y + quietZone) * moduleSize;
            for (int row = top; row < top + moduleSize; ++row)
                std::fill_n(image.scanLine(row) + left, moduleSize, uchar(0));
        }
    }
    return image;
}

} // namespace pomarel::QrCode
