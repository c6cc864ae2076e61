// MNCP: the binary request/response protocol spoken by the monitors and the
// Quorbel boxes. Framing constants, the 12-byte message header, the queued
// command record and every protocol and request code. The remote key codes
// live in DeviceBase::mncp_key_code, where QML can see them.
#ifndef MNCP_H
#define MNCP_H

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QIODevice;

// ---- Framing -------------------------------------------------------------

constexpr int MNCP_HEADER_SIZE = 12;
constexpr quint16 MNCP_PROTOCOL_VERSION = 0x0106;
constexpr quint16 MNCP_TCP_PORT = 18181;

// Results of mncp_check_header(), passed on with commError.
constexpr int MNCP_STATUS_OK = 0;
constexpr int MNCP_STATUS_CRC_ERROR = -1;
constexpr int MNCP_STATUS_VERSION_ERROR = -2;

// A reply length at or above this mark is no length: the reply has no payload
// and its low 16 bits are the device's error status.
constexpr quint32 MNCP_ERROR_STATUS_MARK = 0xFFFF0000u;

// The largest payload a reply may announce. The biggest reply a device sends
// is a captured frame: a 1920 x 1080 frame in a 32-bit-per-pixel format is
// 12 + 1080 x 7680 = 8,294,412 bytes. 64 MiB leaves room for a 4096 x 2160
// frame at 4 bytes per pixel (35.4 MB) with headroom, while refusing headers
// that would make us buffer gigabytes for a faulty or hostile device. Files
// we send are the user's own and bounded only by the header's length field
// (MNCP_MAX_SEND_LENGTH).
constexpr quint32 MNCP_MAX_PAYLOAD_LENGTH = 64u * 1024u * 1024u;

// The largest payload a request can announce: every length below the error
// status mark.
constexpr quint32 MNCP_MAX_SEND_LENGTH = MNCP_ERROR_STATUS_MARK - 1u;

// The longest text we take from a device, in UTF-16 units as QString counts
// them: model, version, serial, channel names and modes. The device's own
// display fields hold a few dozen characters; anything past this is cut (on a
// character boundary) so that a faulty device cannot make the pages lay out
// megabytes of text.
constexpr int MNCP_MAX_TEXT_LENGTH = 256;

// ---- Protocol codes (the header's protocol field) ------------------------

constexpr quint16 MNCP_PROTOCOL_KEY = 0x0001;
constexpr quint16 MNCP_PROTOCOL_TALLY = 0x0002;
constexpr quint16 MNCP_PROTOCOL_UMD = 0x0004;
constexpr quint16 MNCP_PROTOCOL_FIRMWARE = 0x0005;
constexpr quint16 MNCP_PROTOCOL_INPUT_SIGNAL = 0x0006;
constexpr quint16 MNCP_PROTOCOL_BASIC_INFO = 0x0100;
constexpr quint16 MNCP_PROTOCOL_CHANNEL_INFO = 0x0101;
constexpr quint16 MNCP_PROTOCOL_PORT_INFO = 0x0102;
constexpr quint16 MNCP_PROTOCOL_ALIGNMENT = 0x0200;
constexpr quint16 MNCP_PROTOCOL_PATTERN = 0x0201;
constexpr quint16 MNCP_PROTOCOL_CALIBRATION_1DLUT = 0x0300;
constexpr quint16 MNCP_PROTOCOL_DIT_1DLUT = 0x0301;
constexpr quint16 MNCP_PROTOCOL_BOX_1DLUT = 0x0302;
constexpr quint16 MNCP_PROTOCOL_POST_CALIBRATION_1DLUT = 0x0303;
constexpr quint16 MNCP_PROTOCOL_INPUT_RANGE = 0x0304;
constexpr quint16 MNCP_PROTOCOL_CALIBRATION_3DLUT = 0x0310;
constexpr quint16 MNCP_PROTOCOL_DIT_3DLUT = 0x0311;
constexpr quint16 MNCP_PROTOCOL_CALIBRATION_CSC = 0x0320;
constexpr quint16 MNCP_PROTOCOL_DIT_CSC = 0x0321;
constexpr quint16 MNCP_PROTOCOL_FRAME_CAPTURE = 0x0400;
constexpr quint16 MNCP_PROTOCOL_FRAME_LOAD = 0x0401;
constexpr quint16 MNCP_PROTOCOL_ANCI_CAPTURE = 0x0402;
constexpr quint16 MNCP_PROTOCOL_SCOPE_STREAM = 0x0403;
constexpr quint16 MNCP_PROTOCOL_USER_IP = 0x0500;
constexpr quint16 MNCP_PROTOCOL_TPG = 0x0600;
constexpr quint16 MNCP_PROTOCOL_SYSTEM_EVENT = 0x0800;
constexpr quint16 MNCP_PROTOCOL_CHANNEL_EVENT = 0x0801;
constexpr quint16 MNCP_PROTOCOL_FUNCTION_EVENT = 0x0802;
constexpr quint16 MNCP_PROTOCOL_ALARM_EVENT = 0x0803;

// ---- Request codes (the header's request field), by family ---------------

// Tally: MNCP_TALLY_SET | lamp bits.
constexpr quint16 MNCP_TALLY_SET = 0x100;
constexpr quint16 MNCP_TALLY_RED = 0x001;
constexpr quint16 MNCP_TALLY_GREEN = 0x002;

// UMD: on carries the text as Latin-1, off carries nothing.
constexpr quint16 MNCP_UMD_OFF = 0x100;
constexpr quint16 MNCP_UMD_ON = 0x101;

// Firmware: the whole file as payload.
constexpr quint16 MNCP_FIRMWARE_PLAIN = 1;
constexpr quint16 MNCP_FIRMWARE_BREC = 2;

// Basic information queries.
constexpr quint16 MNCP_BASIC_MODEL = 0;
constexpr quint16 MNCP_BASIC_VERSION = 1;
constexpr quint16 MNCP_BASIC_SERIAL = 2;
constexpr quint16 MNCP_BASIC_CHANNELS = 3;
constexpr quint16 MNCP_BASIC_PORTS = 4;
constexpr quint16 MNCP_BASIC_BOXMODE_CH_STATE = 5;
constexpr quint16 MNCP_BASIC_BOXMODE1_LUT1D_ATTR = 6;
constexpr quint16 MNCP_BASIC_BOXMODE1_LUT3D_ATTR = 7;
constexpr quint16 MNCP_BASIC_BOXMODE1_CH1_STATE = 8;
constexpr quint16 MNCP_BASIC_BOXMODE2_LUT1D_ATTR = 9;
constexpr quint16 MNCP_BASIC_BOXMODE2_LUT3D_ATTR = 10;
constexpr quint16 MNCP_BASIC_BOXMODE2_CH1_STATE = 11;
constexpr quint16 MNCP_BASIC_BOXMODE2_CH2_STATE = 12;
constexpr quint16 MNCP_BASIC_BOXMODE3_SG_STATE = 13;
constexpr quint16 MNCP_BASIC_BOXMODE3_LUT1D_ATTR = 14;
constexpr quint16 MNCP_BASIC_BOXMODE3_LUT3D_ATTR = 15;
constexpr quint16 MNCP_BASIC_BOXMODE3_CH1_STATE = 16;
constexpr quint16 MNCP_BASIC_BOXMODE1_CH1_FRM_STATE = 17;
constexpr quint16 MNCP_BASIC_BOXMODE2_CH1_FRM_STATE = 18;
constexpr quint16 MNCP_BASIC_BOXMODE3_CH1_FRM_STATE = 19;
constexpr quint16 MNCP_BASIC_BOXMODE1_CH1_DEFAULT_INPUT = 20;
constexpr quint16 MNCP_BASIC_BOX_ANCI = 21;
constexpr quint16 MNCP_BASIC_BOX_LUT_INTERPOLATION = 22;

// Channel information: (channel << 8) | item.
constexpr quint16 MNCP_CHANNEL_PORT = 0x00;
constexpr quint16 MNCP_CHANNEL_MODE = 0x01;
constexpr quint16 MNCP_CHANNEL_BRIGHT = 0x02;
constexpr quint16 MNCP_CHANNEL_CONTRAST = 0x03;
constexpr quint16 MNCP_CHANNEL_CHROMA = 0x04;
constexpr quint16 MNCP_CHANNEL_HUE = 0x05;
constexpr quint16 MNCP_CHANNEL_VOLUME = 0x06;
constexpr quint16 MNCP_CHANNEL_NAME = 0x10;
constexpr int MNCP_CHANNEL_SHIFT = 8;

// LUTs: operation | slot id (low byte); the box's 3D send and save also put
// the cube precision code in bits 4..7.
constexpr quint16 MNCP_LUT_OP_OFF = 0x000;
constexpr quint16 MNCP_LUT_OP_ON = 0x100;
constexpr quint16 MNCP_LUT_OP_SEND = 0x200;
constexpr quint16 MNCP_LUT_OP_SAVE = 0x300;
constexpr quint16 MNCP_LUT_OP_LOAD = 0x400;
constexpr quint16 MNCP_LUT_OP_ATTR = 0x1000;
constexpr int MNCP_LUT_BITSIZE_SHIFT = 4;
constexpr quint16 MNCP_LUT_BITSIZE_8 = 1;
constexpr quint16 MNCP_LUT_BITSIZE_10 = 2;
constexpr quint16 MNCP_LUT_BITSIZE_12 = 3;

// Input range.
constexpr quint16 MNCP_RANGE_VIDEO = 1;
constexpr quint16 MNCP_RANGE_EXTENDED = 2;
constexpr quint16 MNCP_RANGE_SMPTE_FULL = 3;
constexpr quint16 MNCP_RANGE_FULL = 4;
constexpr quint16 MNCP_RANGE_LUT_FLAG = 0x10;

// Frame capture.
constexpr quint16 MNCP_CAPTURE_BEFORE_LUTS = 0;
constexpr quint16 MNCP_CAPTURE_AFTER_LUTS = 1;

// Stored frames: operation | slot id.
constexpr quint16 MNCP_FRAME_OP_OFF = 0x000;
constexpr quint16 MNCP_FRAME_OP_ON = 0x100;
constexpr quint16 MNCP_FRAME_OP_SEND = 0x200;
constexpr quint16 MNCP_FRAME_OP_SAVE = 0x300;
constexpr quint16 MNCP_FRAME_OP_LOAD = 0x400;

// ANC capture.
constexpr quint16 MNCP_ANCI_OFF = 0;
constexpr quint16 MNCP_ANCI_ON = 1;
constexpr quint16 MNCP_ANCI_STATE = 2;
constexpr quint16 MNCP_ANCI_ID = 3;
constexpr quint16 MNCP_ANCI_DATA = 4;

// Scope stream: the playback mask.
constexpr quint16 MNCP_SCOPE_WAVEFORM = 1;
constexpr quint16 MNCP_SCOPE_VECTOR = 2;
constexpr quint16 MNCP_SCOPE_WAVEFORM_VECTOR = 3;

// Network.
constexpr quint16 MNCP_USER_IP = 1;
constexpr quint16 MNCP_WIFI_ON = 2;
constexpr quint16 MNCP_WIFI_OFF = 3;
constexpr quint16 MNCP_USER_WIFI = 4;

// Test pattern generator.
constexpr quint16 MNCP_TPG_RGB = 1;
constexpr quint16 MNCP_TPG_YCBCR = 2;
constexpr quint16 MNCP_TPG_OUTPUT_TYPE = 3;
constexpr quint16 MNCP_TPG_OUTPUT_FORM = 4;
constexpr quint16 MNCP_TPG_FRAME_FILE = 5;

// ---- The message header --------------------------------------------------

// Its memory image is its wire image. The record is converted in place:
// filled in host order, turned to wire order by calcCRC() just before it is
// written; a received header is turned to host order by mncp_check_header().
struct transport_header
{
    quint16 version = 0;
    quint16 crc = 0;
    quint16 protocol = 0;
    quint16 request = 0;
    quint32 length = 0;

    // Prints the header, converts it to wire order and stores its CRC.
    // Expects host order with crc 0.
    void calcCRC();
    // CRC-16/X-25 of the 12 bytes as they lie in memory.
    quint16 get_crc() const;
    // Checks a header as received (wire order): MNCP_STATUS_OK,
    // MNCP_STATUS_CRC_ERROR (left in wire order) or MNCP_STATUS_VERSION_ERROR
    // (already in host order).
    int mncp_check_header();
    void mncp_print_protocol_header() const;

    const char* bytes() const { return reinterpret_cast<const char*>(this); }
    char* bytes() { return reinterpret_cast<char*>(this); }
};
static_assert(sizeof(transport_header) == MNCP_HEADER_SIZE, "the header must have no padding");

// CRC-16/X-25 over any byte range.
quint16 mncp_crc16_x25(const uchar* data, int size);

// ---- One queued command --------------------------------------------------

struct transport_cmd
{
    quint16 protocol = 0;
    quint16 request = 0;
    QByteArray data;
    // A payload too large to hold in memory: `data` stays empty and the link
    // streams `sourceSize` bytes of this open file after the header.
    std::shared_ptr<QIODevice> source;
    quint32 sourceSize = 0;

    quint32 payloadSize() const { return source ? sourceSize : quint32(data.size()); }
};

#endif // MNCP_H
