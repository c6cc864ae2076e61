// Pieces of reply decoding that every device model shares.
#ifndef REPLYDECODING_H
#define REPLYDECODING_H

#include "mncp.h"

#include <QByteArray>
#include <QList>

class ChannelInfo;

namespace mncp {

// The log line of a reply too short for its record, which is then ignored.
void logShortReply(const char* decoder, const transport_header& header, int size, int needed);

// Applies a channel-information reply (request = channel << 8 | item) to the
// record of that channel: texts for the mode and the name, a big-endian u32
// for the numeric items. A channel beyond the list or an item without a
// meaning is ignored. Returns false, changing nothing, when a numeric reply
// is shorter than its value.
bool applyChannelReply(const QList<ChannelInfo*>& channels, quint16 request, const QByteArray& data);

} // namespace mncp

#endif // REPLYDECODING_H
