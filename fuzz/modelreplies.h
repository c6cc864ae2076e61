// Shared by the device models' reply fuzz targets: the input is a run of
// records, each a protocol (2 bytes), a request (2 bytes), a payload length
// (1 byte) and that many payload bytes, handed to a model as the link would.
#ifndef MODELREPLIES_H
#define MODELREPLIES_H

#include "mncp.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

// One application for the whole run, with every log silenced.
inline void startFuzzApplication(char* name)
{
    static int argc = 1;
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return new QCoreApplication(argc, argv);
    }();
    Q_UNUSED(app)
}

// Calls reply(payload, header) for each record that carries a payload (the
// link hands over no others). Each payload is an exact-size copy, so that
// AddressSanitizer sees any read past its end.
template <typename Reply>
void forEachReply(const uint8_t* data, size_t size, Reply reply)
{
    size_t pos = 0;
    while (pos + 5 <= size) {
        transport_header header;
        header.version = MNCP_PROTOCOL_VERSION;
        header.protocol = qFromBigEndian<quint16>(data + pos);
        header.request = qFromBigEndian<quint16>(data + pos + 2);
        const size_t length = qMin<size_t>(data[pos + 4], size - pos - 5);
        pos += 5;
        if (length == 0)
            continue;
        const QByteArray payload(reinterpret_cast<const char*>(data + pos), int(length));
        pos += length;
        header.length = quint32(length);
        reply(payload, header);
    }
}

#endif // MODELREPLIES_H
