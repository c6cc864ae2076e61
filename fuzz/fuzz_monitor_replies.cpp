// Feeds the monitor model's reply decoders whatever a device might send (the
// record format is in modelreplies.h). Nothing may crash or read past a
// payload, and the channel list may never outgrow what the channel counts
// allowed.
#include "modelreplies.h"
#include "monitor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char name[] = "fuzz_monitor_replies";
    startFuzzApplication(name);

    Monitor monitor;
    int countReplies = 0;
    forEachReply(data, size, [&](const QByteArray& payload, const transport_header& header) {
        if (header.protocol == MNCP_PROTOCOL_BASIC_INFO && header.request == MNCP_BASIC_CHANNELS)
            ++countReplies;
        monitor.processData(payload, header);
        if (monitor.channelList().size() > Monitor::kMaxChannels * countReplies)
            std::abort();
    });
    return 0;
}
