// Sample unpacking and YCbCr-to-RGB conversion of captured frames.
#ifndef QUORBELUTILS_H
#define QUORBELUTILS_H

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace QuorbelUtils {

// Pixel formats of a frame-capture reply. Every sample is 10 bits.
enum FramePixelFormat : quint16 {
    FRAME_FORMAT_YCBCR422_PACKED = 0x0001, // two big-endian 64-bit groups carry six pixels
    FRAME_FORMAT_YCBCR444_BE = 0x0002,     // one big-endian word per pixel: Cb, Y, Cr
    FRAME_FORMAT_YCBCR444_LE = 0x0102,     // the same, little-endian
    FRAME_FORMAT_RGB444_LE = 0x0103,       // one little-endian word per pixel: B, G, R
};

// One column of the conversion table: the Y weight shared by R, G and B, then
// the Cb and Cr weights and the offset of each channel (R has no Cb term, B
// no Cr term).
struct ConversionCoefficients
{
    double kY;
    double crR, offR;
    double cbG, crG, offG;
    double cbB, offB;
};

// The set for an input range: MNCP_RANGE_VIDEO, _EXTENDED and _SMPTE_FULL
// have their own; every other value takes the default set.
const ConversionCoefficients& conversionCoefficients(int range);

// The conversion of one pixel, R, G, B on the 10-bit scale, not clamped.
void convertPixelExact(const ConversionCoefficients& c, int y, int cb, int cr, int* rgb);

bool isKnownFormat(int format);

// The 12-byte header of a frame-capture reply (big-endian fields).
struct FrameHeader
{
    quint16 width = 0;
    quint16 height = 0;
    quint16 rowStride = 0;
    quint16 format = 0;
    quint8 timecode[4] = {0, 0, 0, 0};
};

constexpr int FRAME_HEADER_SIZE = 12;

// False when the payload is shorter than the header.
bool readFrameHeader(const uchar* payload, qint64 size, FrameHeader* out);

// The bytes one row of `width` pixels needs in `format`: 4 per pixel for the
// word formats (and for formats we do not know), whole 16-byte blocks of six
// pixels for packed 4:2:2.
qint64 frameRowBytes(int format, int width);

// Empty when the rows the header announces lie wholly inside a payload of
// `payloadSize` bytes and each row holds the pixels of its format; else why
// not.
QString frameHeaderProblem(const FrameHeader& header, qint64 payloadSize);

// The ways of decoding a frame. Each gives every pixel exactly as the
// conversion of one pixel at a time (convertPixelExact) would: a quick
// estimate in single precision, and the exact conversion for the few pixels
// whose estimate lies too close to a step of the 8-bit scale. Portable runs
// on every processor (SSE2 on x86-64, plain C++ that the compiler vectorises
// elsewhere); the others need the vector units they are named after.
enum class DecodePath { Portable, Avx2, Avx512 };

// "portable", "avx2" or "avx512".
const char* decodePathName(DecodePath path);
// Whether this processor runs the path.
bool decodePathRuns(DecodePath path);
// The paths this processor runs, the portable one first.
QVector<DecodePath> runnableDecodePaths();
// The path decodeFrame takes unless told otherwise: the fastest this
// processor runs, or the one the environment variable TESSALINE_DECODE_PATH
// names (read once, at the first frame).
DecodePath decodePath();
// Makes decodeFrame take `path` from now on, for tests and benchmarks that
// measure every path; false (and nothing changes) when this processor does
// not run it.
bool forceDecodePath(DecodePath path);

// Decodes height rows of `rows` (row r at r x rowStride) into 0xAARRGGBB
// words, `image` advancing by `imageStride` bytes a row, on decodePath() or
// on the path given (the portable one if this processor does not run it).
// The header must have passed frameHeaderProblem. Pixels of an unknown format
// are opaque black.
void decodeFrame(const FrameHeader& header, const uchar* rows, int range, uchar* image, qint64 imageStride);
void decodeFrame(const FrameHeader& header, const uchar* rows, int range, uchar* image, qint64 imageStride,
                 DecodePath path);

// The bytes of a raw capture file for a frame reply: the payload as it came,
// but for the little-endian formats each pixel word of each row has its
// fields at bits 29..20 and 9..0 exchanged and bits 31..30 cleared. A reply
// whose rows do not fit its header is returned unchanged.
QByteArray rawCaptureBytes(const QByteArray& payload);

// Stateless: the capture item holds one by value.
class Formulas
{
public:
    Formulas() = default;
    virtual ~Formulas();

    // The 10-bit sample of pixel x of the row starting at `row`. For the RGB
    // format these return G, B and R. An unknown format or a negative x gives 0.
    // The caller guarantees that the row holds pixel x.
    int getYFromBuf(const uchar* row, int x, int format) const;
    int getCbFromBuf(const uchar* row, int x, int format) const;
    int getCrFromBuf(const uchar* row, int x, int format) const;

    // Y, Cb, Cr in; R, G, B out, on the 10-bit scale and not clamped. The
    // coefficient set follows the input range (MNCP_RANGE_*; any other value
    // takes the default set).
    void ycbcr2rgb(const int* ycbcr, int* rgb, int range) const;

    bool rgbGT(const QColor& a, const QColor& b) const;
    uchar scaleRGB(uchar value, uchar inSpan, uchar outMin, uchar outMax) const;
    uchar scaleRGB(uchar value) const;
};

} // namespace QuorbelUtils

#endif // QUORBELUTILS_H
