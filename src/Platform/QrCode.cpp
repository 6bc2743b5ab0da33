#include "Platform/QrCode.h"

#include <memory>
#include <qrencode.h>

namespace pomarel::QrCode {

QImage image(const QByteArray& data, int moduleSize)
{
    if (data.isEmpty() || moduleSize < 1)
        return {};
    struct Free {
        void operator()(QRcode* code) const { QRcode_free(code); }
    };
    // Version 0: the smallest version that holds the data.
    const std::unique_ptr<QRcode, Free> code(QRcode_encodeData(
        int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M));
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
