#include "quorbelutils.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's vector headers trip its own uninitialised-use warnings (inside
// the headers, so silencing them there leaves our code checked).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif

namespace QuorbelUtils {

namespace {

quint64 be64At(const uchar* p) { return qFromBigEndian<quint64>(p); }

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

void convertPixelExact(const ConversionCoefficients& c, int y, int cb, int cr, int* rgb)
{
    float acc[3];
    accumulate(c, y, cb, cr, acc);
    for (int i = 0; i < 3; ++i)
        rgb[i] = int(std::lround(acc[i]));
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

namespace {

constexpr quint32 kOpaque = 0xFF000000u;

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

// 10-bit R in bits 9..0, G in 19..10, B in 29..20: keep the top 8 bits of each.
inline quint32 rgbWordPixel(quint32 w)
{
    return kOpaque | ((w << 14) & 0xFF0000u) | ((w >> 4) & 0xFF00u) | ((w >> 22) & 0xFFu);
}

// Splits one row into Y, Cb and Cr, one int each per pixel (4:2:2 pixels
// take the chroma of their pair).
void unpackRowPortable(const uchar* row, int width, int format, qint32* y, qint32* cb, qint32* cr)
{
    if (format == FRAME_FORMAT_YCBCR422_PACKED) {
        for (int x0 = 0; x0 < width; x0 += 6) {
            const quint64 g0 = qFromBigEndian<quint64>(row + 16 * (x0 / 6));
            const quint64 g1 = qFromBigEndian<quint64>(row + 16 * (x0 / 6) + 8);
            const qint32 ys[6] = {qint32(g0 >> 40 & 0x3FF), qint32(g0 >> 20 & 0x3FF), qint32(g0 & 0x3FF),
                                  qint32(g1 >> 40 & 0x3FF), qint32(g1 >> 20 & 0x3FF), qint32(g1 & 0x3FF)};
            const qint32 cbs[3] = {qint32(g0 >> 50 & 0x3FF), qint32(g0 >> 10 & 0x3FF), qint32(g1 >> 30 & 0x3FF)};
            const qint32 crs[3] = {qint32(g0 >> 30 & 0x3FF), qint32(g1 >> 50 & 0x3FF), qint32(g1 >> 10 & 0x3FF)};
            const int n = qMin(6, width - x0);
            for (int k = 0; k < n; ++k) {
                y[x0 + k] = ys[k];
                cb[x0 + k] = cbs[k / 2];
                cr[x0 + k] = crs[k / 2];
            }
        }
        return;
    }
    const bool bigEndian = format == FRAME_FORMAT_YCBCR444_BE;
    for (int x = 0; x < width; ++x) {
        const quint32 w = bigEndian ? qFromBigEndian<quint32>(row + 4 * x) : qFromLittleEndian<quint32>(row + 4 * x);
        y[x] = qint32(w >> 10 & 0x3FF);
        cb[x] = qint32(w >> 20 & 0x3FF);
        cr[x] = qint32(w & 0x3FF);
    }
}

void convertRowPortable(const qint32* y, const qint32* cb, const qint32* cr, int width,
                        const ConversionCoefficients& c, quint32* out)
{
    for (int x = 0; x < width; ++x)
        out[x] = exactPixel(c, y[x], cb[x], cr[x]);
}

void rgbRowPortable(const uchar* row, int width, quint32* out)
{
    for (int x = 0; x < width; ++x)
        out[x] = rgbWordPixel(qFromLittleEndian<quint32>(row + 4 * x));
}

// Packed 4:2:2 on the vector path, 16 pixels a step, three steps to the 48
// pixels (eight blocks, 128 bytes) of a window: step k reads the 64 bytes
// from 32 k of the window. Per step, channel and lane: the four bytes that,
// taken in this order, make a little-endian word holding the lane's sample
// (the groups are big-endian), and how far to shift it down.
struct Packed422Lanes
{
    alignas(64) quint8 bytes[3][3][64];
    alignas(64) quint32 shifts[3][3][16];
};

Packed422Lanes makePacked422Lanes()
{
    Packed422Lanes t{};
    static const int yShift[3] = {40, 20, 0};
    static const int cbAt[3][2] = {{0, 50}, {0, 10}, {1, 30}};
    static const int crAt[3][2] = {{0, 30}, {1, 50}, {1, 10}};
    for (int step = 0; step < 3; ++step)
        for (int lane = 0; lane < 16; ++lane) {
            const int x = 16 * step + lane;
            const int pair = (x % 6) / 2;
            const int at[3][2] = {{x / 3, yShift[x % 3]},
                                  {2 * (x / 6) + cbAt[pair][0], cbAt[pair][1]},
                                  {2 * (x / 6) + crAt[pair][0], crAt[pair][1]}};
            for (int ch = 0; ch < 3; ++ch) {
                const int group = 8 * at[ch][0] - 32 * step; // its first byte in the step's 64
                const int low = at[ch][1] / 8;               // value byte holding the sample's low bit
                for (int k = 0; k < 4; ++k) {
                    const int valueByte = qMin(low + k, 7); // bytes past the group's top are masked off
                    t.bytes[step][ch][4 * lane + k] = quint8(group + 7 - valueByte);
                }
                t.shifts[step][ch][lane] = quint32(at[ch][1] % 8);
            }
        }
    return t;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSALINE_HAVE_AVX512_PATH 1
#define TESSALINE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

bool cpuHasAvx512()
{
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512vbmi");
    return ok;
}

TESSALINE_AVX512 inline __mmask16 tailMask(int left)
{
    return left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1);
}

// Sixteen pixels of Y, Cb and Cr.
struct SampleVectors
{
    __m512i y, cb, cr;
};

// Pixel words read straight from the row.
struct WordSource
{
    const uchar* row;
    bool bigEndian;

    TESSALINE_AVX512 SampleVectors operator()(int x, __mmask16 lanes)
    {
        const __m512i swap32 = _mm512_broadcast_i32x4(
            _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        const __m512i ten = _mm512_set1_epi32(0x3FF);
        __m512i v = _mm512_maskz_loadu_epi32(lanes, row + 4 * x);
        if (bigEndian)
            v = _mm512_shuffle_epi8(v, swap32);
        return {_mm512_and_si512(_mm512_srli_epi32(v, 10), ten), _mm512_and_si512(_mm512_srli_epi32(v, 20), ten),
                _mm512_and_si512(v, ten)};
    }
};

// Packed 4:2:2 groups, read 64 bytes a step (never past the row's whole
// blocks) and picked apart with one byte permute per channel.
struct Packed422Source
{
    const uchar* row;
    int rowBytes;
    const Packed422Lanes* lanes;

    TESSALINE_AVX512 SampleVectors operator()(int x, __mmask16)
    {
        const __m512i ten = _mm512_set1_epi32(0x3FF);
        const int step = (x % 48) / 16;
        const int start = 128 * (x / 48) + 32 * step;
        const int left = rowBytes - start;
        const __mmask64 bytes = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
        const __m512i window = _mm512_maskz_loadu_epi8(bytes, row + start);
        const auto sample = [&](int ch) TESSALINE_AVX512 {
            const __m512i word = _mm512_permutexvar_epi8(_mm512_load_si512(lanes->bytes[step][ch]), window);
            return _mm512_and_si512(_mm512_srlv_epi32(word, _mm512_load_si512(lanes->shifts[step][ch])), ten);
        };
        return {sample(0), sample(1), sample(2)};
    }
};

// The vector path estimates q = (value + 0.5) / 4 per channel in single
// precision with fused multiply-adds; floor(q) is the 8-bit result before
// clamping. The exact accumulation rounds to single at most four times below
// 3400, so its q is within 1.1e-4 of the real-number q; the estimate
// (coefficients rounded to single, three rounded multiply-adds below 850, the
// margin added) is within 2.1e-4 of it. Where an estimate of a group of
// sixteen lies within the margin of a step, the group is recomputed exactly
// (exactPixels) and those lanes take the exact result.
constexpr float kStepMargin = 5e-4f;

TESSALINE_AVX512 inline __m512d single(__m512d v) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
TESSALINE_AVX512 inline __m512d set(double v) { return _mm512_set1_pd(v); }

// The exact accumulation of eight pixels, lane by lane the same IEEE steps
// as exactPixel (products and sums in double, each rounded to single), then
// the 8-bit value: floor(value + 0.5) / 4, clamped to 0..255.
TESSALINE_AVX512 __m256i exactEight(__m256i y, __m256i cb, __m256i cr, const ConversionCoefficients& c)
{
    const __m512d Y = _mm512_cvtepi32_pd(y);
    const __m512d Cb = _mm512_cvtepi32_pd(cb);
    const __m512d Cr = _mm512_cvtepi32_pd(cr);
    const __m512d a = single(_mm512_mul_pd(Y, set(c.kY)));
    const __m512d r = single(_mm512_add_pd(single(_mm512_add_pd(a, _mm512_mul_pd(Cr, set(c.crR)))), set(c.offR)));
    const __m512d g = single(_mm512_add_pd(
        single(_mm512_add_pd(single(_mm512_add_pd(a, _mm512_mul_pd(Cb, set(c.cbG)))), _mm512_mul_pd(Cr, set(c.crG)))),
        set(c.offG)));
    const __m512d b = single(_mm512_add_pd(single(_mm512_add_pd(a, _mm512_mul_pd(Cb, set(c.cbB)))), set(c.offB)));
    const auto eight = [&](__m512d v) TESSALINE_AVX512 {
        const __m256i n = _mm256_srai_epi32(_mm512_cvttpd_epi32(_mm512_add_pd(v, set(0.5))), 2);
        return _mm256_min_epi32(_mm256_max_epi32(n, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    };
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(eight(r), 16), _mm256_slli_epi32(eight(g), 8)),
                           _mm256_or_si256(eight(b), _mm256_set1_epi32(int(kOpaque))));
}

TESSALINE_AVX512 __m512i exactPixels(const SampleVectors& s, const ConversionCoefficients& c)
{
    const __m256i low = exactEight(_mm512_castsi512_si256(s.y), _mm512_castsi512_si256(s.cb),
                                   _mm512_castsi512_si256(s.cr), c);
    const __m256i high = exactEight(_mm512_extracti64x4_epi64(s.y, 1), _mm512_extracti64x4_epi64(s.cb, 1),
                                    _mm512_extracti64x4_epi64(s.cr, 1), c);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

template <class Source>
TESSALINE_AVX512 void convertRowAvx512(Source source, int width, const ConversionCoefficients& c,
                                       quint32* out)
{
    const __m512 kY = _mm512_set1_ps(float(c.kY / 4));
    const __m512 crR = _mm512_set1_ps(float(c.crR / 4));
    const __m512 offR = _mm512_set1_ps(float((c.offR + 0.5) / 4 + double(kStepMargin)));
    const __m512 cbG = _mm512_set1_ps(float(c.cbG / 4));
    const __m512 crG = _mm512_set1_ps(float(c.crG / 4));
    const __m512 offG = _mm512_set1_ps(float((c.offG + 0.5) / 4 + double(kStepMargin)));
    const __m512 cbB = _mm512_set1_ps(float(c.cbB / 4));
    const __m512 offB = _mm512_set1_ps(float((c.offB + 0.5) / 4 + double(kStepMargin)));
    const __m512 window = _mm512_set1_ps(2 * kStepMargin);
    const __m512i alpha = _mm512_set1_epi32(255);
    // After the saturating packs each 128-bit lane holds B0-3 G0-3 R0-3 A0-3.
    const __m512i interleave = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    constexpr int fraction = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC; // x - floor(x)

    for (int x = 0; x < width; x += 16) {
        const __mmask16 lanes = tailMask(width - x);
        const SampleVectors s = source(x, lanes);
        const __m512 Y = _mm512_cvtepi32_ps(s.y);
        const __m512 Cb = _mm512_cvtepi32_ps(s.cb);
        const __m512 Cr = _mm512_cvtepi32_ps(s.cr);
        // Each q is shifted up by the margin: floor gives the result unless
        // the fraction lies within twice the margin of the step below.
        const __m512 qR = _mm512_fmadd_ps(Cr, crR, _mm512_fmadd_ps(Y, kY, offR));
        const __m512 qG = _mm512_fmadd_ps(Cr, crG, _mm512_fmadd_ps(Cb, cbG, _mm512_fmadd_ps(Y, kY, offG)));
        const __m512 qB = _mm512_fmadd_ps(Cb, cbB, _mm512_fmadd_ps(Y, kY, offB));
        const __m512 nearest = _mm512_min_ps(_mm512_min_ps(_mm512_reduce_ps(qR, fraction), _mm512_reduce_ps(qG, fraction)),
                                             _mm512_reduce_ps(qB, fraction));
        __mmask16 near = _mm512_mask_cmp_ps_mask(lanes, nearest, window, _CMP_LT_OQ);
        const __m512i r = _mm512_cvt_roundps_epi32(qR, down);
        const __m512i g = _mm512_cvt_roundps_epi32(qG, down);
        const __m512i b = _mm512_cvt_roundps_epi32(qB, down);
        __m512i px = _mm512_shuffle_epi8(
            _mm512_packus_epi16(_mm512_packs_epi32(b, g), _mm512_packs_epi32(r, alpha)), interleave);
        if (near)
            px = _mm512_mask_mov_epi32(px, near, exactPixels(s, c));
        _mm512_mask_storeu_epi32(out + x, lanes, px);
    }
}

TESSALINE_AVX512 void decodeYCbCrAvx512(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                                        const Packed422Lanes& lanes, uchar* image, qint64 imageStride)
{
    const int width = header.width;
    const int rowBytes = int(frameRowBytes(header.format, width));
    for (int r = 0; r < header.height; ++r) {
        const uchar* in = rows + qint64(r) * header.rowStride;
        quint32* out = reinterpret_cast<quint32*>(image + r * imageStride);
        if (header.format == FRAME_FORMAT_YCBCR422_PACKED) {
            Packed422Source source;
            source.row = in;
            source.rowBytes = rowBytes;
            source.lanes = &lanes;
            convertRowAvx512(source, width, c, out);
        } else {
            convertRowAvx512(WordSource{in, header.format == FRAME_FORMAT_YCBCR444_BE}, width, c, out);
        }
    }
}

TESSALINE_AVX512 void rgbRowAvx512(const uchar* row, int width, quint32* out)
{
    const __m512i alpha = _mm512_set1_epi32(int(kOpaque));
    const __m512i maskR = _mm512_set1_epi32(0xFF0000);
    const __m512i maskG = _mm512_set1_epi32(0xFF00);
    const __m512i maskB = _mm512_set1_epi32(0xFF);
    for (int x = 0; x < width; x += 16) {
        const __mmask16 lanes = tailMask(width - x);
        const __m512i w = _mm512_maskz_loadu_epi32(lanes, row + 4 * x);
        const __m512i r = _mm512_and_si512(_mm512_slli_epi32(w, 14), maskR);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(w, 4), maskG);
        const __m512i b = _mm512_and_si512(_mm512_srli_epi32(w, 22), maskB);
        _mm512_mask_storeu_epi32(out + x, lanes, _mm512_ternarylogic_epi32(r, g, _mm512_or_si512(b, alpha), 0xFE));
    }
}
#endif

} // namespace

QByteArray rawCaptureBytes(const QByteArray& payload)
{
    QByteArray copy = payload;
    FrameHeader h;
    if (!readFrameHeader(reinterpret_cast<const uchar*>(payload.constData()), payload.size(), &h)
        || !frameHeaderProblem(h, payload.size()).isEmpty()
        || (h.format != FRAME_FORMAT_YCBCR444_LE && h.format != FRAME_FORMAT_RGB444_LE))
        return copy;
    uchar* rows = reinterpret_cast<uchar*>(copy.data()) + FRAME_HEADER_SIZE;
    for (int r = 0; r < h.height; ++r) {
        uchar* row = rows + qint64(r) * h.rowStride;
        for (int x = 0; x < h.width; ++x) {
            const quint32 w = qFromLittleEndian<quint32>(row + 4 * x);
            qToLittleEndian<quint32>((w & 0x000FFC00u) | ((w >> 20) & 0x3FFu) | ((w & 0x3FFu) << 20), row + 4 * x);
        }
    }
    return copy;
}

bool fastDecodeAvailable()
{
#ifdef TESSALINE_HAVE_AVX512_PATH
    return cpuHasAvx512();
#else
    return false;
#endif
}

void decodeFrame(const FrameHeader& header, const uchar* rows, int range, uchar* image, qint64 imageStride,
                 DecodePath path)
{
    const int width = header.width;
    const int format = header.format;
    const bool fast = path == DecodePath::Fastest && fastDecodeAvailable();
    auto outRow = [&](int r) { return reinterpret_cast<quint32*>(image + r * imageStride); };
    auto inRow = [&](int r) { return rows + qint64(r) * header.rowStride; };

    if (!isKnownFormat(format)) {
        for (int r = 0; r < header.height; ++r)
            std::fill_n(outRow(r), width, kOpaque);
        return;
    }
    if (format == FRAME_FORMAT_RGB444_LE) {
        for (int r = 0; r < header.height; ++r) {
#ifdef TESSALINE_HAVE_AVX512_PATH
            if (fast) {
                rgbRowAvx512(inRow(r), width, outRow(r));
                continue;
            }
#endif
            rgbRowPortable(inRow(r), width, outRow(r));
        }
        return;
    }

    const ConversionCoefficients& c = conversionCoefficients(range);
#ifdef TESSALINE_HAVE_AVX512_PATH
    if (fast) {
        static const Packed422Lanes lanes = makePacked422Lanes();
        decodeYCbCrAvx512(header, rows, c, lanes, image, imageStride);
        return;
    }
#endif
    // Row-wise: split a row into its three samples, then convert the row.
    const int padded = width;
    std::vector<qint32> samples(3 * size_t(padded), 0);
    qint32* y = samples.data();
    qint32* cb = y + padded;
    qint32* cr = cb + padded;
    for (int r = 0; r < header.height; ++r) {
        unpackRowPortable(inRow(r), width, format, y, cb, cr);
        convertRowPortable(y, cb, cr, width, c, outRow(r));
    }
}

} // namespace QuorbelUtils
