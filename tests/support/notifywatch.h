// Watches every notifying property of an object, to find those whose value
// changes while their notify signal stays silent: a page bound to such a
// property goes on showing the old value.
#ifndef NOTIFYWATCH_H
#define NOTIFYWATCH_H

#include <QMetaProperty>
#include <QObject>
#include <QQmlListReference>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace testsupport {

class NotifyWatch
{
public:
    explicit NotifyWatch(QObject* object)
        : m_object(object)
    {
        const QMetaObject* mo = object->metaObject();
        for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            if (p.hasNotifySignal())
                m_watched.push_back({p, read(p), std::make_unique<QSignalSpy>(object, p.notifySignal())});
        }
    }

    // The properties whose value now differs from what it was when the watch
    // began, and whose notify signal has not been emitted since.
    // A property the watch cannot read is listed too, marked so.
    QStringList silentChanges() const
    {
        QStringList out;
        for (const Watched& w : m_watched) {
            if (!w.before.isValid())
                out << QString::fromLatin1(w.property.name()) + QStringLiteral(" (unreadable)");
            else if (read(w.property) != w.before && w.spy->isEmpty())
                out << QString::fromLatin1(w.property.name());
        }
        return out;
    }

    // How many properties were watched (a watch of nothing proves nothing).
    int size() const { return int(m_watched.size()); }

private:
    struct Watched
    {
        QMetaProperty property;
        QVariant before;
        std::unique_ptr<QSignalSpy> spy;
    };

    // A list property reads as the number of its items: its value is only a
    // handle on the list. QML reads it only once the item type is registered.
    QVariant read(const QMetaProperty& p) const
    {
        if (QByteArray(p.typeName()).startsWith("QQmlListProperty<")) {
            const QQmlListReference list(m_object, p.name());
            return list.isValid() ? QVariant(list.count()) : QVariant();
        }
        return p.read(m_object);
    }

    QObject* m_object;
    std::vector<Watched> m_watched;
};

} // namespace testsupport

#endif // NOTIFYWATCH_H
