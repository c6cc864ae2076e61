// The channels property of a device model as QML sees it.
#ifndef CHANNELLIST_H
#define CHANNELLIST_H

#include "channelinfo.h"

#include <QList>
#include <QQmlListProperty>

namespace mncp {

// A QML list over the model's own record list (the model keeps owning the
// records; QML may append, count, read and clear). A null record appended
// from QML is ignored.
QQmlListProperty<ChannelInfo> channelList(QObject* owner, QList<ChannelInfo*>* channels);

} // namespace mncp

#endif // CHANNELLIST_H
