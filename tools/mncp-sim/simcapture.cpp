/*
 * Builds frame-capture and ANC reply payloads and answers those two protocols for the simulator.
 * Seeded mixing functions make every sample, filler byte and ANC word depend only on the seed and
 * its position, so tests can predict them. CaptureResponder::respond reads its options on every
 * call. Frames are served either as colour bars, coded for the active SimBox channel's range, or
 * as seeded frames from makeFrame. ANC requests are answered from an identifier list parsed from
 * an option.
 */
#include "simcapture.h"

#include "simbox.h"

#include <QStringList>
#include <QtEndian>

namespace mncpsim {

namespace {

constexpr quint16 kFrameCapture = 0x0400;
constexpr quint16 kAnciCapture = 0x0402;
constexpr quint16 kAnciState = 2;
constexpr quint16 kAnciId = 3;
constexpr quint16 kAnciData = 4;

// Scrambles a 64-bit value with add, shift-xor and multiply steps, so that nearby inputs give
// unrelated outputs.
quint64 mix(quint64 z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

quint64 noise(quint32 seed, quint64 a, quint64 b, quint64 c)
{
    // Shifting b by 20 and c by 44 places the three coordinates at different bit positions before
    // the last mix.
    return mix(mix(mix(seed) ^ a) ^ (b << 20) ^ (c << 44));
}

// Seeded filler for the bits and bytes that carry no sample.
quint64 filler(quint32 seed, int y, quint64 at) { return noise(seed ^ 0xF111u, at, quint64(y), 7); }

// Writes the 64-bit group most significant byte first, as the frame layout needs.
void put64(uchar* p, quint64 v) { qToBigEndian<quint64>(v, p); }

quint32 parseHex32(const QVariant& v, quint32 fallback)
{
    bool ok = false;
    // Parsing failures give the fallback, and so does an invalid QVariant, which converts to an
    // empty string.
    const quint32 n = v.toString().toUInt(&ok, 16);
    return ok ? n : fallback;
}

int parseInt(const QVariant& v, int fallback)
{
    bool ok = false;
    // Base 0 accepts decimal or 0x-prefixed hex, so "0x0102" and "258" give the same format.
    const int n = v.toString().toInt(&ok, 0);
    return ok ? n : fallback;
}

QByteArray timecodeBytes(quint32 timecode)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(timecode, b.data());
    return b;
}

} // namespace

int frameSample(quint32 seed, int x, int y, int channel)
{
    // Keeps the low 10 bits, so a sample lies in 0..1023.
    return int(noise(seed, quint64(x), quint64(y), quint64(channel)) & 0x3FF);
}

int minimalRowStride(quint16 format, int width)
{
    // For width 640, format 0x0001 needs (645/6) = 107 blocks of 16 bytes, giving 1712 bytes; any
    // other format needs 4 × 640 = 2560 bytes.
    if (format == 0x0001)
        return 16 * ((width + 5) / 6);
    return 4 * width;
}

void writeFrameHead(uchar* out, int width, int height, int rowStride, quint16 format, quint32 timecode)
{
    qToBigEndian<quint16>(quint16(width), out);
    qToBigEndian<quint16>(quint16(height), out + 2);
    qToBigEndian<quint16>(quint16(rowStride), out + 4);
    qToBigEndian<quint16>(format, out + 6);
    qToBigEndian<quint32>(timecode, out + 8);
}

QByteArray makeFrame(quint16 format, int width, int height, quint32 seed, int rowStride, quint32 timecode)
{
    if (rowStride <= 0)
        rowStride = minimalRowStride(format, width);
    // The 12-byte head plus height rows of rowStride bytes. For example, 640×360 in format 0x0002
    // gives 921612 bytes. qint64 keeps the product from overflowing int.
    QByteArray out(12 + qint64(height) * rowStride, '\0');
    uchar* p = reinterpret_cast<uchar*>(out.data());
    writeFrameHead(p, width, height, rowStride, format, timecode);

    for (int y = 0; y < height; ++y) {
        uchar* row = p + 12 + qint64(y) * rowStride;
        // Noise everywhere first: padding and pixels past the width keep it.
        for (int i = 0; i < rowStride; ++i)
            row[i] = uchar(filler(seed, y, quint64(i)) >> 13);
        auto s = [&](int x, int ch) { return quint64(frameSample(seed, x, y, ch)); };
        if (format == 0x0001) {
            // Six pixels in two big-endian groups: Cb0 Y0 Cr0 Y1 Cb1 Y2 | Cr1 Y3 Cb2 Y4 Cr2 Y5.
            for (int block = 0; 6 * block < width; ++block) {
                const int x0 = 6 * block;
                // Only the top four bits come from filler; the six 10-bit samples fill bits 0 to
                // 59 of each group.
                const quint64 top0 = filler(seed, y, 1000000 + block) & 0xF000000000000000ull;
                const quint64 top1 = filler(seed, y, 2000000 + block) & 0xF000000000000000ull;
                const quint64 g0 = top0 | s(x0, SampleCb) << 50 | s(x0, SampleY) << 40 | s(x0, SampleCr) << 30
                    | s(x0 + 1, SampleY) << 20 | s(x0 + 2, SampleCb) << 10 | s(x0 + 2, SampleY);
                const quint64 g1 = top1 | s(x0 + 2, SampleCr) << 50 | s(x0 + 3, SampleY) << 40
                    | s(x0 + 4, SampleCb) << 30 | s(x0 + 4, SampleY) << 20 | s(x0 + 4, SampleCr) << 10
                    | s(x0 + 5, SampleY);
                put64(row + 16 * block, g0);
                put64(row + 16 * block + 8, g1);
            }
        } else if (format == 0x0002 || format == 0x0102 || format == 0x0103) {
            for (int x = 0; x < width; ++x) {
                // Two filler bits sit above the three 10-bit samples Cb, Y and Cr. Format 0x0002
                // writes the word big-endian, and 0x0102 and 0x0103 write it little-endian.
                const quint32 top = quint32(filler(seed, y, 3000000 + quint64(x))) & 0xC0000000u;
                const quint32 word = top | quint32(s(x, SampleCb)) << 20 | quint32(s(x, SampleY)) << 10
                    | quint32(s(x, SampleCr));
                if (format == 0x0002)
                    qToBigEndian<quint32>(word, row + 4 * x);
                else
                    qToLittleEndian<quint32>(word, row + 4 * x);
            }
        }
    }
    return out;
}

QByteArray makeAnciList(quint32 timecode, const QList<QPair<quint8, quint8>>& ids)
{
    QByteArray out = timecodeBytes(timecode);
    for (const auto& id : ids) {
        out.append(char(id.first));
        out.append(char(id.second));
    }
    return out;
}

QByteArray anciUserData(quint32 seed, quint8 did, quint8 sdid, int index)
{
    const quint64 base = noise(seed ^ 0xA7C1u, did, sdid, quint64(index));
    // The packet index feeds the noise, so packet 3 of an identifier is the same whatever index a
    // reply starts from.
    const int dc = int(base % 48); // 0..47 words: short and empty packets both occur
    QByteArray words(dc, '\0');
    for (int k = 0; k < dc; ++k)
        words[k] = char(noise(seed ^ 0xA7C2u, quint64(index), quint64(k), did + 256ull * sdid) & 0xFF);
    return words;
}

quint8 anciChecksum(quint8 did, quint8 sdid, const QByteArray& userData)
{
    // The sum covers DID, SDID, the word count and every word, and is cut to 8 bits. For example,
    // 0x61 + 0x01 + 2 + 0x10 + 0x20 = 148 = 0x94.
    uint sum = did + sdid + uint(userData.size());
    for (char c : userData)
        sum += uchar(c);
    return quint8(sum);
}

QByteArray makeAnciPackets(quint32 timecode, quint8 did, quint8 sdid, const QList<QByteArray>& userData)
{
    QByteArray out = timecodeBytes(timecode);
    for (const QByteArray& words : userData) {
        // Cutting the data to 255 words lets the count fit in its one byte. The checksum is
        // computed on the cut data.
        const QByteArray w = words.left(255);
        out.append(char(did));
        out.append(char(sdid));
        out.append(char(w.size()));
        out.append(w);
        out.append(char(anciChecksum(did, sdid, w)));
    }
    return out;
}

QByteArray makeAnciPackets(quint32 timecode, quint8 did, quint8 sdid, int packets, quint32 seed, int firstIndex)
{
    QList<QByteArray> words;
    // Packet k holds the words of index firstIndex + k, so replies that continue from a later
    // index line up with earlier ones.
    for (int k = 0; k < packets; ++k)
        words.append(anciUserData(seed, did, sdid, firstIndex + k));
    return makeAnciPackets(timecode, did, sdid, words);
}

bool servesColourBars(const Simulator* simulator)
{
    // Without a simulator, or with any content value other than "random", colour bars are served.
    return !simulator
        || simulator->option(QStringLiteral("content")).toString() != QLatin1String("random");
}

Timecode runningTimecode(qint64 elapsedMs)
{
    // Counts 25 frames a second from 10:00:00:00; 2000 ms gives 50 frames, which is 10:00:02:00.
    return Timecode::fromFrameCount(Timecode{10, 0, 0, 0}.frameCount() + elapsedMs * 25 / 1000);
}

CaptureResponder::CaptureResponder()
{
    // The timer starts when the responder is built, so the time code counts from then.
    m_clock.start();
}

bool CaptureResponder::respond(const Command& command, QList<Reply>* replies)
{
    auto opt = [this](const char* key) { return m_sim ? m_sim->option(QString::fromLatin1(key)) : QVariant(); };
    // The seed is parsed again on every call, so changing the option takes effect on the next
    // capture.
    const quint32 seed = quint32(parseInt(opt("seed"), 1));

    if (command.protocol == kFrameCapture) {
        // Returning false leaves requests above 1 unanswered here.
        if (command.request > 1)
            return false;
        const int format = parseInt(opt("frame_format"), 0x0002);
        const int width = parseInt(opt("frame_width"), 640);
        const int height = parseInt(opt("frame_height"), 360);
        const int stride = parseInt(opt("frame_stride"), 0);
        QByteArray frame;
        if (servesColourBars(m_sim)) {
            // A box codes its input in the range set for the active mode and
            // channel and counts its time code in BCD; a monitor sends video
            // levels and only the hours in BCD.
            auto* box = dynamic_cast<SimBox*>(m_sim ? m_sim->personality() : nullptr);
            const SimBox::ChannelState* channel = box ? box->activeChannel() : nullptr;
            // Range 0 is used when the personality is not a box or the box has no active channel.
            // The last argument tells the colour-bar generator whether box coding applies.
            const int range = channel ? channel->range & 0x0F : 0;
            frame = makeColourBarFrame(quint16(format), width, height, range, runningTimecode(m_clock.elapsed()),
                                       stride, box != nullptr);
        } else {
            const quint32 timecode = parseHex32(opt("frame_timecode"), 0x12345678);
            // Adding the request number makes captures 0 and 1 differ.
            frame = makeFrame(quint16(format), width, height, seed + command.request, stride, timecode);
        }
        replies->append(Reply::ok(command.protocol, command.request, frame));
        return true;
    }

    if (command.protocol != kAnciCapture)
        return false;
    const quint32 timecode = parseHex32(opt("anci_timecode"), 0x01020304);
    QList<QPair<quint8, quint8>> ids;
    // The string "6101" gives DID 0x61 and SDID 0x01. Items that do not parse as hex are skipped,
    // and duplicates are kept, so the default list reports three identifiers.
    const QString idText = opt("anci_ids").isValid() ? opt("anci_ids").toString() : QStringLiteral("6101,4105,6101");
    for (const QString& item : idText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint v = item.trimmed().toUInt(&ok, 16);
        if (ok)
            ids.append({quint8(v >> 8), quint8(v)});
    }

    switch (command.request) {
    case kAnciState: {
        QByteArray state(4, '\0');
        qToBigEndian<quint16>(quint16(parseInt(opt("anci_state"), 1)), state.data());
        qToBigEndian<quint16>(quint16(ids.size()), state.data() + 2);
        replies->append(Reply::ok(command.protocol, command.request, state));
        return true;
    }
    case kAnciId:
        replies->append(Reply::ok(command.protocol, command.request, makeAnciList(timecode, ids)));
        return true;
    case kAnciData: {
        // A payload too short to name an identifier gets the time code alone.
        if (command.payload.size() < 2) {
            replies->append(Reply::ok(command.protocol, command.request, timecodeBytes(timecode)));
            return true;
        }
        const quint8 did = quint8(command.payload[0]);
        const quint8 sdid = quint8(command.payload[1]);
        // The packet index is read big-endian from bytes 2 and 3 when present, and is 0 otherwise.
        const int index = command.payload.size() >= 4 ? qFromBigEndian<quint16>(command.payload.constData() + 2) : 0;
        const bool known = ids.contains({did, sdid});
        // An identifier not in the list gets zero packets, so its reply is just the time code.
        const int packets = known ? parseInt(opt("anci_packets"), 3) : 0;
        replies->append(Reply::ok(command.protocol, command.request,
                                  makeAnciPackets(timecode, did, sdid, packets, seed, index)));
        return true;
    }
    default:
        return false;
    }
}

namespace {
// Adds the "capture" responder factory to the registry during static initialisation.
const bool registered = registerResponder(QStringLiteral("capture"), [] {
    return std::make_shared<CaptureResponder>();
});
} // namespace

} // namespace mncpsim
