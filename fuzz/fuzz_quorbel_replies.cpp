// Feeds the box model's reply decoders whatever a device might send (the
// record format is in modelreplies.h). Nothing may crash or read past a
// payload, and the channel list may never hold more channels than a request
// can name.
#include "modelreplies.h"
#include "quorbel.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char name[] = "fuzz_quorbel_replies";
    startFuzzApplication(name);

    Quorbel box;
    forEachReply(data, size, [&box](const QByteArray& payload, const transport_header& header) {
        box.processData(payload, header);
        QQmlListProperty<ChannelInfo> channels = box.channels();
        if (channels.count(&channels) > Quorbel::kMaxChannels)
            std::abort();
    });
    return 0;
}
