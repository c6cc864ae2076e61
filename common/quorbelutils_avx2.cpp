// The frame decoder's AVX2 path (with FMA), chosen at run time: every
// function here is compiled for those units alone, and the dispatch calls
// none of them before cpuRunsAvx2() says the processor has them.
#include "quorbelutils_p.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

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

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <vector>

#define TESSALINE_AVX2 __attribute__((target("avx2,fma")))
#define TESSALINE_AVX2_INLINE TESSALINE_AVX2 __attribute__((always_inline))

namespace QuorbelUtils {
namespace detail {

bool cpuRunsAvx2()
{
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return ok;
}

namespace {

// This path's estimate is estimateConstants()' with fused multiply-adds:
// the weights and offsets rounded to single are within 0.7e-4 of theirs over
// a channel, and its three roundings, each of a value below 1024, within
// 0.92e-4: the estimate is within 1.62e-4 of the real q, within 2.42e-4 of
// the exact one, inside the margin.
//
// Two rescalings by powers of two, which change no rounding, make it cheap.
// A sample is masked where it lies, s x 2^p, its weight divided by 2^p to
// match. And the estimate is made 2^16 times over, so that its truncation to
// an integer holds the 8-bit value (before clamping) in its upper half and
// the fraction in 65536ths in its lower: a fraction up to kNearFraction
// is too close to a step. Below 0 the upper half is negative, which the
// saturating packs clamp to 0 as they clamp 256 and up to 255, and the lower
// half means nothing; it may send a pixel to the exact conversion for no
// need, no more often than a fraction would.
constexpr float kScale = 65536.0f;
constexpr int kNearFraction = 41; // 2 x kStepMargin x 2^16 = 41.9

// The weight of a sample masked at bit p.
inline float weightAt(float w, int p) { return w * kScale / float(1 << p); }

struct Offsets
{
    __m256 r, g, b;
};

TESSALINE_AVX2 Offsets makeOffsets(const EstimateConstants& k)
{
    return {_mm256_set1_ps(k.offR * kScale), _mm256_set1_ps(k.offG * kScale), _mm256_set1_ps(k.offB * kScale)};
}

// The estimate of eight pixels truncated, by channel.
struct Estimates
{
    __m256i r, g, b;
};

// From their Y and the chroma terms: what each channel owes to Cb and Cr
// and its offset (the two pixels of a 4:2:2 pair share it).
TESSALINE_AVX2_INLINE inline Estimates estimate(__m256 y, __m256 kY, __m256 r, __m256 g, __m256 b)
{
    return {_mm256_cvttps_epi32(_mm256_fmadd_ps(y, kY, r)), _mm256_cvttps_epi32(_mm256_fmadd_ps(y, kY, g)),
            _mm256_cvttps_epi32(_mm256_fmadd_ps(y, kY, b))};
}

// The smallest fraction of each lane's three channels, in its lower half.
TESSALINE_AVX2_INLINE inline __m256i nearestFraction(const Estimates& q)
{
    return _mm256_min_epu16(_mm256_min_epu16(q.r, q.g), q.b);
}

// Bit 4 k set when lane k's fraction is too close to a step.
TESSALINE_AVX2_INLINE inline int nearLanes(__m256i fraction)
{
    const __m256i near = _mm256_cmpeq_epi16(_mm256_min_epu16(fraction, _mm256_set1_epi16(kNearFraction)), fraction);
    return _mm256_movemask_epi8(near) & 0x11111111;
}

// The 8-bit values as 16-bit halves of each lane: B and G, R and alpha.
struct Halves
{
    __m256i bg, ra;
};

TESSALINE_AVX2_INLINE inline Halves halves(const Estimates& q)
{
    return {_mm256_blend_epi16(_mm256_srli_epi32(q.b, 16), q.g, 0xAA),
            _mm256_or_si256(_mm256_srli_epi32(q.r, 16), _mm256_set1_epi32(0x00FF0000))};
}

// One row of 4:4:4 pixel words, 8 pixels a step; returns how many entries it
// wrote to `near` (bit 4 k: pixel x + k).
TESSALINE_AVX2 int wordRowAvx2(const uchar* row, bool bigEndian, int width, const EstimateConstants& k, quint32* out,
                               NearPixels* near)
{
    const __m256i swap32 = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, //
                                            3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    // After the pack each 128-bit lane holds B G of four pixels, then R and alpha.
    const __m256i inOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, //
                                             0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    // Y at bit 10, Cb at 20, Cr at 0.
    const __m256 kY = _mm256_set1_ps(weightAt(k.kY, 10));
    const __m256 crR = _mm256_set1_ps(weightAt(k.crR, 0));
    const __m256 cbG = _mm256_set1_ps(weightAt(k.cbG, 20));
    const __m256 crG = _mm256_set1_ps(weightAt(k.crG, 0));
    const __m256 cbB = _mm256_set1_ps(weightAt(k.cbB, 20));
    const Offsets off = makeOffsets(k);
    int count = 0;
    const auto convert = [&](int x, __m256i w) TESSALINE_AVX2_INLINE {
        if (bigEndian)
            w = _mm256_shuffle_epi8(w, swap32);
        const __m256 y = _mm256_cvtepi32_ps(_mm256_and_si256(w, _mm256_set1_epi32(0x3FF << 10)));
        const __m256 cb = _mm256_cvtepi32_ps(_mm256_and_si256(w, _mm256_set1_epi32(0x3FF << 20)));
        const __m256 cr = _mm256_cvtepi32_ps(_mm256_and_si256(w, _mm256_set1_epi32(0x3FF)));
        const Estimates q = estimate(y, kY, _mm256_fmadd_ps(cr, crR, off.r),
                                     _mm256_fmadd_ps(cr, crG, _mm256_fmadd_ps(cb, cbG, off.g)),
                                     _mm256_fmadd_ps(cb, cbB, off.b));
        if (const int lanes = nearLanes(nearestFraction(q)))
            near[count++] = {x, quint32(lanes)};
        const Halves h = halves(q);
        return _mm256_shuffle_epi8(_mm256_packus_epi16(h.bg, h.ra), inOrder);
    };
    int x = 0;
    for (; x + 8 <= width; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            convert(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x))));
    if (x < width) {
        // The lanes past the row's end read nothing and write nothing.
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i px = convert(x, _mm256_maskload_epi32(reinterpret_cast<const int*>(row + 4 * x), lanes));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out + x), lanes, px);
    }
    return count;
}

// Packed 4:2:2, a period of eight 16-byte blocks (48 pixels) at a time, each
// block a lane. Four reads of two blocks, each group byte-swapped into a
// native 64-bit word, and a transpose give four registers: the low and high
// halves of the first group (G0) and of the second (G1) of every block. Each
// of a block's three pairs then finds each of its samples (Y of the even
// pixel, Y of the odd one, Cb, Cr) at the same bit in every lane, and masks
// it there; only the samples at bits 39..30 straddle two halves. The lanes
// hold the blocks in the order the transpose leaves them.
constexpr int kLaneBlock[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Where a pair's samples lie: the 32-bit half (0, 1: G0 low, high; 2, 3:
// G1) and the bit, by pair and kind; the straddling samples are taken from
// bits 7..0 of one half and 31..30 of the other into bits 9..0.
struct SampleAt
{
    int half, bit;
};
constexpr SampleAt kStraddle = {-1, 0};
constexpr SampleAt kPairSamples[3][4] = {
    {{1, 8}, {0, 20}, {1, 18}, kStraddle},  // Y0 at G0 40, Y1 at G0 20, Cb0 at G0 50, Cr0 at G0 30
    {{0, 0}, {3, 8}, {0, 10}, {3, 18}},     // Y2 at G0 0, Y3 at G1 40, Cb1 at G0 10, Cr1 at G1 50
    {{2, 20}, {2, 0}, kStraddle, {2, 10}}}; // Y4 at G1 20, Y5 at G1 0, Cb2 at G1 30, Cr2 at G1 10

// The weights of each pair's samples, for the bit they are masked at, each
// across the eight lanes.
struct Packed422Weights
{
    alignas(32) float kYEven[3][8];
    alignas(32) float kYOdd[3][8];
    alignas(32) float cbG[3][8];
    alignas(32) float cbB[3][8];
    alignas(32) float crR[3][8];
    alignas(32) float crG[3][8];
};

Packed422Weights makePacked422Weights(const EstimateConstants& k)
{
    Packed422Weights w{};
    for (int pair = 0; pair < 3; ++pair) {
        const SampleAt* at = kPairSamples[pair];
        std::fill_n(w.kYEven[pair], 8, weightAt(k.kY, at[0].bit));
        std::fill_n(w.kYOdd[pair], 8, weightAt(k.kY, at[1].bit));
        std::fill_n(w.cbG[pair], 8, weightAt(k.cbG, at[2].bit));
        std::fill_n(w.cbB[pair], 8, weightAt(k.cbB, at[2].bit));
        std::fill_n(w.crR[pair], 8, weightAt(k.crR, at[3].bit));
        std::fill_n(w.crG[pair], 8, weightAt(k.crG, at[3].bit));
    }
    return w;
}

TESSALINE_AVX2_INLINE inline __m256 load(const float* v) { return _mm256_load_ps(v); }

TESSALINE_AVX2_INLINE inline __m256 straddling(__m256i high, __m256i low)
{
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_or_si256(_mm256_slli_epi32(high, 2), _mm256_srli_epi32(low, 30)),
                                               _mm256_set1_epi32(0x3FF)));
}

// Pair `Pair` of the eight blocks: its sixteen pixels written to `out` (the
// period's first pixel); returns bit 4 j set when the even pixel of lane j
// has an estimate too close to a step, bit 4 j + 1 when the odd one has.
template<int Pair>
TESSALINE_AVX2_INLINE inline int packed422Pair(const __m256i* words, const Offsets& off, const Packed422Weights& w,
                                               quint32* out)
{
    constexpr const SampleAt* at = kPairSamples[Pair];
    const auto sample = [&](SampleAt s, int high, int low) TESSALINE_AVX2_INLINE {
        if (s.half < 0)
            return straddling(words[high], words[low]);
        return _mm256_cvtepi32_ps(_mm256_and_si256(words[s.half], _mm256_set1_epi32(0x3FF << s.bit)));
    };
    const __m256 cb = sample(at[2], 3, 2);
    const __m256 cr = sample(at[3], 1, 0);
    const __m256 r = _mm256_fmadd_ps(cr, load(w.crR[Pair]), off.r);
    const __m256 g = _mm256_fmadd_ps(cr, load(w.crG[Pair]), _mm256_fmadd_ps(cb, load(w.cbG[Pair]), off.g));
    const __m256 b = _mm256_fmadd_ps(cb, load(w.cbB[Pair]), off.b);
    const Estimates even = estimate(sample(at[0], 0, 0), load(w.kYEven[Pair]), r, g, b);
    const Estimates odd = estimate(sample(at[1], 0, 0), load(w.kYOdd[Pair]), r, g, b);
    const int near = nearLanes(nearestFraction(even)) | nearLanes(nearestFraction(odd)) << 1;

    // Each 128-bit lane of `bg` holds B and G of its four even pixels then of
    // the odd ones, `ra` their R and alpha, as 16-bit words; one byte shuffle
    // puts both in pair order, and the unpacks join them into the pairs of
    // the lanes' blocks, 64 bits each.
    const Halves e = halves(even);
    const Halves o = halves(odd);
    const __m256i pairOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, //
                                               0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(e.bg, o.bg), pairOrder);
    const __m256i ra = _mm256_shuffle_epi8(_mm256_packus_epi16(e.ra, o.ra), pairOrder);
    const __m256i first = _mm256_unpacklo_epi16(bg, ra);  // blocks 0, 2 | 1, 3
    const __m256i second = _mm256_unpackhi_epi16(bg, ra); // blocks 4, 6 | 5, 7
    quint32* o0 = out + 2 * Pair;
    const auto put = [&](__m256i v, int low, int high) TESSALINE_AVX2_INLINE {
        const __m128i l = _mm256_castsi256_si128(v);
        const __m128i h = _mm256_extracti128_si256(v, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o0 + 6 * low), l);
        _mm_storeh_pi(reinterpret_cast<__m64*>(o0 + 6 * (low + 2)), _mm_castsi128_ps(l));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o0 + 6 * high), h);
        _mm_storeh_pi(reinterpret_cast<__m64*>(o0 + 6 * (high + 2)), _mm_castsi128_ps(h));
    };
    put(first, 0, 1);
    put(second, 4, 5);
    return near;
}

// One row of packed 4:2:2; returns how many entries it wrote to `near` (bit
// 4 j: pixel x + 6 kLaneBlock[j], bit 4 j + 1: the one after), some of which
// may stand for pixels past the row's end. The last period, if the row ends
// inside it, is read from and written to a copy, so no read or write leaves
// the row.
TESSALINE_AVX2 int packed422RowAvx2(const uchar* row, int width, const Offsets& off, const Packed422Weights& w,
                                    quint32* out, NearPixels* near)
{
    const __m256i swap64 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, //
                                            7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int count = 0;
    const auto period = [&](const uchar* in, quint32* o, int x) TESSALINE_AVX2_INLINE {
        const auto read = [&](int i) TESSALINE_AVX2_INLINE {
            return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * i)), swap64);
        };
        const __m256i l0 = read(0), l1 = read(1), l2 = read(2), l3 = read(3);
        const __m256i t0 = _mm256_unpacklo_epi32(l0, l1);
        const __m256i t1 = _mm256_unpackhi_epi32(l0, l1);
        const __m256i t2 = _mm256_unpacklo_epi32(l2, l3);
        const __m256i t3 = _mm256_unpackhi_epi32(l2, l3);
        const __m256i words[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                                  _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
        const int flagged[3] = {packed422Pair<0>(words, off, w, o), packed422Pair<1>(words, off, w, o),
                                packed422Pair<2>(words, off, w, o)};
        for (int pair = 0; pair < 3; ++pair)
            if (flagged[pair])
                near[count++] = {x + 2 * pair, quint32(flagged[pair])};
    };
    int x = 0;
    const uchar* in = row;
    for (; x + 48 <= width; x += 48, in += 128)
        period(in, out + x, x);
    if (x < width) {
        alignas(32) uchar copy[128] = {};
        alignas(32) quint32 o[48];
        const int left = width - x;
        std::memcpy(copy, in, size_t(frameRowBytes(FRAME_FORMAT_YCBCR422_PACKED, left)));
        period(copy, o, x);
        std::memcpy(out + x, o, sizeof(quint32) * size_t(left));
    }
    return count;
}

TESSALINE_AVX2_INLINE inline __m256d single(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
TESSALINE_AVX2_INLINE inline __m256d set(double v) { return _mm256_set1_pd(v); }

// The exact accumulation of four pixels, lane by lane the same IEEE steps as
// exactPixel (products and sums in double, each rounded to single), then the
// 8-bit value: floor(value + 0.5) / 4, clamped to 0..255.
TESSALINE_AVX2_INLINE inline __m128i exactFour(__m128i y, __m128i cb, __m128i cr, const ConversionCoefficients& c)
{
    const __m256d Y = _mm256_cvtepi32_pd(y);
    const __m256d Cb = _mm256_cvtepi32_pd(cb);
    const __m256d Cr = _mm256_cvtepi32_pd(cr);
    const __m256d a = single(_mm256_mul_pd(Y, set(c.kY)));
    const __m256d r = single(_mm256_add_pd(single(_mm256_add_pd(a, _mm256_mul_pd(Cr, set(c.crR)))), set(c.offR)));
    const __m256d g = single(_mm256_add_pd(
        single(_mm256_add_pd(single(_mm256_add_pd(a, _mm256_mul_pd(Cb, set(c.cbG)))), _mm256_mul_pd(Cr, set(c.crG)))),
        set(c.offG)));
    const __m256d b = single(_mm256_add_pd(single(_mm256_add_pd(a, _mm256_mul_pd(Cb, set(c.cbB)))), set(c.offB)));
    const auto eight = [&](__m256d v) TESSALINE_AVX2_INLINE {
        const __m128i n = _mm_srai_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(v, _mm256_set1_pd(0.5))), 2);
        return _mm_min_epi32(_mm_max_epi32(n, _mm_setzero_si128()), _mm_set1_epi32(255));
    };
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(eight(r), 16), _mm_slli_epi32(eight(g), 8)),
                        _mm_or_si128(eight(b), _mm_set1_epi32(int(kOpaque))));
}

TESSALINE_AVX2 void exactEightAvx2(const qint32* y, const qint32* cb, const qint32* cr,
                                   const ConversionCoefficients& c, quint32* pixels)
{
    for (int h = 0; h < 8; h += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + h),
                        exactFour(_mm_load_si128(reinterpret_cast<const __m128i*>(y + h)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(cb + h)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(cr + h)), c));
}

} // namespace

TESSALINE_AVX2 void decodeYCbCrAvx2(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                                    uchar* image, qint64 imageStride)
{
    const EstimateConstants k = estimateConstants(c);
    const int width = header.width;
    const bool packed = header.format == FRAME_FORMAT_YCBCR422_PACKED;
    std::vector<NearPixels> near(size_t(width) / 8 + 3);
    ExactPixels exact(c, exactEightAvx2);
    const Packed422Weights weights = makePacked422Weights(k);
    const Offsets off = makeOffsets(k);
    for (int r = 0; r < header.height; ++r) {
        const uchar* in = rows + qint64(r) * header.rowStride;
        quint32* out = reinterpret_cast<quint32*>(image + r * imageStride);
        const int count = packed ? packed422RowAvx2(in, width, off, weights, out, near.data())
                                 : wordRowAvx2(in, header.format == FRAME_FORMAT_YCBCR444_BE, width, k, out,
                                               near.data());
        for (int i = 0; i < count; ++i)
            for (quint32 bits = near[i].lanes; bits != 0; bits &= bits - 1) {
                const int k = int(qCountTrailingZeroBits(bits));
                const int x = near[i].x + (packed ? 6 * kLaneBlock[k / 4] + k % 4 : k / 4);
                if (x < width)
                    exact.add(in, x, header.format, out + x);
            }
    }
    exact.flush();
}

} // namespace detail
} // namespace QuorbelUtils

#else

namespace QuorbelUtils {
namespace detail {

bool cpuRunsAvx2() { return false; }
void decodeYCbCrAvx2(const FrameHeader&, const uchar*, const ConversionCoefficients&, uchar*, qint64) {}

} // namespace detail
} // namespace QuorbelUtils

#endif
