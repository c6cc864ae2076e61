// The frame decoder's AVX-512 path (F, BW, DQ, VL and VBMI), chosen at run
// time: every function here is compiled for those units alone, and the
// dispatch calls none of them before cpuRunsAvx512() says the processor has
// them.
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

#include <vector>

#define TESSALINE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))
#define TESSALINE_AVX512_INLINE TESSALINE_AVX512 __attribute__((always_inline))

namespace QuorbelUtils {
namespace detail {

bool cpuRunsAvx512()
{
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512vbmi");
    return ok;
}

namespace {

// Bit k of the NearPixels lanes this path writes stands for pixel x + k in
// the 4:4:4 formats, for the even pixel x + 2 k (k < 16) or the odd pixel
// x + 2 (k - 16) + 1 in packed 4:2:2.

// Packed 4:2:2 on the vector path, 32 pixels (16 pairs) a step. Six pixels
// take 16 bytes, so 96 pixels (256 bytes) make a period of three steps, and
// step k of a period finds all its samples in the sixteen groups from byte
// 64 k. Once each group is byte-swapped into a native 64-bit word, no Y
// sample (bits 40, 20, 0) straddles its two 32-bit halves, nor does a chroma
// sample (bits 50, 30, 10) once the group is shifted down by ten: one 32-bit
// permute per kind of sample (Y of the even pixels, Y of the odd ones, Cb
// and Cr of the pairs) fetches the half that holds it, and a rotation per
// lane moves it to bit 13.
struct Packed422Lanes
{
    enum Kind { EvenY, OddY, Cb, Cr };
    alignas(64) quint32 halves[3][4][16]; // of the step's 32 (16 and up: the second register)
    alignas(64) quint32 turns[3][4][16];  // left rotations
    // The two byte permutes that put the 32 converted pixels in order,
    // taking each from the even (first operand) or odd results of its pair.
    alignas(64) quint8 order[2][64];
};

Packed422Lanes makePacked422Lanes()
{
    Packed422Lanes t{};
    for (int step = 0; step < 3; ++step)
        for (int lane = 0; lane < 16; ++lane) {
            const int pair = 16 * step + lane;
            // (group from the period's start, bit position in the group as read) of each kind.
            const int at[4][2] = {{2 * pair / 3, kYShift[2 * pair % 3]},
                                  {(2 * pair + 1) / 3, kYShift[(2 * pair + 1) % 3]},
                                  {2 * (pair / 3) + kCbAt[pair % 3][0], kCbAt[pair % 3][1] - 10},
                                  {2 * (pair / 3) + kCrAt[pair % 3][0], kCrAt[pair % 3][1] - 10}};
            for (int kind = 0; kind < 4; ++kind) {
                const int group = at[kind][0] - 8 * step;
                const int bit = at[kind][1];
                Q_ASSERT(group >= 0 && group < 16 && bit % 32 <= 22);
                t.halves[step][kind][lane] = quint32(2 * group + bit / 32);
                t.turns[step][kind][lane] = quint32((13 - bit % 32 + 32) % 32);
            }
        }
    // Pixel x of the step, of pair p = x / 2, takes B and G from the first
    // operand and R and alpha from the second, from the 128-bit lane of its
    // pair: the even pixel's from the lane's first four bytes of each channel,
    // the odd one's from the next four.
    for (int x = 0; x < 32; ++x) {
        const int pair = x / 2;
        const int at = 16 * (pair / 4) + 4 * (x % 2) + pair % 4;
        quint8* px = &t.order[x / 16][4 * (x % 16)];
        px[0] = quint8(at);          // B
        px[1] = quint8(at + 8);      // G
        px[2] = quint8(64 + at);     // R
        px[3] = quint8(64 + at + 8); // alpha
    }
    return t;
}

TESSALINE_AVX512 inline __mmask16 tailMask(int left)
{
    return left >= 16 ? __mmask16(0xFFFF) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
}

TESSALINE_AVX512 inline __mmask64 byteMask(int left)
{
    return left >= 64 ? ~__mmask64(0) : left <= 0 ? __mmask64(0) : (__mmask64(1) << left) - 1;
}

// A 10-bit sample s in bits 22..13 of the single-precision 1.0 makes the
// float 1 + s / 1024: cheaper than a conversion, and exact. `word` holds the
// sample there and anything in its other bits.
TESSALINE_AVX512 inline __m512 sampleFloat(__m512i word)
{
    return _mm512_castsi512_ps(
        _mm512_ternarylogic_epi32(word, _mm512_set1_epi32(0x007FE000), _mm512_set1_epi32(0x3F800000), 0xEA));
}

// This path's estimate takes the samples as 1 + s / 1024 (below 2), its
// weights times 256 (below 600, a channel's together below 850) and the
// offsets to match (below 1200), all rounded to single (within 1.55e-4
// together), and its multiply-adds round at most twice below 1024 or three
// times below 512 (within 0.61e-4): it is within 2.2e-4 of the real q. With
// the margin added it lies between 0.02e-3 and 0.62e-3 above the exact q.

struct Estimate
{
    __m512 kY, crR, offR, cbG, crG, offG, cbB, offB;
};

TESSALINE_AVX512 Estimate makeEstimate(const ConversionCoefficients& c)
{
    const auto weight = [](double w) { return float(256 * w); };
    const auto offset = [](double o, double weights) { return float((o + 0.5) / 4 + kStepMargin - 256 * weights); };
    return {_mm512_set1_ps(weight(c.kY)),
            _mm512_set1_ps(weight(c.crR)),
            _mm512_set1_ps(offset(c.offR, c.kY + c.crR)),
            _mm512_set1_ps(weight(c.cbG)),
            _mm512_set1_ps(weight(c.crG)),
            _mm512_set1_ps(offset(c.offG, c.kY + c.cbG + c.crG)),
            _mm512_set1_ps(weight(c.cbB)),
            _mm512_set1_ps(offset(c.offB, c.kY + c.cbB))};
}

// What each channel's estimate owes to Cb and Cr (and its offset): the two
// pixels of a 4:2:2 pair share it.
struct ChromaTerms
{
    __m512 r, g, b;
};

TESSALINE_AVX512 inline ChromaTerms chromaTerms(const Estimate& e, __m512 cb, __m512 cr)
{
    return {_mm512_fmadd_ps(cr, e.crR, e.offR), _mm512_fmadd_ps(cr, e.crG, _mm512_fmadd_ps(cb, e.cbG, e.offG)),
            _mm512_fmadd_ps(cb, e.cbB, e.offB)};
}

// The 8-bit channels of sixteen pixels before clamping, from their Y and
// chroma terms; `near` gets those of `lanes` whose estimate is too close to
// a step.
struct Channels
{
    __m512i r, g, b;
};

TESSALINE_AVX512 inline Channels estimate(const Estimate& e, __m512 y, const ChromaTerms& chroma, __mmask16 lanes,
                                          __mmask16* near)
{
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    constexpr int fraction = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC; // x - floor(x)
    const __m512 qR = _mm512_fmadd_ps(y, e.kY, chroma.r);
    const __m512 qG = _mm512_fmadd_ps(y, e.kY, chroma.g);
    const __m512 qB = _mm512_fmadd_ps(y, e.kY, chroma.b);
    const __m512 nearest = _mm512_min_ps(_mm512_min_ps(_mm512_reduce_ps(qR, fraction), _mm512_reduce_ps(qG, fraction)),
                                         _mm512_reduce_ps(qB, fraction));
    *near = _mm512_mask_cmp_ps_mask(lanes, nearest, _mm512_set1_ps(float(2 * kStepMargin)), _CMP_LT_OQ);
    return {_mm512_cvt_roundps_epi32(qR, down), _mm512_cvt_roundps_epi32(qG, down), _mm512_cvt_roundps_epi32(qB, down)};
}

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

TESSALINE_AVX512 void exactEightAvx512(const qint32* y, const qint32* cb, const qint32* cr,
                                       const ConversionCoefficients& c, quint32* pixels)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(pixels),
                       exactEight(_mm256_load_si256(reinterpret_cast<const __m256i*>(y)),
                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(cb)),
                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(cr)), c));
}

// One row of 4:4:4 pixel words, 16 pixels a step; returns how many entries
// it wrote to `near`.
TESSALINE_AVX512 int wordRowAvx512(const uchar* row, bool bigEndian, int width, const Estimate& e, quint32* out,
                                   NearPixels* near)
{
    const __m512i swap32 = _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m512i inOrder = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    int count = 0;
    // The pixels from x, all sixteen but at the row's end.
    const auto convert = [&](int x, __mmask16 lanes) TESSALINE_AVX512_INLINE {
        __m512i w = _mm512_maskz_loadu_epi32(lanes, row + 4 * x);
        if (bigEndian)
            w = _mm512_shuffle_epi8(w, swap32);
        // Y in bits 19..10, Cb 29..20, Cr 9..0, each turned to bit 13.
        const __m512 y = sampleFloat(_mm512_rol_epi32(w, 3));
        const __m512 cb = sampleFloat(_mm512_rol_epi32(w, 25));
        const __m512 cr = sampleFloat(_mm512_rol_epi32(w, 13));
        __mmask16 flagged;
        const Channels c = estimate(e, y, chromaTerms(e, cb, cr), lanes, &flagged);
        // Clamped by the saturating packs: each 128-bit lane then holds B0-3 G0-3 R0-3 A0-3.
        const __m512i px = _mm512_packus_epi16(_mm512_packs_epi32(c.b, c.g), _mm512_packs_epi32(c.r, _mm512_set1_epi32(255)));
        _mm512_mask_storeu_epi32(out + x, lanes, _mm512_shuffle_epi8(px, inOrder));
        near[count] = {x, flagged};
        count += flagged != 0;
    };
    int x = 0;
    for (; x + 16 <= width; x += 16)
        convert(x, 0xFFFF);
    if (x < width)
        convert(x, tailMask(width - x));
    return count;
}

// One row of packed 4:2:2, 32 pixels a step; returns how many entries it
// wrote to `near`. Reads stop at the row's last whole block.
TESSALINE_AVX512 int packed422RowAvx512(const uchar* row, int width, const Estimate& e, const Packed422Lanes& t,
                                        quint32* out, NearPixels* near)
{
    const __m512i swap64 = _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    int count = 0;
    // Eight groups from byte `start` (those of them the row holds: `bytes`),
    // byte-swapped, and the same shifted down for the chroma samples.
    struct Groups
    {
        __m512i y, chroma;
    };
    const auto groups = [&](int start, int bytes) TESSALINE_AVX512_INLINE {
        const __m512i g = _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(byteMask(bytes), row + start), swap64);
        return Groups{g, _mm512_srli_epi64(g, 10)};
    };
    // Step `step` of a period: the `pixels` from x (32 but at the row's end),
    // whose samples lie in the sixteen groups `first` and `second`.
    const auto convert = [&](int x, int step, const Groups& first, const Groups& second, int pixels)
                             TESSALINE_AVX512_INLINE {
        const auto sample = [&](int kind, __m512i a, __m512i b) TESSALINE_AVX512_INLINE {
            const __m512i half = _mm512_permutex2var_epi32(a, _mm512_load_si512(t.halves[step][kind]), b);
            return sampleFloat(_mm512_rolv_epi32(half, _mm512_load_si512(t.turns[step][kind])));
        };
        const ChromaTerms chroma = chromaTerms(e, sample(Packed422Lanes::Cb, first.chroma, second.chroma),
                                               sample(Packed422Lanes::Cr, first.chroma, second.chroma));
        __mmask16 nearEven, nearOdd;
        const Channels even = estimate(e, sample(Packed422Lanes::EvenY, first.y, second.y), chroma,
                                       tailMask((pixels + 1) / 2), &nearEven);
        const Channels odd = estimate(e, sample(Packed422Lanes::OddY, first.y, second.y), chroma,
                                      tailMask(pixels / 2), &nearOdd);
        // Clamped by the saturating packs: each 128-bit lane of `bg` then holds B
        // and G of four pairs' even and odd pixels, `ra` their R and alpha.
        const __m512i bg = _mm512_packus_epi16(_mm512_packs_epi32(even.b, odd.b), _mm512_packs_epi32(even.g, odd.g));
        const __m512i ra = _mm512_packus_epi16(_mm512_packs_epi32(even.r, odd.r), _mm512_set1_epi16(255));
        _mm512_mask_storeu_epi32(out + x, tailMask(pixels),
                                 _mm512_permutex2var_epi8(bg, _mm512_load_si512(t.order[0]), ra));
        if (pixels > 16)
            _mm512_mask_storeu_epi32(out + x + 16, tailMask(pixels - 16),
                                     _mm512_permutex2var_epi8(bg, _mm512_load_si512(t.order[1]), ra));
        near[count] = {x, quint32(nearEven) | quint32(nearOdd) << 16};
        count += near[count].lanes != 0;
    };
    int x = 0;
    int start = 0;
    // Whole periods: each 64 bytes read once, for the two steps that use them.
    for (; x + 96 <= width; x += 96, start += 256) {
        const Groups g0 = groups(start, 64), g1 = groups(start + 64, 64);
        const Groups g2 = groups(start + 128, 64), g3 = groups(start + 192, 64);
        convert(x, 0, g0, g1, 32);
        convert(x + 32, 1, g1, g2, 32);
        convert(x + 64, 2, g2, g3, 32);
    }
    const int rowBytes = int(frameRowBytes(FRAME_FORMAT_YCBCR422_PACKED, width));
    for (int step = 0; x < width; x += 32, start += 64, ++step)
        convert(x, step, groups(start, rowBytes - start), groups(start + 64, rowBytes - start - 64), width - x);
    return count;
}

} // namespace

TESSALINE_AVX512 void decodeYCbCrAvx512(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                                        uchar* image, qint64 imageStride)
{
    static const Packed422Lanes lanes = makePacked422Lanes();
    const Estimate e = makeEstimate(c);
    const int width = header.width;
    const bool packed = header.format == FRAME_FORMAT_YCBCR422_PACKED;
    std::vector<NearPixels> near(size_t(width) / 16 + 1);
    ExactPixels exact(c, exactEightAvx512);
    for (int r = 0; r < header.height; ++r) {
        const uchar* in = rows + qint64(r) * header.rowStride;
        quint32* out = reinterpret_cast<quint32*>(image + r * imageStride);
        const int count = packed ? packed422RowAvx512(in, width, e, lanes, out, near.data())
                                 : wordRowAvx512(in, header.format == FRAME_FORMAT_YCBCR444_BE, width, e, out,
                                                 near.data());
        for (int i = 0; i < count; ++i)
            for (quint32 bits = near[i].lanes; bits != 0; bits &= bits - 1) {
                const int k = int(qCountTrailingZeroBits(bits));
                const int x = near[i].x + (packed ? 2 * (k % 16) + k / 16 : k);
                exact.add(in, x, header.format, out + x);
            }
    }
    exact.flush();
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

} // namespace detail
} // namespace QuorbelUtils

#else

namespace QuorbelUtils {
namespace detail {

bool cpuRunsAvx512() { return false; }
void decodeYCbCrAvx512(const FrameHeader&, const uchar*, const ConversionCoefficients&, uchar*, qint64) {}
void rgbRowAvx512(const uchar*, int, quint32*) {}

} // namespace detail
} // namespace QuorbelUtils

#endif
