// Feeds frame-capture replies to the capture item: byte 0 picks the input
// range, the rest is the payload, held in a buffer of exactly its size so
// that any read past its end is caught. Whatever the header claims, nothing
// may crash or over-read, an accepted frame has the header's size, and the
// vector and portable decoders agree on every pixel.
#include "capturefuzz.h"
#include "captureframe.h"
#include "quorbelutils.h"

#include <cstdint>
#include <cstdlib>

using namespace QuorbelUtils;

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
        QImage portable(h.width, h.height, QImage::Format_ARGB32_Premultiplied);
        decodeFrame(h, bytes + FRAME_HEADER_SIZE, range, portable.bits(), portable.bytesPerLine(),
                    DecodePath::Portable);
        if (portable != item.image())
            abort();
    }
    const QByteArray raw = rawCaptureBytes(payload);
    if (raw.size() != payload.size())
        abort();
    return 0;
}
