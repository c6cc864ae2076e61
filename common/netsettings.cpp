/*
 * Checks dotted-quad IPv4 texts and packs address, mask and gateway, or a network name and
 * password, into device payloads; redactedSecret keeps passwords out of log lines.
 */
#include "netsettings.h"

#include <QStringList>
#include <QtEndian>

namespace mncp {

bool parseIpv4(const QString& text, quint32* out)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString& part : parts) {
        // A limit of three digits keeps octet below 1000 before the 255 check, and a leading zero
        // is allowed, so "010" is taken as 10.
        if (part.isEmpty() || part.size() > 3)
            return false;
        uint octet = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            octet = octet * 10 + uint(c.unicode() - '0');
        }
        if (octet > 255)
            return false;
        value = (value << 8) | octet;
    }
    *out = value;
    return true;
}

bool userIpPayload(const QString& address, const QString& mask, const QString& gate, QByteArray* payload)
{
    quint32 words[3];
    if (!parseIpv4(address, &words[0]) || !parseIpv4(mask, &words[1]) || !parseIpv4(gate, &words[2]))
        return false;
    QByteArray bytes(12, '\0');
    for (int i = 0; i < 3; ++i)
        qToBigEndian(words[i], bytes.data() + 4 * i);
    *payload = bytes;
    return true;
}

bool userWifiPayload(const QString& ssid, const QString& password, QByteArray* payload)
{
    if (ssid.contains(QLatin1Char(':')))
        return false;
    *payload = ssid.toUtf8() + ':' + password.toUtf8();
    return true;
}

QString redactedSecret(const QString& secret)
{
    // An empty password stays empty, so a log still shows whether one was given.
    return secret.isEmpty() ? QString() : QStringLiteral("********");
}

} // namespace mncp
