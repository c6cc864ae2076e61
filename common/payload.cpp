#include "payload.h"
#include "mncp.h"

#include <QFile>
#include <QFileInfo>

namespace mncp {

QString replyText(const QByteArray& payload)
{
    const int nul = payload.indexOf('\0');
    return QString::fromUtf8(payload.constData(), nul < 0 ? payload.size() : nul);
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

bool readPayloadFile(const QUrl& url, QByteArray* data, QString* error)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("not a local file: %1").arg(url.toString());
        return false;
    }
    return readPayloadFile(path, data, error);
}

bool readPayloadFile(const QString& localPath, QByteArray* data, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(localPath);
    if (!info.exists() || !info.isFile())
        return fail(QStringLiteral("no such file: %1").arg(localPath));
    if (info.size() > qint64(MNCP_MAX_PAYLOAD_LENGTH))
        return fail(QStringLiteral("file too large to send (%1 bytes, at most %2): %3")
                        .arg(info.size())
                        .arg(MNCP_MAX_PAYLOAD_LENGTH)
                        .arg(localPath));
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(localPath, file.errorString()));
    // Read at most one byte past the bound, in case the file grew since the check.
    const QByteArray bytes = file.read(qint64(MNCP_MAX_PAYLOAD_LENGTH) + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(localPath, file.errorString()));
    if (bytes.size() > int(MNCP_MAX_PAYLOAD_LENGTH))
        return fail(QStringLiteral("file too large to send: %1").arg(localPath));
    if (bytes.isEmpty())
        return fail(QStringLiteral("file is empty: %1").arg(localPath));
    *data = bytes;
    return true;
}

} // namespace mncp
