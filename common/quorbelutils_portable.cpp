// The frame decoder's portable path: plain C++ that the compiler vectorises
// (SSE2 on every x86-64, NEON on ARM), with no call and no rounding barrier
// in its loops, and on x86-64 an SSE2 kernel for packed 4:2:2. This file
// alone is built to let GCC take a float clamp as a min and a max (no traps,
// no NaN, no signed zero: the values here are finite and a zero's sign
// changes no result) and to vectorise loops of any length (-O2's cost model
// admits only a few); none of it changes what a single-precision operation
// gives.
#include "quorbelutils_p.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QuorbelUtils {
namespace detail {

namespace {

// 10-bit R in bits 9..0, G in 19..10, B in 29..20: keep the top 8 bits of each.
inline quint32 rgbWordPixel(quint32 w)
{
    return kOpaque | ((w << 14) & 0xFF0000u) | ((w >> 4) & 0xFF00u) | ((w >> 22) & 0xFFu);
}

} // namespace

void rgbRowPortable(const uchar* row, int width, quint32* out)
{
    for (int x = 0; x < width; ++x)
        out[x] = rgbWordPixel(qFromLittleEndian<quint32>(row + 4 * x));
}

namespace {

// The estimate of this path is made of single-precision multiplies and adds,
// never fused (-ffp-contract=off), from the samples as they are and
// estimateConstants(): the weights and offsets rounded to single are within
// 0.7e-4 of theirs over a channel, and its four roundings, each of a value
// below 1024, within 1.22e-4: the estimate is within 1.92e-4 of the real q,
// within 2.72e-4 of the exact one, inside the margin.

// The 8-bit channel of an estimate q, and how far q lies above its floor.
// Clamping first leaves 0.5 there where the clamp settles the value.
inline qint32 channel(float q, float* fraction)
{
    q = q < 0.5f ? 0.5f : q;
    q = q > 255.5f ? 255.5f : q;
    const qint32 n = qint32(q);
    *fraction = q - float(n);
    return n;
}

// A pixel from its Y and its chroma terms (what each channel owes to Cb, Cr
// and its offset); alpha 0 marks an estimate too close to a step to trust.
inline quint32 estimatePixel(const EstimateConstants& e, float y, float cR, float cG, float cB)
{
    const float luma = y * e.kY;
    float fR, fG, fB;
    const qint32 r = channel(luma + cR, &fR);
    const qint32 g = channel(luma + cG, &fG);
    const qint32 b = channel(luma + cB, &fB);
    const float nearest = fR < fG ? (fR < fB ? fR : fB) : (fG < fB ? fG : fB);
    const quint32 alpha = nearest < float(2 * kStepMargin) ? 0u : kOpaque;
    return alpha | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
}

inline float chromaR(const EstimateConstants& e, float cr) { return cr * e.crR + e.offR; }
inline float chromaG(const EstimateConstants& e, float cb, float cr) { return (cb * e.cbG + cr * e.crG) + e.offG; }
inline float chromaB(const EstimateConstants& e, float cb) { return cb * e.cbB + e.offB; }

// One row of 4:4:4 words. The samples are cut from the little-endian word
// with shifts and masks alone, for the big-endian words too: byte swaps do
// not vectorise on every target.
template<bool BigEndian>
void wordRowPortable(const uchar* row, int width, const EstimateConstants& e, quint32* out)
{
    for (int x = 0; x < width; ++x) {
        const quint32 w = qFromLittleEndian<quint32>(row + 4 * x);
        qint32 y, cb, cr;
        if (BigEndian) {
            // Bytes b0..b3 hold Cb in b0 5..0 and b1 7..4, Y in b1 3..0 and
            // b2 7..2, Cr in b2 1..0 and b3.
            y = qint32(((w >> 2) & 0x3C0u) | ((w >> 18) & 0x3Fu));
            cb = qint32(((w & 0x3Fu) << 4) | ((w >> 12) & 0xFu));
            cr = qint32(((w >> 8) & 0x300u) | (w >> 24));
        } else {
            y = qint32(w >> 10 & 0x3FF);
            cb = qint32(w >> 20 & 0x3FF);
            cr = qint32(w & 0x3FF);
        }
        const float fcb = float(cb);
        const float fcr = float(cr);
        out[x] = estimatePixel(e, float(y), chromaR(e, fcr), chromaG(e, fcb, fcr), chromaB(e, fcb));
    }
}

// Bits Lo..Lo + 9 of the big-endian 32-bit word whose bytes were read as the
// little-endian `w`, by shifts and masks alone.
template<int Lo>
inline qint32 beSample(quint32 w)
{
    quint32 s = 0;
    for (int i = 0; i < 4; ++i) {
        const int at = 24 - 8 * i - Lo; // where bit 0 of byte i lands
        if (at >= 10 || at <= -8)
            continue;
        const quint32 byte = (w >> (8 * i)) & 0xFF;
        s |= at >= 0 ? byte << at : byte >> -at;
    }
    return qint32(s & 0x3FF);
}

// Bits 39..30 of a group read as the little-endian words `high` and `low`:
// the last byte of the one and the top two bits of the other.
inline qint32 straddlingSample(quint32 high, quint32 low) { return qint32(((high >> 22) & 0x3FC) | ((low >> 6) & 3)); }

// Packed 4:2:2 a run of whole blocks at a time, each block a lane: its four
// words split into the Y of the even and the odd pixel, Cb and Cr of each
// of its three pairs (twelve lists, by pair and kind), then the pairs of
// each place in the block converted with their chroma terms shared and
// written six pixels apart.
void packed422BlocksPortable(const uchar* in, int blocks, const EstimateConstants& e, quint32* out)
{
    constexpr int kBlocks = 32;
    quint32 words[4 * kBlocks];
    qint32 s[12][kBlocks];
    for (int b0 = 0; b0 < blocks; b0 += kBlocks) {
        const int n = std::min(kBlocks, blocks - b0);
        std::memcpy(words, in + 16 * b0, 16 * size_t(n));
        for (int b = 0; b < n; ++b) {
            const quint32 h0 = words[4 * b], l0 = words[4 * b + 1], h1 = words[4 * b + 2], l1 = words[4 * b + 3];
            // Cb0 Y0 Cr0 Y1 Cb1 Y2 | Cr1 Y3 Cb2 Y4 Cr2 Y5 at bits 50, 40, 30, 20, 10, 0 of each group.
            s[0][b] = beSample<8>(h0), s[1][b] = beSample<20>(l0);
            s[2][b] = beSample<18>(h0), s[3][b] = straddlingSample(h0, l0);
            s[4][b] = beSample<0>(l0), s[5][b] = beSample<8>(h1);
            s[6][b] = beSample<10>(l0), s[7][b] = beSample<18>(h1);
            s[8][b] = beSample<20>(l1), s[9][b] = beSample<0>(l1);
            s[10][b] = straddlingSample(h1, l1), s[11][b] = beSample<10>(l1);
        }
        for (int pair = 0; pair < 3; ++pair) {
            const qint32* yEven = s[4 * pair];
            const qint32* yOdd = s[4 * pair + 1];
            const qint32* cb = s[4 * pair + 2];
            const qint32* cr = s[4 * pair + 3];
            quint32* o = out + 6 * b0 + 2 * pair;
            for (int b = 0; b < n; ++b) {
                const float fcb = float(cb[b]);
                const float fcr = float(cr[b]);
                const float cR = chromaR(e, fcr), cG = chromaG(e, fcb, fcr), cB = chromaB(e, fcb);
                o[6 * b] = estimatePixel(e, float(yEven[b]), cR, cG, cB);
                o[6 * b + 1] = estimatePixel(e, float(yOdd[b]), cR, cG, cB);
            }
        }
    }
}

// One row of packed 4:2:2; a last block the row ends inside is converted
// whole into a copy.
void packed422RowPortable(const uchar* row, int width, const EstimateConstants& e, quint32* out)
{
    const int whole = width / 6;
    packed422BlocksPortable(row, whole, e, out);
    if (const int left = width - 6 * whole) {
        quint32 last[6];
        packed422BlocksPortable(row + 16 * whole, 1, e, last);
        std::copy_n(last, left, out + 6 * whole);
    }
}

#if defined(__SSE2__)

// Packed 4:2:2 on SSE2, which every x86-64 has: what the compiler cannot
// find in the plain loops above, saturating packs in place of the clamps and
// a fraction read off an integer. The estimate is the one above, every
// product and sum rounded in the same order, but made 2^16 times over from
// samples masked where they lie (s x 2^p, weights over 2^p): rescalings by
// powers of two, which change no rounding. Its truncation to an integer then
// holds the 8-bit value before clamping in its upper half and the fraction
// in 65536ths in its lower: a fraction up to kNearFraction is too close to a
// step. Below 0 the upper half is negative, which the saturating pack
// clamps to 0 as it clamps 256 and up to 255, and the lower half means
// nothing; it may send a pixel to the exact conversion for no need, no more
// often than a fraction would.
constexpr float kScale = 65536.0f;
constexpr int kNearFraction = 41; // 2 x kStepMargin x 2^16 = 41.9

inline float weightAt(float w, int p) { return w * kScale / float(1 << p); }

// Four blocks (24 pixels) at a time, each block a lane: each group
// byte-swapped into a native 64-bit word, and a transpose, give four
// registers, the low and high halves of the first group (G0) and of the
// second (G1) of every block. Each of a block's three pairs then finds each
// of its samples (Y of the even pixel, Y of the odd one, Cb, Cr) at the same
// bit in every lane; only those at bits 39..30 straddle two halves.
struct SampleAt
{
    int half, bit; // half -1: bits 7..0 of one half and 31..30 of the other, into bits 9..0
};
constexpr SampleAt kStraddle = {-1, 0};
constexpr SampleAt kPairSamples[3][4] = {
    {{1, 8}, {0, 20}, {1, 18}, kStraddle},  // Y0 at G0 40, Y1 at G0 20, Cb0 at G0 50, Cr0 at G0 30
    {{0, 0}, {3, 8}, {0, 10}, {3, 18}},     // Y2 at G0 0, Y3 at G1 40, Cb1 at G0 10, Cr1 at G1 50
    {{2, 20}, {2, 0}, kStraddle, {2, 10}}}; // Y4 at G1 20, Y5 at G1 0, Cb2 at G1 30, Cr2 at G1 10

// The weights of each pair's samples, for the bit they are masked at.
struct PairWeights
{
    __m128 kYEven, kYOdd, cbG, cbB, crR, crG;
};

struct Packed422Sse2
{
    PairWeights pair[3];
    __m128 offR, offG, offB;
};

Packed422Sse2 makePacked422Sse2(const EstimateConstants& k)
{
    Packed422Sse2 t;
    for (int p = 0; p < 3; ++p) {
        const SampleAt* at = kPairSamples[p];
        t.pair[p] = {_mm_set1_ps(weightAt(k.kY, at[0].bit)), _mm_set1_ps(weightAt(k.kY, at[1].bit)),
                     _mm_set1_ps(weightAt(k.cbG, at[2].bit)), _mm_set1_ps(weightAt(k.cbB, at[2].bit)),
                     _mm_set1_ps(weightAt(k.crR, at[3].bit)), _mm_set1_ps(weightAt(k.crG, at[3].bit))};
    }
    t.offR = _mm_set1_ps(k.offR * kScale);
    t.offG = _mm_set1_ps(k.offG * kScale);
    t.offB = _mm_set1_ps(k.offB * kScale);
    return t;
}

// Each 64-bit half byte-swapped: its 16-bit words reversed, then the bytes of each.
inline __m128i swap64(__m128i v)
{
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

template<int Half, int Bit, int High, int Low>
inline __m128 sampleOf(const __m128i* words)
{
    if (Half < 0)
        return _mm_cvtepi32_ps(_mm_and_si128(_mm_or_si128(_mm_slli_epi32(words[High], 2), _mm_srli_epi32(words[Low], 30)),
                                             _mm_set1_epi32(0x3FF)));
    return _mm_cvtepi32_ps(_mm_and_si128(words[Half < 0 ? 0 : Half], _mm_set1_epi32(0x3FF << Bit)));
}

// The three channels of four pixels, estimated and truncated.
struct Estimates
{
    __m128i r, g, b;
};

inline Estimates estimate(__m128 y, __m128 kY, __m128 r, __m128 g, __m128 b)
{
    const __m128 luma = _mm_mul_ps(y, kY);
    return {_mm_cvttps_epi32(_mm_add_ps(luma, r)), _mm_cvttps_epi32(_mm_add_ps(luma, g)),
            _mm_cvttps_epi32(_mm_add_ps(luma, b))};
}

// The fractions with the top bit of each lower half flipped, so that
// signed 16-bit order is theirs.
inline __m128i signedMin(const Estimates& q)
{
    const __m128i flip = _mm_set1_epi32(0x8000);
    return _mm_min_epi16(_mm_min_epi16(_mm_xor_si128(q.r, flip), _mm_xor_si128(q.g, flip)), _mm_xor_si128(q.b, flip));
}

// The 8-bit values as 16-bit halves of each lane: B and G, R and alpha.
inline __m128i blueGreen(const Estimates& q)
{
    return _mm_or_si128(_mm_srli_epi32(q.b, 16), _mm_and_si128(q.g, _mm_set1_epi32(int(0xFFFF0000u))));
}
inline __m128i redAlpha(const Estimates& q) { return _mm_or_si128(_mm_srli_epi32(q.r, 16), _mm_set1_epi32(0x00FF0000)); }

inline void storePairs(__m128i pairs, quint32* first, quint32* second)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), pairs);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(pairs));
}

// Pair P of four blocks: its eight pixels to `out` (the first block's
// first pixel); returns bit 4 j set when the even pixel of block j has an
// estimate too close to a step, bit 4 j + 1 when the odd one has.
template<int P>
inline int packed422PairSse2(const __m128i* words, const Packed422Sse2& t, quint32* out)
{
    constexpr SampleAt yEven = kPairSamples[P][0], yOdd = kPairSamples[P][1];
    constexpr SampleAt cbAt = kPairSamples[P][2], crAt = kPairSamples[P][3];
    const PairWeights& w = t.pair[P];
    const __m128 cb = sampleOf<cbAt.half, cbAt.bit, 3, 2>(words);
    const __m128 cr = sampleOf<crAt.half, crAt.bit, 1, 0>(words);
    const __m128 r = _mm_add_ps(_mm_mul_ps(cr, w.crR), t.offR);
    const __m128 g = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cb, w.cbG), _mm_mul_ps(cr, w.crG)), t.offG);
    const __m128 b = _mm_add_ps(_mm_mul_ps(cb, w.cbB), t.offB);
    const Estimates even = estimate(sampleOf<yEven.half, yEven.bit, 0, 0>(words), w.kYEven, r, g, b);
    const Estimates odd = estimate(sampleOf<yOdd.half, yOdd.bit, 0, 0>(words), w.kYOdd, r, g, b);
    const __m128i limit = _mm_set1_epi16(qint16(kNearFraction + 1 - 32768));
    const int near = (_mm_movemask_epi8(_mm_cmplt_epi16(signedMin(even), limit)) & 0x1111)
        | (_mm_movemask_epi8(_mm_cmplt_epi16(signedMin(odd), limit)) & 0x1111) << 1;

    // Packed with saturation: B and G of the four even pixels then of the
    // odd ones as 16-bit words, R and alpha likewise; joined into pixels,
    // then into each block's pair.
    const __m128i bg = _mm_packus_epi16(blueGreen(even), blueGreen(odd));
    const __m128i ra = _mm_packus_epi16(redAlpha(even), redAlpha(odd));
    const __m128i evenPixels = _mm_unpacklo_epi16(bg, ra);
    const __m128i oddPixels = _mm_unpackhi_epi16(bg, ra);
    quint32* o = out + 2 * P;
    storePairs(_mm_unpacklo_epi32(evenPixels, oddPixels), o, o + 6);
    storePairs(_mm_unpackhi_epi32(evenPixels, oddPixels), o + 12, o + 18);
    return near;
}

inline __m128d single(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// The exact accumulation of two pixels (the lower lanes of y, cb, cr), lane
// by lane the same IEEE steps as exactPixel, then the 8-bit value:
// floor(value + 0.5) / 4, clamped to 0..255, in the lower two 32-bit lanes.
inline __m128i exactTwo(__m128i y, __m128i cb, __m128i cr, const ConversionCoefficients& c)
{
    const auto set = [](double v) { return _mm_set1_pd(v); };
    const __m128d Y = _mm_cvtepi32_pd(y);
    const __m128d Cb = _mm_cvtepi32_pd(cb);
    const __m128d Cr = _mm_cvtepi32_pd(cr);
    const __m128d a = single(_mm_mul_pd(Y, set(c.kY)));
    const __m128d r = single(_mm_add_pd(single(_mm_add_pd(a, _mm_mul_pd(Cr, set(c.crR)))), set(c.offR)));
    const __m128d g = single(
        _mm_add_pd(single(_mm_add_pd(single(_mm_add_pd(a, _mm_mul_pd(Cb, set(c.cbG)))), _mm_mul_pd(Cr, set(c.crG)))),
                   set(c.offG)));
    const __m128d b = single(_mm_add_pd(single(_mm_add_pd(a, _mm_mul_pd(Cb, set(c.cbB)))), set(c.offB)));
    // Clamped as 16-bit words, which SSE2 can: the quarters lie well inside.
    const auto eight = [&](__m128d v) {
        const __m128i n = _mm_srai_epi32(_mm_cvttpd_epi32(_mm_add_pd(v, set(0.5))), 2);
        const __m128i w = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(n, n), _mm_setzero_si128()), _mm_set1_epi16(255));
        return _mm_unpacklo_epi16(w, _mm_setzero_si128());
    };
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(eight(r), 16), _mm_slli_epi32(eight(g), 8)),
                        _mm_or_si128(eight(b), _mm_set1_epi32(int(kOpaque))));
}

void exactEightSse2(const qint32* y, const qint32* cb, const qint32* cr, const ConversionCoefficients& c,
                    quint32* pixels)
{
    for (int h = 0; h < 8; h += 2)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + h),
                         exactTwo(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + h)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + h)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + h)), c));
}

// One row of packed 4:2:2; the pixels flagged too close to a step go to the
// exact conversion. The last four blocks, if the row ends
// inside them, are read from and written to a copy, so no read or write
// leaves the row.
void packed422RowSse2(const uchar* row, int width, const Packed422Sse2& t, ExactPixels& exact, quint32* out,
                      NearPixels* near)
{
    int count = 0;
    const auto blocks = [&](const uchar* in, quint32* o, int x) {
        const auto read = [&](int i) { return swap64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i))); };
        const __m128i l0 = read(0), l1 = read(1), l2 = read(2), l3 = read(3);
        const __m128i t0 = _mm_unpacklo_epi32(l0, l1);
        const __m128i t1 = _mm_unpackhi_epi32(l0, l1);
        const __m128i t2 = _mm_unpacklo_epi32(l2, l3);
        const __m128i t3 = _mm_unpackhi_epi32(l2, l3);
        const __m128i words[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                                  _mm_unpackhi_epi64(t1, t3)};
        const int flagged[3] = {packed422PairSse2<0>(words, t, o), packed422PairSse2<1>(words, t, o),
                                packed422PairSse2<2>(words, t, o)};
        for (int p = 0; p < 3; ++p)
            if (flagged[p])
                near[count++] = {x + 2 * p, quint32(flagged[p])};
    };
    int x = 0;
    const uchar* in = row;
    for (; x + 24 <= width; x += 24, in += 64)
        blocks(in, out + x, x);
    if (x < width) {
        alignas(16) uchar copy[64] = {};
        alignas(16) quint32 o[24];
        const int left = width - x;
        std::memcpy(copy, in, size_t(frameRowBytes(FRAME_FORMAT_YCBCR422_PACKED, left)));
        blocks(copy, o, x);
        std::memcpy(out + x, o, sizeof(quint32) * size_t(left));
    }
    // Bit 4 j of an entry stands for pixel x + 6 j, bit 4 j + 1 for the one after.
    for (int i = 0; i < count; ++i)
        for (quint32 bits = near[i].lanes; bits != 0; bits &= bits - 1) {
            const int k = int(qCountTrailingZeroBits(bits));
            const int px = near[i].x + 6 * (k / 4) + (k % 4);
            if (px < width)
                exact.add(row, px, FRAME_FORMAT_YCBCR422_PACKED, out + px);
        }
}

#endif

// Gives the pixels the estimate marked (alpha 0) their exact conversion. A
// run of pixels all opaque is passed over in one vector pass.
void settleMarkedPixels(const uchar* row, int width, int format, const ConversionCoefficients& c, quint32* out)
{
    constexpr int kRun = 32;
    for (int x0 = 0; x0 < width; x0 += kRun) {
        const int n = std::min(kRun, width - x0);
        quint32 all = kOpaque;
        for (int k = 0; k < n; ++k)
            all &= out[x0 + k];
        if (all == kOpaque)
            continue;
        for (int x = x0; x < x0 + n; ++x)
            if ((out[x] & kOpaque) == 0) {
                qint32 y, cb, cr;
                pixelSamples(row, x, format, &y, &cb, &cr);
                out[x] = exactPixel(c, y, cb, cr);
            }
    }
}

} // namespace

void decodeYCbCrGeneric(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                        uchar* image, qint64 imageStride)
{
    const EstimateConstants e = estimateConstants(c);
    for (int r = 0; r < header.height; ++r) {
        const uchar* in = rows + qint64(r) * header.rowStride;
        quint32* out = reinterpret_cast<quint32*>(image + r * imageStride);
        if (header.format == FRAME_FORMAT_YCBCR422_PACKED)
            packed422RowPortable(in, header.width, e, out);
        else if (header.format == FRAME_FORMAT_YCBCR444_BE)
            wordRowPortable<true>(in, header.width, e, out);
        else
            wordRowPortable<false>(in, header.width, e, out);
        settleMarkedPixels(in, header.width, header.format, c, out);
    }
}

void decodeYCbCrPortable(const FrameHeader& header, const uchar* rows, const ConversionCoefficients& c,
                         uchar* image, qint64 imageStride)
{
#if defined(__SSE2__)
    if (header.format == FRAME_FORMAT_YCBCR422_PACKED) {
        const Packed422Sse2 t = makePacked422Sse2(estimateConstants(c));
        ExactPixels exact(c, exactEightSse2);
        std::vector<NearPixels> near(size_t(header.width) / 8 + 3);
        for (int r = 0; r < header.height; ++r)
            packed422RowSse2(rows + qint64(r) * header.rowStride, header.width, t, exact,
                             reinterpret_cast<quint32*>(image + r * imageStride), near.data());
        exact.flush();
        return;
    }
#endif
    decodeYCbCrGeneric(header, rows, c, image, imageStride);
}

} // namespace detail
} // namespace QuorbelUtils
