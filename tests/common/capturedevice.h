// A device object for the capture tests: routes frame replies to the item
// it lends its link to (with the range the test chose) and ANC replies to
// the item's receiveAnci, as the device models do.
#ifndef CAPTUREDEVICE_H
#define CAPTUREDEVICE_H

#include "captureframe.h"
#include "devicebase.h"
#include "mncp.h"

#include <QPointer>

// No Q_OBJECT: it adds no signal, and the tests' sources are the only ones moc sees.
class CaptureDevice : public DeviceBase
{
public:
    explicit CaptureDevice(QObject* parent = nullptr)
        : DeviceBase(parent, MNCP_TCP_PORT)
    {
    }

    void registerItem(CaptureFrame* item, const QString& model = QString())
    {
        m_item = item;
        item->setSocket(handler());
        item->setModel(model);
    }

    void processData(const QByteArray& data, const transport_header& header) override
    {
        ++replies;
        if (!m_item)
            return;
        if (header.protocol == MNCP_PROTOCOL_FRAME_CAPTURE)
            m_item->receiveFrame(data, range);
        else if (header.protocol == MNCP_PROTOCOL_ANCI_CAPTURE)
            m_item->receiveAnci(data, header.request);
    }

    unsigned int range = 0;
    int replies = 0;

private:
    QPointer<CaptureFrame> m_item;
};

#endif // CAPTUREDEVICE_H
