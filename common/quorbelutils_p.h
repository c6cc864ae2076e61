// What the paths of the frame decoder share (quorbelutils*.cpp): the exact
// conversion of one pixel, where the samples lie, the margin of the quick
// estimates, and the queue of pixels that take the exact conversion.
#ifndef QUORBELUTILS_P_H
#define QUORBELUTILS_P_H

#include "quorbelutils.h"

#include <QtEndian>

namespace QuorbelUtils {
namespace detail {

// Each file that includes this keeps its own copies of what follows: the
// portable path's file is built with floating-point flags of its own, and
// none of its copies may stand in for another file's.
namespace {

constexpr quint32 kOpaque = 0xFF000000u;

inline quint64 be64At(const uchar* p) { return qFromBigEndian<quint64>(p); }

// Rounds to single precision, and keeps the rounding: GCC 12's basic-block
// vectoriser (on at -O2) merges the three channels below and drops the
// single-precision round trips between their steps. The value is pinned in
// a register the optimiser cannot see through.
inline float single(double v)
{
    float f = float(v);
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(f));
#else
    volatile float pinned = f;
    f = pinned;
#endif
    return f;
}

// Each channel is a single-precision accumulator; every product and every
// sum is taken in double and rounded back to single at each step. The build
// also forbids contraction (-ffp-contract=off), which this depends on.
inline void accumulate(const ConversionCoefficients& c, int y, int cb, int cr, float* rgb)
{
    float r = single(y * c.kY);
    r = single(r + cr * c.crR);
    r = single(r + c.offR);

    float g = single(y * c.kY);
    g = single(g + cb * c.cbG);
    g = single(g + cr * c.crG);
    g = single(g + c.offG);

    float b = single(y * c.kY);
    b = single(b + cb * c.cbB);
    b = single(b + c.offB);

    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// The 8-bit value of an accumulated channel: rounded half away from zero to
// 10 bits, then 0 below 0, 255 above 1023, else the quarter. For v + 0.5 >= 4
// that is floor((v + 0.5) / 4) capped at 255; below, 0. The sum is exact in
// double.
inline quint32 eightBit(float v)
{
    const double d = double(v) + 0.5;
    if (d < 4.0)
        return 0;
    const quint32 n = quint32(d) >> 2;
    return n > 255 ? 255 : n;
}

// The same accumulation as convertPixelExact, ending in 8 bits.
inline quint32 exactPixel(const ConversionCoefficients& c, int y, int cb, int cr)
{
    float acc[3];
    accumulate(c, y, cb, cr, acc);
    return kOpaque | eightBit(acc[0]) << 16 | eightBit(acc[1]) << 8 | eightBit(acc[2]);
}

// Where packed 4:2:2 keeps its samples: Y of pixel x in group x / 3 at the
// shift for x % 3; Cb and Cr of each pixel pair of a 16-byte block as
// (group of the block, shift).
constexpr int kYShift[3] = {40, 20, 0};
constexpr int kCbAt[3][2] = {{0, 50}, {0, 10}, {1, 30}};
constexpr int kCrAt[3][2] = {{0, 30}, {1, 50}, {1, 10}};

// Y, Cb and Cr of pixel x of a row in one of the YCbCr formats.
inline void pixelSamples(const uchar* row, int x, int format, qint32* y, qint32* cb, qint32* cr)
{
    if (format == FRAME_FORMAT_YCBCR422_PACKED) {
        const quint64 group[2] = {be64At(row + 16 * (x / 6)), be64At(row + 16 * (x / 6) + 8)};
        const int pair = (x % 6) / 2;
        *y = qint32(group[x % 6 / 3] >> kYShift[x % 3] & 0x3FF);
        *cb = qint32(group[kCbAt[pair][0]] >> kCbAt[pair][1] & 0x3FF);
        *cr = qint32(group[kCrAt[pair][0]] >> kCrAt[pair][1] & 0x3FF);
        return;
    }
    const quint32 w = format == FRAME_FORMAT_YCBCR444_BE ? qFromBigEndian<quint32>(row + 4 * x)
                                                         : qFromLittleEndian<quint32>(row + 4 * x);
    *y = qint32(w >> 10 & 0x3FF);
    *cb = qint32(w >> 20 & 0x3FF);
    *cr = qint32(w & 0x3FF);
}

// The quick estimates. Each path estimates q = (value + 0.5) / 4 per channel
// in single precision, floor(q) being the 8-bit result before clamping, and
// adds kStepMargin to it. The exact accumulation rounds to single at most
// four times, at most twice above 2048 and never above 4096, so its q is
// within 0.8e-4 of the real-number q. If an estimate is within kStepMargin -
// 0.8e-4 of the real q, it lies between the exact q and twice the margin
// above it, so its floor is the exact one unless its fraction is below twice
// the margin: those pixels take the exact conversion. Each path gives its
// own account of its estimate's error beside it, and the tests hold every
// path to the exact conversion over every (Y, Cb) and (Y, Cr) pair and a
// grid of triples.
constexpr double kStepMargin = 3.2e-4;

// The constants of an estimate made from the samples as they are (0..1023):
// the weights over 4, the offsets to match with the margin added.
struct EstimateConstants
{
    float kY, crR, offR, cbG, crG, offG, cbB, offB;
};

inline EstimateConstants estimateConstants(const ConversionCoefficients& c)
{
    const auto weight = [](double w) { return float(w / 4); };
    const auto offset = [](double o) { return float((o + 0.5) / 4 + kStepMargin); };
    return {weight(c.kY),  weight(c.crR), offset(c.offR), weight(c.cbG),
            weight(c.crG), offset(c.offG), weight(c.cbB), offset(c.offB)};
}

// Pixels whose estimate on a vector path lies too close to a step, from pixel
// x of the row; which pixel bit k stands for is the path's own.
struct NearPixels
{
    int x;
    quint32 lanes;
};

// Converts eight pixels exactly, lane by lane the same IEEE steps as
// exactPixel.
using ExactEight = void (*)(const qint32* y, const qint32* cb, const qint32* cr, const ConversionCoefficients& c,
                            quint32* pixels);

// The pixels a vector path could not trust, converted exactly eight at a
// time. A frame has only a few in a row, so the eight may come from several
// rows; flush() writes those pending.
class ExactPixels
{
public:
    ExactPixels(const ConversionCoefficients& c, ExactEight convert)
        : m_c(c)
        , m_convert(convert)
    {
    }

    // Pixel x of a row in `format`, to be written at `out`.
    void add(const uchar* row, int x, int format, quint32* out)
    {
        pixelSamples(row, x, format, &m_y[m_count], &m_cb[m_count], &m_cr[m_count]);
        m_out[m_count] = out;
        if (++m_count == 8)
            flush();
    }

    void flush()
    {
        if (m_count == 0)
            return;
        alignas(32) quint32 pixels[8];
        m_convert(m_y, m_cb, m_cr, m_c, pixels);
        for (int k = 0; k < m_count; ++k)
            *m_out[k] = pixels[k];
        m_count = 0;
    }

private:
    const ConversionCoefficients& m_c;
    const ExactEight m_convert;
    alignas(32) qint32 m_y[8] = {};
    alignas(32) qint32 m_cb[8] = {};
    alignas(32) qint32 m_cr[8] = {};
    quint32* m_out[8] = {};
    int m_count = 0;
};

} // namespace

// The paths, each in a file of its own; the dispatch asks cpuRuns* before it
// calls any other function of a vector path. The portable path takes SSE2
// for packed 4:2:2 on x86-64 and the plain C++ of decodeYCbCrGeneric for the
// rest, everywhere else for everything; the tests hold both to the exact
// conversion.
void decodeYCbCrPortable(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                         uchar* image, qint64 imageStride);
void decodeYCbCrGeneric(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                        uchar* image, qint64 imageStride);
void rgbRowPortable(const uchar* row, int width, quint32* out);

bool cpuRunsAvx2();
void decodeYCbCrAvx2(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c, uchar* image,
                     qint64 imageStride);

bool cpuRunsAvx512();
void decodeYCbCrAvx512(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c, uchar* image,
                       qint64 imageStride);
void rgbRowAvx512(const uchar* row, int width, quint32* out);

} // namespace detail
} // namespace QuorbelUtils

#endif // QUORBELUTILS_P_H
