#include "payload.h"
#include "logging.h"
#include "mncp.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace mncp {

QString replyText(const QByteArray& payload, const char* what)
{
    // No UTF-16 unit takes more than three UTF-8 bytes (a pair takes four),
    // so the bound's worth of text always lies in the first 3 x bound bytes.
    constexpr int kScan = 3 * MNCP_MAX_TEXT_LENGTH;
    const char* bytes = payload.constData();
    const int scan = qMin(payload.size(), kScan);
    const void* nul = scan > 0 ? memchr(bytes, 0, size_t(scan)) : nullptr;
    int length = nul ? int(static_cast<const char*>(nul) - bytes) : scan;
    bool cut = !nul && payload.size() > scan;
    if (cut) {
        // Never end inside a sequence: drop a lead byte whose continuation
        // bytes lie past the cut.
        for (int back = 0; back < 3 && length > 0 && (uchar(bytes[length]) & 0xC0) == 0x80; ++back)
            --length;
    }
    QString text = QString::fromUtf8(bytes, length);
    if (text.size() > MNCP_MAX_TEXT_LENGTH) {
        int end = MNCP_MAX_TEXT_LENGTH;
        if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
            --end;
        text.truncate(end);
        cut = true;
    }
    int held = 0;
    if (cut && logging::mayWarn(what, &held))
        qCWarning(lcDevice, "device %s longer than %d characters (reply of %d bytes): cut%s", what,
                  MNCP_MAX_TEXT_LENGTH, payload.size(), logging::heldBackNote(held).constData());
    return text;
}

namespace {
bool fits(const QByteArray& payload, int offset, int size)
{
    return offset >= 0 && size <= payload.size() && offset <= payload.size() - size;
}
} // namespace

bool readBe16(const QByteArray& payload, int offset, quint16* out)
{
    if (!fits(payload, offset, 2))
        return false;
    *out = qFromBigEndian<quint16>(payload.constData() + offset);
    return true;
}

bool readBe32(const QByteArray& payload, int offset, quint32* out)
{
    if (!fits(payload, offset, 4))
        return false;
    *out = qFromBigEndian<quint32>(payload.constData() + offset);
    return true;
}

bool readLe32(const QByteArray& payload, int offset, qint32* out)
{
    if (!fits(payload, offset, 4))
        return false;
    *out = qFromLittleEndian<qint32>(payload.constData() + offset);
    return true;
}

QByteArray be16(quint16 value)
{
    QByteArray b(2, '\0');
    qToBigEndian(value, b.data());
    return b;
}

QByteArray be32(quint32 value)
{
    QByteArray b(4, '\0');
    qToBigEndian(value, b.data());
    return b;
}

Payload Payload::fromFile(std::shared_ptr<QIODevice> file, quint32 size)
{
    Payload p;
    p.m_file = std::move(file);
    p.m_fileSize = size;
    return p;
}

bool readPayloadFile(const QUrl& url, Payload* payload, QString* error)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("not a local file: %1").arg(url.toString());
        return false;
    }
    return readPayloadFile(path, payload, error);
}

bool readPayloadFile(const QString& localPath, Payload* payload, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(localPath);
    // A FIFO or a device would block or never end: only regular files.
    if (!info.exists() || !info.isFile())
        return fail(QStringLiteral("no such file: %1").arg(localPath));
    const qint64 size = info.size();
    if (size > qint64(MNCP_MAX_SEND_LENGTH))
        return fail(QStringLiteral("file too large to send (%1 bytes, at most %2): %3")
                        .arg(size)
                        .arg(MNCP_MAX_SEND_LENGTH)
                        .arg(localPath));
    if (size == 0)
        return fail(QStringLiteral("file is empty: %1").arg(localPath));
    auto file = std::make_shared<QFile>(localPath);
    if (!file->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(localPath, file->errorString()));
    if (size > kPayloadReadWholeLimit) {
        // Held open, it is read only as the link writes it. Should it shrink
        // meanwhile, the link cannot keep the header's promise and drops the
        // connection rather than let the device take a short image.
        *payload = Payload::fromFile(std::move(file), quint32(size));
        return true;
    }
    // One byte more than announced shows a file that grew since the check.
    const QByteArray bytes = file->read(size + 1);
    if (file->error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(localPath, file->errorString()));
    if (bytes.isEmpty())
        return fail(QStringLiteral("file is empty: %1").arg(localPath));
    if (bytes.size() != size)
        return fail(QStringLiteral("file changed while it was read: %1").arg(localPath));
    *payload = bytes;
    return true;
}

bool readFileToSend(const char* caller, const QUrl& url, Payload* payload)
{
    QString error;
    if (readPayloadFile(url, payload, &error))
        return true;
    qCWarning(lcDevice, "%s: nothing sent: %s", caller, qPrintable(error));
    return false;
}

} // namespace mncp
