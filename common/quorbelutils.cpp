#include "quorbelutils.h"

#include <QtEndian>

#include <cmath>

namespace QuorbelUtils {

namespace {

quint64 be64At(const uchar* p) { return qFromBigEndian<quint64>(p); }

// Sample of pixel x of a packed 4:2:2 row; `which` 0 Y, 1 Cb, 2 Cr.
int packed422Sample(const uchar* row, int x, int which)
{
    if (which == 0) {
        static const int yShift[3] = {40, 20, 0};
        return int((be64At(row + 8 * (x / 3)) >> yShift[x % 3]) & 0x3FF);
    }
    const uchar* block = row + 16 * (x / 6);
    // (group, shift) of Cb and Cr for each pixel pair of the block.
    static const int cbAt[3][2] = {{0, 50}, {0, 10}, {1, 30}};
    static const int crAt[3][2] = {{0, 30}, {1, 50}, {1, 10}};
    const int pair = (x % 6) / 2;
    const int(*at)[2] = which == 1 ? cbAt : crAt;
    return int((be64At(block + 8 * at[pair][0]) >> at[pair][1]) & 0x3FF);
}

quint32 wordAt(const uchar* row, int x, int format)
{
    return format == FRAME_FORMAT_YCBCR444_BE ? qFromBigEndian<quint32>(row + 4 * x)
                                              : qFromLittleEndian<quint32>(row + 4 * x);
}

int sample(const uchar* row, int x, int format, int which)
{
    // Bit position in the word formats, by sample: Y (or G), Cb (or B), Cr (or R).
    static const int wordShift[3] = {10, 20, 0};
    if (x < 0)
        return 0;
    switch (format) {
    case FRAME_FORMAT_YCBCR422_PACKED:
        return packed422Sample(row, x, which);
    case FRAME_FORMAT_YCBCR444_BE:
    case FRAME_FORMAT_YCBCR444_LE:
    case FRAME_FORMAT_RGB444_LE:
        return int((wordAt(row, x, format) >> wordShift[which]) & 0x3FF);
    default:
        return 0;
    }
}

} // namespace

Formulas::~Formulas() = default;

int Formulas::getYFromBuf(const uchar* row, int x, int format) const { return sample(row, x, format, 0); }
int Formulas::getCbFromBuf(const uchar* row, int x, int format) const { return sample(row, x, format, 1); }
int Formulas::getCrFromBuf(const uchar* row, int x, int format) const { return sample(row, x, format, 2); }

void Formulas::ycbcr2rgb(const int* ycbcr, int* rgb, int range) const
{
    const ConversionCoefficients& c = conversionCoefficients(range);
    convertPixelExact(c, ycbcr[0], ycbcr[1], ycbcr[2], rgb);
}

bool Formulas::rgbGT(const QColor& a, const QColor& b) const
{
    return a.red() > b.red() || a.green() > b.green() || a.blue() > b.blue();
}

uchar Formulas::scaleRGB(uchar value, uchar inSpan, uchar outMin, uchar outMax) const
{
    if (inSpan == 0)
        return outMin; // a zero span has no scale; never divide by it
    return uchar(outMin + int(value) * (int(outMax) - int(outMin)) / int(inSpan));
}

uchar Formulas::scaleRGB(uchar value) const { return uchar(value / 2 + 25); }

const ConversionCoefficients& conversionCoefficients(int range)
{
    static const ConversionCoefficients video{1.167808219, 1.79792477, -995.2772083, -0.213864189,
                                              -0.534571699, 308.4594488, 2.11863228, -1159.479453};
    static const ConversionCoefficients extended{1.071204188, 1.68684879, -932.2236483, -0.200651637,
                                                 -0.501545804, 290.9680216, 1.987742956, -1086.281461};
    static const ConversionCoefficients smpteFull{1.007881773, 1.58713359, -816.6439252, -0.188790457,
                                                  -0.471897776, 334.2408479, 1.870240909, -961.5948726};
    static const ConversionCoefficients fallback{1.1678, 1.7979, -995.3, -0.2139,
                                                 -0.5346, 308.4595, 2.1186, -1159.48};
    switch (range) {
    case 1:
        return video;
    case 2:
        return extended;
    case 3:
        return smpteFull;
    default:
        return fallback;
    }
}

// Each channel is a single-precision accumulator; every product and every
// sum is taken in double and rounded back to single at each step. The build
// forbids contraction (-ffp-contract=off), which this depends on.
void convertPixelExact(const ConversionCoefficients& c, int y, int cb, int cr, int* rgb)
{
    float r = float(y * c.kY);
    r = float(r + cr * c.crR);
    r = float(r + c.offR);

    float g = float(y * c.kY);
    g = float(g + cb * c.cbG);
    g = float(g + cr * c.crG);
    g = float(g + c.offG);

    float b = float(y * c.kY);
    b = float(b + cb * c.cbB);
    b = float(b + c.offB);

    rgb[0] = int(std::lround(r));
    rgb[1] = int(std::lround(g));
    rgb[2] = int(std::lround(b));
}

} // namespace QuorbelUtils

namespace QuorbelUtils {

bool isKnownFormat(int format)
{
    return format == FRAME_FORMAT_YCBCR422_PACKED || format == FRAME_FORMAT_YCBCR444_BE
        || format == FRAME_FORMAT_YCBCR444_LE || format == FRAME_FORMAT_RGB444_LE;
}

bool readFrameHeader(const uchar* payload, qint64 size, FrameHeader* out)
{
    if (size < FRAME_HEADER_SIZE)
        return false;
    out->width = qFromBigEndian<quint16>(payload);
    out->height = qFromBigEndian<quint16>(payload + 2);
    out->rowStride = qFromBigEndian<quint16>(payload + 4);
    out->format = qFromBigEndian<quint16>(payload + 6);
    for (int i = 0; i < 4; ++i)
        out->timecode[i] = payload[8 + i];
    return true;
}

qint64 frameRowBytes(int format, int width)
{
    if (format == FRAME_FORMAT_YCBCR422_PACKED)
        return 16 * ((qint64(width) + 5) / 6);
    return 4 * qint64(width);
}

QString frameHeaderProblem(const FrameHeader& header, qint64 payloadSize)
{
    if (header.width == 0 || header.height == 0)
        return QString(); // no pixel is read
    const qint64 rowBytes = frameRowBytes(header.format, header.width);
    if (header.rowStride < rowBytes)
        return QStringLiteral("row stride %1 is shorter than the %2 bytes a row of %3 pixels needs")
            .arg(header.rowStride).arg(rowBytes).arg(header.width);
    const qint64 need = FRAME_HEADER_SIZE + qint64(header.height) * header.rowStride;
    if (payloadSize < need)
        return QStringLiteral("payload of %1 bytes is shorter than the %2 bytes its %3 rows need")
            .arg(payloadSize).arg(need).arg(header.height);
    return QString();
}

void decodeFrame(const FrameHeader& header, const uchar* rows, int range, uchar* image, qint64 imageStride)
{
    const ConversionCoefficients& c = conversionCoefficients(range);
    const Formulas f;
    const int format = header.format;
    const bool known = isKnownFormat(format);
    for (int r = 0; r < header.height; ++r) {
        const uchar* row = rows + qint64(r) * header.rowStride;
        quint32* out = reinterpret_cast<quint32*>(image + r * imageStride);
        for (int x = 0; x < header.width; ++x) {
            int rgb[3] = {0, 0, 0};
            if (format == FRAME_FORMAT_RGB444_LE) {
                rgb[0] = f.getCrFromBuf(row, x, format) / 4;
                rgb[1] = f.getYFromBuf(row, x, format) / 4;
                rgb[2] = f.getCbFromBuf(row, x, format) / 4;
            } else if (known) {
                convertPixelExact(c, f.getYFromBuf(row, x, format), f.getCbFromBuf(row, x, format),
                                  f.getCrFromBuf(row, x, format), rgb);
                for (int& v : rgb)
                    v = v > 1023 ? 255 : v < 0 ? 0 : v / 4;
            }
            out[x] = 0xFF000000u | quint32(rgb[0]) << 16 | quint32(rgb[1]) << 8 | quint32(rgb[2]);
        }
    }
}

} // namespace QuorbelUtils
