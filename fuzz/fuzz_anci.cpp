// Feeds ANC replies to the capture item: byte 0 picks the reply type (2, 3,
// 4 or another), the rest is the payload, held in a buffer of exactly its
// size. Nothing may crash or over-read; the list texts and the ANC view are
// built after every reply.
#include "capturefuzz.h"
#include "captureframe.h"

#include <cstdint>
#include <cstdlib>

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
    static const unsigned types[4] = {2, 3, 4, 9};
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));
    item.receiveAnci(payload, types[data[0] % 4]);

    if (item.anci_count() != item.anciList().size())
        abort();
    for (int i = -1; i <= item.anci_count(); ++i) {
        const QString text = item.getListItem(i);
        if ((i >= 0 && i < item.anci_count()) != (text.size() == 6))
            abort();
    }
    const auto lines = item.anciViewLines();
    if (lines.size() < 8 || lines.size() > 8 + 51)
        abort();
    if (data[0] & 0x80)
        item.clearFrame();
    return 0;
}
