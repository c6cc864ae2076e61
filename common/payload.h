// Reading reply payloads and the files we send, with every bound checked.
// Replies come from devices and files from users: neither is trusted.
#ifndef PAYLOAD_H
#define PAYLOAD_H

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtEndian>

namespace mncp {

// A reply text: the bytes up to the first NUL (or all of them), as UTF-8.
QString replyText(const QByteArray& payload);

// Big- and little-endian fields at a byte offset. They return false, leaving
// *out untouched, when the field does not lie wholly inside the payload.
bool readBe16(const QByteArray& payload, int offset, quint16* out);
bool readBe32(const QByteArray& payload, int offset, quint32* out);
bool readLe32(const QByteArray& payload, int offset, qint32* out);

QByteArray be16(quint16 value);
QByteArray be32(quint32 value);

// Reads a user's file to send it byte for byte. Refuses (returns false and
// says why in *error) a URL that names no local file, a file that cannot be
// opened or read, an empty file and a file larger than the link accepts
// (MNCP_MAX_PAYLOAD_LENGTH) - the last before reading anything. An empty or
// partial payload would wipe a slot or flash nothing, so the callers send
// nothing unless this returns true.
bool readPayloadFile(const QUrl& url, QByteArray* data, QString* error);
bool readPayloadFile(const QString& localPath, QByteArray* data, QString* error);

} // namespace mncp

#endif // PAYLOAD_H
