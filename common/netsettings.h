// Payloads of the network commands (MNCP_PROTOCOL_USER_IP) that both device
// models send, built only from texts that really are what they claim to be.
#ifndef NETSETTINGS_H
#define NETSETTINGS_H

#include <QByteArray>
#include <QString>

namespace mncp {

// A dotted-quad IPv4 text ("192.168.1.10", surrounding blanks allowed, each
// part one to three decimal digits up to 255) to its value, first octet in
// the high byte. Anything else - an empty text, a host name, "10.1", an IPv6
// address - gives false and leaves *out untouched: sending 0.0.0.0 in place
// of a mistyped address would cut the device off the network.
bool parseIpv4(const QString& text, quint32* out);

// The 12-byte MNCP_USER_IP payload: address, mask and gateway, each a
// big-endian word. False (payload untouched) unless all three parse.
bool userIpPayload(const QString& address, const QString& mask, const QString& gate, QByteArray* payload);

// The MNCP_USER_WIFI payload: the network name in UTF-8, ':' and the password
// in UTF-8, no terminator. False (payload untouched) for a network name that
// holds ':': the device could not tell that ':' from the separator and would
// be given a cut-short name. A ':' in the password is sent as it is.
bool userWifiPayload(const QString& ssid, const QString& password, QByteArray* payload);

// What a log line shows in place of a password: never the password itself,
// nor its length.
QString redactedSecret(const QString& secret);

} // namespace mncp

#endif // NETSETTINGS_H
