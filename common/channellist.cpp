#include "channellist.h"

namespace mncp {

namespace {

// The property's data pointer is the list handed to channelList. Each callback casts it back, so
// it must always point to that list.
QList<ChannelInfo*>* listOf(QQmlListProperty<ChannelInfo>* property)
{
    return static_cast<QList<ChannelInfo*>*>(property->data);
}

void append(QQmlListProperty<ChannelInfo>* property, ChannelInfo* channel)
{
    if (channel)
        listOf(property)->append(channel);
}

int count(QQmlListProperty<ChannelInfo>* property)
{
    return listOf(property)->size();
}

ChannelInfo* at(QQmlListProperty<ChannelInfo>* property, int index)
{
    const auto* channels = listOf(property);
    // An index out of range gives null instead of failing.
    return index >= 0 && index < channels->size() ? channels->at(index) : nullptr;
}

void clear(QQmlListProperty<ChannelInfo>* property)
{
    // Only empties the pointer list and deletes no record. The records stay children of their
    // owner.
    listOf(property)->clear();
}

} // namespace

// The owner and the list must outlive the returned property, which keeps only pointers to them.
QQmlListProperty<ChannelInfo> channelList(QObject* owner, QList<ChannelInfo*>* channels)
{
    return QQmlListProperty<ChannelInfo>(owner, channels, &append, &count, &at, &clear);
}

} // namespace mncp
