// Frame-capture and ANC answers of the simulated devices. Frames show the
// colour-bar picture (colourbars.h) by default, with a time code that runs
// at 25 frames a second from 10:00:00:00, coded for the box's input range
// of the active mode and channel (a monitor sends video levels); with the
// option content=random they are made up from a seed, so that a test can
// predict every sample. The generators are public so that tests, benchmarks
// and fuzz seeds can build payloads directly.
//
// Options read from the simulator (all optional):
//   content         "bars" (default) or "random"
//   seed            random frame content, and ANC content (default 1)
//   frame_format    pixel format code, decimal or 0x hex (default 0x0002)
//   frame_width     pixels (default 640)     frame_height  rows (default 360)
//   frame_stride    bytes per row, 0 = the least the format needs (default 0)
//   frame_timecode  random frames: four time-code bytes as 8 hex digits
//                   (default 12345678)
//   anci_ids        identifier list, DID and SDID as 4 hex digits each,
//                   comma-separated (default 6101,4105,6101)
//   anci_timecode   as frame_timecode (default 01020304)
//   anci_packets    packets in an ANC data reply (default 3)
//   anci_state      u16 reported for an ANC state request (default 1)
#ifndef SIMCAPTURE_H
#define SIMCAPTURE_H

#include "colourbars.h"
#include "mncpsim.h"

#include <QElapsedTimer>

#include <QByteArray>
#include <QList>
#include <QPair>

namespace mncpsim {

enum FrameChannel { SampleY = 0, SampleCb = 1, SampleCr = 2 };

// The 10-bit sample a generated frame holds for pixel (x, y). For the
// YCbCr formats channel is Y, Cb or Cr (4:2:2 frames take Cb and Cr of the
// even pixel of each pair); for format 0x0103 Y stands for G, Cb for B and
// Cr for R.
int frameSample(quint32 seed, int x, int y, int channel);

// The least row stride a format needs (4 bytes a pixel; whole 16-byte
// blocks of six pixels for 0x0001).
int minimalRowStride(quint16 format, int width);

// The 12-byte head of a frame-capture reply: width, height, row stride,
// pixel format and time code, big-endian. `out` holds at least 12 bytes.
void writeFrameHead(uchar* out, int width, int height, int rowStride, quint16 format, quint32 timecode);

// A whole frame-capture reply payload. Unused bits and the bytes between the
// rows are filled with seeded noise, so a decoder that reads them shows it.
// rowStride 0 takes the minimal stride. Formats other than the four known
// get seeded noise rows of 4 bytes a pixel.
QByteArray makeFrame(quint16 format, int width, int height, quint32 seed, int rowStride = 0,
                     quint32 timecode = 0x12345678);

// An ANC identifier list reply: time code, then DID and SDID of each entry.
QByteArray makeAnciList(quint32 timecode, const QList<QPair<quint8, quint8>>& ids);
// The user data words of packet `index` of an identifier, from the seed.
QByteArray anciUserData(quint32 seed, quint8 did, quint8 sdid, int index);
// An ANC packet reply with `packets` packets of one identifier; the first
// packet holds the words of packet `firstIndex`, the next ones follow.
QByteArray makeAnciPackets(quint32 timecode, quint8 did, quint8 sdid, int packets, quint32 seed, int firstIndex = 0);
// An ANC packet reply from given user data words, one packet each.
QByteArray makeAnciPackets(quint32 timecode, quint8 did, quint8 sdid, const QList<QByteArray>& userData);
// The checksum byte that a generated packet carries.
quint8 anciChecksum(quint8 did, quint8 sdid, const QByteArray& userData);

// Answers MNCP_PROTOCOL_FRAME_CAPTURE (requests 0 and 1; for random content
// the seed is one higher after the LUTs, so the two captures differ) and MNCP_PROTOCOL_ANCI_CAPTURE
// requests 2 (state), 3 (identifier list) and 4 (packets of the identifier in
// the payload, from the packet index in bytes 2-3 when present). A request
// for an identifier not in the list gets the time code alone.
class CaptureResponder : public Responder
{
public:
    CaptureResponder();
    bool respond(const Command& command, QList<Reply>* replies) override;

private:
    QElapsedTimer m_clock;
};

// Whether the simulator serves the colour-bar picture (option "content").
bool servesColourBars(const Simulator* simulator);
// The time code of the simulated signal `elapsedMs` after the start.
Timecode runningTimecode(qint64 elapsedMs);

} // namespace mncpsim

#endif // SIMCAPTURE_H
