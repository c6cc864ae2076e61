/*
 * Turns frame-capture replies into images and per-pixel values. A caller reads the 12-byte header
 * with readFrameHeader, checks it against the payload with frameHeaderProblem, and only then hands
 * the rows to decodeFrame. decodeFrame sends each format to the routine for the path chosen. That
 * path is picked once, from processor support and TESSALINE_DECODE_PATH, and kept in a
 * function-local static that forceDecodePath can overwrite. Formulas and rawCaptureBytes work on
 * single pixels and raw bytes outside that pipeline.
 */
#include "quorbelutils.h"

#include "logging.h"
#include "quorbelutils_p.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace QuorbelUtils {

using namespace detail;

namespace {

// Sample `which` (0 Y, 1 Cb, 2 Cr; G, B, R in the RGB format) of pixel x.
int sample(const uchar* row, int x, int format, int which)
{
    // The check is needed because pixelSamples is handed only formats it knows. A negative x or an
    // unknown format yields 0 for every sample index.
    if (x < 0 || !isKnownFormat(format))
        return 0;
    qint32 s[3];
    pixelSamples(row, x, format, &s[0], &s[1], &s[2]);
    return s[which];
}

} // namespace

Formulas::~Formulas() = default;

int Formulas::getYFromBuf(const uchar* row, int x, int format) const { return sample(row, x, format, 0); }
int Formulas::getCbFromBuf(const uchar* row, int x, int format) const { return sample(row, x, format, 1); }
int Formulas::getCrFromBuf(const uchar* row, int x, int format) const { return sample(row, x, format, 2); }

// Uses the same unrounded conversion the decode paths fall back to, so these values match what the
// decoder derives for a pixel before scaling to 8 bits.
void Formulas::ycbcr2rgb(const int* ycbcr, int* rgb, int range) const
{
    const ConversionCoefficients& c = conversionCoefficients(range);
    convertPixelExact(c, ycbcr[0], ycbcr[1], ycbcr[2], rgb);
}

bool Formulas::rgbGT(const QColor& a, const QColor& b) const
{
    // True when any one channel is greater, so it is not an ordering: (10,0,0) against (0,5,5) is
    // true both ways round.
    return a.red() > b.red() || a.green() > b.green() || a.blue() > b.blue();
}

uchar Formulas::scaleRGB(uchar value, uchar inSpan, uchar outMin, uchar outMax) const
{
    if (inSpan == 0)
        return outMin; // a zero span has no scale; never divide by it
    // Integer division truncates. For example, value 100, span 200 and output 0..255 give 0 + 100
    // x 255 / 200 = 127.
    return uchar(outMin + int(value) * (int(outMax) - int(outMin)) / int(inSpan));
}

// Maps 0..255 onto 25..152: 0 gives 25, 255 gives 127 + 25 = 152.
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
    // Ranges 1, 2 and 3 select their own set; any other value, including 0 and negatives, takes
    // the fallback set.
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

void convertPixelExact(const ConversionCoefficients& c, int y, int cb, int cr, int* rgb)
{
    // accumulate works in single precision, and lround rounds halves away from zero. Results are
    // not clamped, so they may be negative or exceed 1023.
    float acc[3];
    accumulate(c, y, cb, cr, acc);
    for (int i = 0; i < 3; ++i)
        rgb[i] = int(std::lround(acc[i]));
}

bool isKnownFormat(int format)
{
    return format == FRAME_FORMAT_YCBCR422_PACKED || format == FRAME_FORMAT_YCBCR444_BE
        || format == FRAME_FORMAT_YCBCR444_LE || format == FRAME_FORMAT_RGB444_LE;
}

bool readFrameHeader(const uchar* payload, qint64 size, FrameHeader* out)
{
    // Fields are big-endian at offsets 0, 2, 4 and 6; bytes 8..11 are copied as the timecode
    // unchanged.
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
    // Six pixels take a 16-byte block, and a partial block counts whole. Width 7 gives (7 + 5) / 6
    // = 2 blocks, 32 bytes; in a word format it gives 28.
    if (format == FRAME_FORMAT_YCBCR422_PACKED)
        return 16 * ((qint64(width) + 5) / 6);
    return 4 * qint64(width);
}

QString frameHeaderProblem(const FrameHeader& header, qint64 payloadSize)
{
    // With no rows or no columns, stride and size go unchecked, since decoding touches no bytes.
    if (header.width == 0 || header.height == 0)
        return QString(); // no pixel is read
    const qint64 rowBytes = frameRowBytes(header.format, header.width);
    if (header.rowStride < rowBytes)
        return QStringLiteral("row stride %1 is shorter than the %2 bytes a row of %3 pixels needs")
            .arg(header.rowStride).arg(rowBytes).arg(header.width);
    // In 64 bits so that 65535 rows of stride 65535 cannot overflow. Every row, the last included,
    // counts a full stride: 1080 rows of 7680 bytes need 12 + 8294400.
    const qint64 need = FRAME_HEADER_SIZE + qint64(header.height) * header.rowStride;
    if (payloadSize < need)
        return QStringLiteral("payload of %1 bytes is shorter than the %2 bytes its %3 rows need")
            .arg(payloadSize).arg(need).arg(header.height);
    return QString();
}

namespace {

// Portable comes first, which gives runnableDecodePaths its order.
constexpr DecodePath kAllPaths[] = {DecodePath::Portable, DecodePath::Avx2, DecodePath::Avx512};

DecodePath fastestPath()
{
    return cpuRunsAvx512() ? DecodePath::Avx512 : cpuRunsAvx2() ? DecodePath::Avx2 : DecodePath::Portable;
}

DecodePath pathFromEnvironment()
{
    // Surrounding spaces are trimmed; the name must then match decodePathName exactly, including
    // case.
    const QByteArray asked = qgetenv("TESSALINE_DECODE_PATH").trimmed();
    const DecodePath fastest = fastestPath();
    if (asked.isEmpty())
        return fastest;
    for (DecodePath path : kAllPaths) {
        if (asked != decodePathName(path))
            continue;
        if (decodePathRuns(path))
            return path;
        qCWarning(lcCapture, "TESSALINE_DECODE_PATH=%s: this processor does not run that path; frames are decoded on %s",
                  asked.constData(), decodePathName(fastest));
        return fastest;
    }
    qCWarning(lcCapture, "TESSALINE_DECODE_PATH=%s names no path (portable, avx2, avx512); frames are decoded on %s",
              asked.constData(), decodePathName(fastest));
    return fastest;
}

DecodePath& chosenPath()
{
    // Initialised on the first call only, so the environment is read once; forceDecodePath assigns
    // through the returned reference.
    static DecodePath path = pathFromEnvironment();
    return path;
}

} // namespace

const char* decodePathName(DecodePath path)
{
    switch (path) {
    case DecodePath::Avx2:
        return "avx2";
    case DecodePath::Avx512:
        return "avx512";
    case DecodePath::Portable:
        break;
    }
    return "portable";
}

bool decodePathRuns(DecodePath path)
{
    switch (path) {
    case DecodePath::Avx2:
        return cpuRunsAvx2();
    case DecodePath::Avx512:
        return cpuRunsAvx512();
    case DecodePath::Portable:
        break;
    }
    return true;
}

QVector<DecodePath> runnableDecodePaths()
{
    QVector<DecodePath> paths;
    for (DecodePath path : kAllPaths)
        if (decodePathRuns(path))
            paths.append(path);
    return paths;
}

DecodePath decodePath() { return chosenPath(); }

bool forceDecodePath(DecodePath path)
{
    if (!decodePathRuns(path))
        return false;
    chosenPath() = path;
    return true;
}

QByteArray rawCaptureBytes(const QByteArray& payload)
{
    QByteArray copy = payload;
    FrameHeader h;
    // Rows that do not fit the header, and the big-endian and packed formats, come back as an
    // unchanged copy.
    if (!readFrameHeader(reinterpret_cast<const uchar*>(payload.constData()), payload.size(), &h)
        || !frameHeaderProblem(h, payload.size()).isEmpty()
        || (h.format != FRAME_FORMAT_YCBCR444_LE && h.format != FRAME_FORMAT_RGB444_LE))
        return copy;
    uchar* rows = reinterpret_cast<uchar*>(copy.data()) + FRAME_HEADER_SIZE;
    for (int r = 0; r < h.height; ++r) {
        uchar* row = rows + qint64(r) * h.rowStride;
        for (int x = 0; x < h.width; ++x) {
            const quint32 w = qFromLittleEndian<quint32>(row + 4 * x);
            // Bits 19..10 stay in place, while 29..20 and 9..0 trade places and 31..30 are
            // dropped. For example, 0x3FF00000 becomes 0x000003FF.
            qToLittleEndian<quint32>((w & 0x000FFC00u) | ((w >> 20) & 0x3FFu) | ((w & 0x3FFu) << 20), row + 4 * x);
        }
    }
    return copy;
}

void decodeFrame(const FrameHeader& header, const uchar* rows, int range, uchar* image, qint64 imageStride)
{
    decodeFrame(header, rows, range, image, imageStride, decodePath());
}

void decodeFrame(const FrameHeader& header, const uchar* rows, int range, uchar* image, qint64 imageStride,
                 DecodePath path)
{
    // An unrunnable path, whether forced or passed in, quietly becomes Portable.
    if (!decodePathRuns(path))
        path = DecodePath::Portable;
    const int width = header.width;
    const int format = header.format;
    auto outRow = [&](int r) { return reinterpret_cast<quint32*>(image + r * imageStride); };
    auto inRow = [&](int r) { return rows + qint64(r) * header.rowStride; };

    if (!isKnownFormat(format)) {
        // Every pixel of each row becomes kOpaque, and the input rows are never read.
        for (int r = 0; r < header.height; ++r)
            std::fill_n(outRow(r), width, kOpaque);
        return;
    }
    if (format == FRAME_FORMAT_RGB444_LE) {
        for (int r = 0; r < header.height; ++r) {
            // The RGB format has a vector routine only for AVX-512; both AVX2 and Portable use the
            // portable row routine.
            if (path == DecodePath::Avx512)
                rgbRowAvx512(inRow(r), width, outRow(r));
            else
                rgbRowPortable(inRow(r), width, outRow(r));
        }
        return;
    }

    // The YCbCr formats decode the whole frame in one call per path, using the coefficient set for
    // the range.
    const ConversionCoefficients& c = conversionCoefficients(range);
    switch (path) {
    case DecodePath::Avx512:
        decodeYCbCrAvx512(header, rows, c, image, imageStride);
        return;
    case DecodePath::Avx2:
        decodeYCbCrAvx2(header, rows, c, image, imageStride);
        return;
    case DecodePath::Portable:
        decodeYCbCrPortable(header, rows, c, image, imageStride);
        return;
    }
}

} // namespace QuorbelUtils
