// Feeds the monitor model's reply decoders whatever a device might send:
// the input is a run of records, each a protocol (2 bytes), a request
// (2 bytes), a payload length (1 byte) and that many payload bytes, handed to
// processData as the link would. Nothing may crash or read past a payload,
// and the channel list may never outgrow what the channel counts allowed.
#include "monitor.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_monitor_replies";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return new QCoreApplication(argc, argv);
    }();
    Q_UNUSED(app)

    Monitor monitor;
    int countReplies = 0;
    size_t pos = 0;
    while (pos + 5 <= size) {
        transport_header header;
        header.version = MNCP_PROTOCOL_VERSION;
        header.protocol = qFromBigEndian<quint16>(data + pos);
        header.request = qFromBigEndian<quint16>(data + pos + 2);
        const size_t length = qMin<size_t>(data[pos + 4], size - pos - 5);
        pos += 5;
        if (length == 0)
            continue; // the link hands over only replies that carry a payload
        // An exact-size copy, so that AddressSanitizer sees any over-read.
        const QByteArray payload(reinterpret_cast<const char*>(data + pos), int(length));
        pos += length;
        header.length = quint32(length);
        if (header.protocol == MNCP_PROTOCOL_BASIC_INFO && header.request == MNCP_BASIC_CHANNELS)
            ++countReplies;
        monitor.processData(payload, header);
        if (monitor.channelList().size() > Monitor::MaxChannels * countReplies)
            std::abort();
    }
    return 0;
}
