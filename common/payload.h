// Reading reply payloads and the files we send, with every bound checked.
// Replies come from devices and files from users: neither is trusted.
#ifndef PAYLOAD_H
#define PAYLOAD_H

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtEndian>

#include <memory>

class QIODevice;

namespace mncp {

// A reply text: the bytes up to the first NUL (or all of them), as UTF-8,
// at most MNCP_MAX_TEXT_LENGTH long. A longer text is cut on a character
// boundary and the cut is logged once, naming `what` ("model", ...). Only
// the first few bytes of a long payload are ever looked at.
QString replyText(const QByteArray& payload, const char* what = "text");

// Big- and little-endian fields at a byte offset. They return false, leaving
// *out untouched, when the field does not lie wholly inside the payload.
bool readBe16(const QByteArray& payload, int offset, quint16* out);
bool readBe32(const QByteArray& payload, int offset, quint32* out);
bool readLe32(const QByteArray& payload, int offset, qint32* out);

QByteArray be16(quint16 value);
QByteArray be32(quint32 value);

// What follows a command's header: bytes in memory, or an open file whose
// bytes the link reads only as it writes them (a file too large to read
// whole). Bytes convert implicitly, so every caller that has them in memory
// passes them as before.
class Payload
{
public:
    Payload() = default;
    Payload(const QByteArray& bytes) // NOLINT: implicit on purpose
        : m_bytes(bytes)
    {
    }
    static Payload fromFile(std::shared_ptr<QIODevice> file, quint32 size);

    quint32 size() const { return m_file ? m_fileSize : quint32(m_bytes.size()); }
    bool isEmpty() const { return size() == 0; }
    const QByteArray& bytes() const { return m_bytes; }
    const std::shared_ptr<QIODevice>& file() const { return m_file; }

private:
    QByteArray m_bytes;
    std::shared_ptr<QIODevice> m_file;
    quint32 m_fileSize = 0;
};

// Files up to this size are read whole when a command is queued; larger
// ones are sent straight from the file.
constexpr qint64 kPayloadReadWholeLimit = 64 * 1024 * 1024;

// Takes a user's file to send it byte for byte. Refuses (returns false and
// says why in *error, leaving *payload untouched) a URL that names no local
// file, anything but a regular file, a file that cannot be opened or read, an
// empty file and a file larger than a request can announce
// (MNCP_MAX_SEND_LENGTH) - the last before reading anything. An empty or
// partial payload would wipe a slot or flash nothing, so the callers send
// nothing unless this returns true.
bool readPayloadFile(const QUrl& url, Payload* payload, QString* error);
bool readPayloadFile(const QString& localPath, Payload* payload, QString* error);

// readPayloadFile for a command that a device model is about to send: a
// refusal is logged as a warning "<caller>: nothing sent: <why>".
bool readFileToSend(const char* caller, const QUrl& url, Payload* payload);

} // namespace mncp

#endif // PAYLOAD_H
