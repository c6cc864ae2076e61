/*
 * Computes the CRC-16/X-25 that guards each 12-byte MNCP header, and converts headers between host
 * and wire byte order in place. An outgoing header is filled in host order with crc 0; calcCRC
 * then swaps each field to big-endian and stores the CRC of those bytes. A received header goes
 * through mncp_check_header, which checks the CRC before it swaps the fields back.
 */
#include "mncp.h"
#include "logging.h"

#include <QtEndian>
#include <array>

namespace {

// The standard 256-entry table of the reflected polynomial 0x8408.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 c = static_cast<quint16>(i);
        // Eight shift-and-xor steps give the CRC of that one byte, so at run time the loop handles
        // a whole byte per table lookup.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? static_cast<quint16>((c >> 1) ^ 0x8408) : static_cast<quint16>(c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x1189, "CRC table of 0x8408");

} // namespace

quint16 mncp_crc16_x25(const uchar* data, int size)
{
    // Starts at all ones and returns the complement, as X-25 requires.
    quint16 crc = 0xFFFF;
    for (int i = 0; i < size; ++i)
        crc = static_cast<quint16>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return static_cast<quint16>(~crc);
}

quint16 transport_header::get_crc() const
{
    return mncp_crc16_x25(reinterpret_cast<const uchar*>(this), MNCP_HEADER_SIZE);
}

void transport_header::calcCRC()
{
    // Printed before the swap, while the fields are still in host order.
    mncp_print_protocol_header();
    version = qToBigEndian(version);
    protocol = qToBigEndian(protocol);
    request = qToBigEndian(request);
    length = qToBigEndian(length);
    crc = qToBigEndian(get_crc());
}

int transport_header::mncp_check_header()
{
    const quint16 received = qFromBigEndian(crc);
    // The crc field lies inside the 12 checked bytes, so it must be zero while the CRC is
    // recomputed, as it was when calcCRC computed it.
    crc = 0;
    if (get_crc() != received) {
        qCDebug(lcLink, "%s: crc error\n", "mncp_check_header");
        return MNCP_STATUS_CRC_ERROR;
    }
    version = qFromBigEndian(version);
    protocol = qFromBigEndian(protocol);
    request = qFromBigEndian(request);
    length = qFromBigEndian(length);
    if (version != MNCP_PROTOCOL_VERSION) {
        qCDebug(lcLink, "%s: version error\n", "mncp_check_header");
        return MNCP_STATUS_VERSION_ERROR;
    }
    return MNCP_STATUS_OK;
}

void transport_header::mncp_print_protocol_header() const
{
    if (!lcLink().isDebugEnabled())
        return;
    const char* fn = "mncp_print_protocol_header";
    qCDebug(lcLink, "%s: version - 0x%04x", fn, version);
    qCDebug(lcLink, "%s: crc - 0x%04x", fn, crc);
    qCDebug(lcLink, "%s: protocol - 0x%04x", fn, protocol);
    qCDebug(lcLink, "%s: request - 0x%04x", fn, request);
    qCDebug(lcLink, "%s: length - 0x%08x", fn, length);
}
