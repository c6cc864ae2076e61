// Feeds frame-capture replies to the capture item: byte 0 picks the input
// range, the rest is the payload, held in a buffer of exactly its size so
// that any read past its end is caught. Whatever the header claims, nothing
// may crash or over-read, an accepted frame has the header's size, and every
// decoding path this processor runs, the plain loops of the processors
// without SSE2 and the item itself give every pixel exactly as the
// conversion of one pixel at a time does.
#include "capturefuzz.h"
#include "captureframe.h"
#include "quorbelutils.h"
#include "quorbelutils_p.h"

#include <cstdint>
#include <cstdlib>

using namespace QuorbelUtils;

namespace {

// The frame one pixel at a time: the samples, the conversion, the 8 bits.
QImage exactImage(const FrameHeader& h, const uchar* rows, int range)
{
    QImage image(h.width, h.height, QImage::Format_ARGB32_Premultiplied);
    const Formulas f;
    const auto to8 = [](int v) { return v > 1023 ? 255 : v < 0 ? 0 : v / 4; };
    for (int y = 0; y < h.height; ++y) {
        const uchar* row = rows + qint64(y) * h.rowStride;
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < h.width; ++x) {
            const int s[3] = {f.getYFromBuf(row, x, h.format), f.getCbFromBuf(row, x, h.format),
                              f.getCrFromBuf(row, x, h.format)};
            int rgb[3] = {0, 0, 0};
            if (h.format == FRAME_FORMAT_RGB444_LE) {
                rgb[0] = s[2] / 4, rgb[1] = s[0] / 4, rgb[2] = s[1] / 4;
            } else if (isKnownFormat(h.format)) {
                f.ycbcr2rgb(s, rgb, range);
                for (int& v : rgb)
                    v = to8(v);
            }
            out[x] = qRgba(rgb[0], rgb[1], rgb[2], 255);
        }
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    initCaptureFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static CaptureFrame item;
    const int range = int(data[0] % 6) - (data[0] >= 250 ? 1 : 0); // 0..5 and the odd -1
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));

    item.receiveFrame(payload, unsigned(range));

    FrameHeader h;
    const uchar* bytes = reinterpret_cast<const uchar*>(payload.constData());
    if (readFrameHeader(bytes, payload.size(), &h) && frameHeaderProblem(h, payload.size()).isEmpty()
        && h.width > 0 && h.height > 0) {
        if (item.image().size() != QSize(h.width, h.height))
            abort();
        const QImage exact = exactImage(h, bytes + FRAME_HEADER_SIZE, range);
        if (item.image() != exact)
            abort();
        QImage image(h.width, h.height, QImage::Format_ARGB32_Premultiplied);
        for (DecodePath path : runnableDecodePaths()) {
            decodeFrame(h, bytes + FRAME_HEADER_SIZE, range, image.bits(), image.bytesPerLine(), path);
            if (image != exact)
                abort();
        }
        if (h.format != FRAME_FORMAT_RGB444_LE && isKnownFormat(h.format)) {
            detail::decodeYCbCrGeneric(h, bytes + FRAME_HEADER_SIZE, conversionCoefficients(range), image.bits(),
                                       image.bytesPerLine());
            if (image != exact)
                abort();
        }
    }
    const QByteArray raw = rawCaptureBytes(payload);
    if (raw.size() != payload.size())
        abort();
    return 0;
}
