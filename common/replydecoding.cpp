/*
 * Reply decoding helpers shared by device models. One logs a reply too short for its record; the
 * log line is gated by logging::mayWarn and notes any lines held back. The other routes a
 * channel-information reply to the ChannelInfo setter that its item selects.
 */
#include "replydecoding.h"

#include "channelinfo.h"
#include "logging.h"
#include "payload.h"

namespace mncp {

void logShortReply(const char* decoder, const transport_header& header, int size, int needed)
{
    int held = 0;
    // The key joins decoder, protocol and request, so each kind of short reply is gated on its
    // own.
    const QByteArray kind = QByteArray(decoder) + ' ' + QByteArray::number(header.protocol) + ' '
        + QByteArray::number(header.request);
    if (logging::mayWarn(kind.constData(), &held))
        qCWarning(lcDevice, "%s: reply 0x%04x - 0x%04x too short (%d bytes, %d needed): ignored%s", decoder,
                  header.protocol, header.request, size, needed, logging::heldBackNote(held).constData());
}

bool applyChannelReply(const QList<ChannelInfo*>& channels, quint16 request, const QByteArray& data)
{
    const int index = request >> MNCP_CHANNEL_SHIFT;
    const int item = request & 0xFF;
    // A channel past the list, or an item past the name, returns true and is ignored.
    if (index >= channels.size() || item > MNCP_CHANNEL_NAME)
        return true;
    ChannelInfo* channel = channels.at(index);
    if (item == MNCP_CHANNEL_MODE) {
        channel->setMode(replyText(data, "channel mode"));
        return true;
    }
    if (item == MNCP_CHANNEL_NAME) {
        channel->setName(replyText(data, "channel name"));
        return true;
    }
    if (item > MNCP_CHANNEL_VOLUME)
        return true;
    quint32 value = 0;
    // A numeric reply shorter than four bytes returns false before any setter runs, leaving the
    // channel unchanged.
    if (!readBe32(data, 0, &value))
        return false;
    switch (item) {
    case MNCP_CHANNEL_PORT: channel->setPort(int(value)); break;
    case MNCP_CHANNEL_BRIGHT: channel->setBright(int(value)); break;
    case MNCP_CHANNEL_CONTRAST: channel->setContrast(int(value)); break;
    case MNCP_CHANNEL_CHROMA: channel->setChroma(int(value)); break;
    case MNCP_CHANNEL_HUE: channel->setHue(int(value)); break;
    case MNCP_CHANNEL_VOLUME: channel->setVolume(int(value)); break;
    default: break;
    }
    return true;
}

} // namespace mncp
