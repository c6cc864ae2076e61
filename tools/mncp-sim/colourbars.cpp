/*
 * Builds a fixed test picture in nominal R'G'B' and turns it into 10-bit frame payloads and scope
 * images. The ColourBars constructor fixes the layout once: the bar edges, where the ramp starts,
 * and the scale and place of the time-code box. After that, rgb() answers for any pixel, column()
 * sums a whole column into runs, and sample() codes one pixel for a pixel format.
 * makeColourBarFrame packs samples row by row after a 12-byte head. colourBarWaveform and
 * colourBarVector add up column runs into fixed greyscale grids.
 */
#include "colourbars.h"
#include "simcapture.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace mncpsim {

namespace {

// These are the BT.709 luma weights for red and blue. Green takes the rest, 1 - kKr - kKb =
// 0.7152.
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;

// 5 x 7 glyphs of the time code, one row a byte, the left pixel in bit 4.
const quint8 kDigits[11][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, // :
};
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kAdvance = 6;  // glyph and one column of space
constexpr int kPadding = 2;  // black around the text, in glyph pixels
// Eight digits and three colons.
constexpr int kTextChars = 11; // hh:mm:ss:ff

// Offset, luma span and colour-difference span of the 10-bit codes.
struct Levels
{
    // The code that nominal 0 luma maps to. Colour differences are centred at 512 whatever the
    // range.
    double black;
    double lumaSpan;
    double chromaSpan;
};

Levels levelsOf(int range)
{
    switch (range) {
    case 2: // extended: 64..1019 for both
        return {64, 955, 955};
    case 3: // SMPTE full: 4..1019
        return {4, 1015, 1015};
    case 4: // full: 0..1023
        return {0, 1023, 1023};
    default: // video: luma 64..940, colour differences 64..960
        return {64, 876, 896};
    }
}

int code10(double v)
{
    // Rounds to the nearest code and clamps to 0..1023, so values outside the nominal range
    // saturate instead of wrapping.
    return std::clamp(int(std::lround(v)), 0, 1023);
}

int bcd(int v)
{
    // Puts the tens in the high nibble and the units in the low one, so 59 becomes 0x59. This only
    // holds for 0..99.
    return (v / 10) << 4 | (v % 10);
}

// Spreads `weight` over the two nearest integer positions of `at`.
template<typename Add>
void splitLinear(double at, int limit, double weight, Add add)
{
    // Clamping first puts the whole weight of an outside position on the edge cell. For example,
    // at = 3.25 gives 0.75 to 3 and 0.25 to 4.
    at = std::clamp(at, 0.0, double(limit - 1));
    const int lo = int(std::floor(at));
    const double f = at - lo;
    add(lo, weight * (1.0 - f));
    // An exact integer position adds only once, and the cell past limit - 1 does not exist.
    if (f > 0 && lo + 1 < limit)
        add(lo + 1, weight * f);
}

quint8 brightness(double share)
{
    // The square root lifts small shares: 0.25 gives 128, and any share of 1 or more gives 255.
    return quint8(std::lround(255.0 * std::sqrt(std::min(1.0, share))));
}

} // namespace

// ---- time code ------------------------------------------------------------

Timecode Timecode::fromFrameCount(qint64 count, int fps)
{
    // At 25 fps a day is 2,160,000 frames. fps must be positive, since it divides below.
    const qint64 day = qint64(24) * 3600 * fps;
    count %= day;
    // The C++ remainder keeps the sign, so a negative count moves into the day from its end: -1
    // gives 23:59:59:24 at 25 fps.
    if (count < 0)
        count += day;
    Timecode t;
    t.frames = int(count % fps);
    const qint64 s = count / fps;
    t.seconds = int(s % 60);
    t.minutes = int(s / 60 % 60);
    // Stays below 24 because count is now under a day.
    t.hours = int(s / 3600);
    return t;
}

qint64 Timecode::frameCount(int fps) const
{
    // Does not wrap. Fields that are in range round-trip through fromFrameCount.
    return ((qint64(hours) * 60 + minutes) * 60 + seconds) * fps + frames;
}

QString Timecode::text() const
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(frames, 2, 10, QLatin1Char('0'));
}

quint32 Timecode::word(bool allBcd) const
{
    // Each field is masked to 8 bits. In binary mode, values up to 255 pass unchanged.
    auto field = [allBcd](int v) { return quint32(allBcd ? bcd(v) : v) & 0xFF; };
    // Hours are BCD in both modes. For example, 10:20:30:05 gives 0x10203005 with allBcd and
    // 0x10141E05 without it.
    return quint32(bcd(hours)) << 24 | field(minutes) << 16 | field(seconds) << 8 | field(frames);
}

// ---- colour ---------------------------------------------------------------

void rgbToYcc(const Rgb& c, double* y, double* cb, double* cr)
{
    // Dividing by 2(1 - Kb) = 1.8556 makes pure blue give Cb' = +0.5. Cr' scales the same way with
    // Kr.
    const double luma = kKr * c.r + (1.0 - kKr - kKb) * c.g + kKb * c.b;
    *y = luma;
    *cb = (c.b - luma) / (2.0 * (1.0 - kKb));
    *cr = (c.r - luma) / (2.0 * (1.0 - kKr));
}

void encodeYcc(const Rgb& rgb, int range, int out[3])
{
    double y, cb, cr;
    rgbToYcc(rgb, &y, &cb, &cr);
    const Levels l = levelsOf(range);
    // For example, 75 % grey at video levels gives Y = 64 + 657 = 721 and Cb = Cr = 512.
    out[0] = code10(l.black + l.lumaSpan * y);
    out[1] = code10(512.0 + l.chromaSpan * cb);
    out[2] = code10(512.0 + l.chromaSpan * cr);
}

const QVector<Rgb>& barColours()
{
    static const QVector<Rgb> bars = {
        {0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
        {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75},
    };
    return bars;
}

// ---- the picture ----------------------------------------------------------

ColourBars::ColourBars(int width, int height, const Timecode& timecode)
    : m_width(std::max(0, width))
    , m_height(std::max(0, height))
    , m_timecode(timecode)
    , m_barsEnd(int(std::lround(m_height * 2.0 / 3.0)))
{
    const int bars = barColours().size();
    for (int k = 0; k <= bars; ++k)
        m_edges.append(std::min(m_width, 2 * int(std::lround(k * m_width / (2.0 * bars)))));
    // Makes the last bar reach the right edge whatever the rounding gave.
    m_edges.last() = m_width;

    // The largest whole scale at which the box fits the ramp with a margin,
    // up to a sixth of the ramp's height.
    m_text = m_timecode.text();
    const int rampRows = m_height - m_barsEnd;
    // The box is 11 * 6 - 1 + 4 = 69 glyph pixels wide and 7 + 4 = 11 high.
    const int boxW = kTextChars * kAdvance - 1 + 2 * kPadding;
    const int boxH = kGlyphHeight + 2 * kPadding;
    // For height 1080: bars end at 720 and the ramp has 360 rows. The first try is s = 360 / 33 =
    // 10, and a 690 x 110 box fits a width of 1920.
    for (int s = std::max(1, rampRows / (3 * boxH)); s >= 1; --s) {
        if (boxW * s <= m_width - 4 && boxH * s <= rampRows - 2) {
            m_scale = s;
            break;
        }
    }
    // m_scale stays 0 when even scale 1 fails, that is for width under 73 or fewer than 13 ramp
    // rows. The box fields then stay zero and both rgb() and column() skip the box.
    if (m_scale > 0) {
        m_textWidth = boxW * m_scale;
        m_textHeight = boxH * m_scale;
        // Integer halving puts any odd pixel of slack on the right and bottom.
        m_textLeft = (m_width - m_textWidth) / 2;
        m_textTop = m_barsEnd + (rampRows - m_textHeight) / 2;
    }
}

int ColourBars::barEdge(int k) const
{
    // An index outside the edges gives the width, that is an empty bar at the right edge.
    return m_edges.value(k, m_width);
}

bool ColourBars::textPixel(int x, int y) const
{
    // Converts to glyph-pixel coordinates. Callers pass only points inside the box, so m_scale is
    // nonzero here.
    const int gx = (x - m_textLeft) / m_scale - kPadding;
    const int gy = (y - m_textTop) / m_scale - kPadding;
    if (gx < 0 || gy < 0 || gy >= kGlyphHeight)
        return false;
    const int ch = gx / kAdvance;
    const int col = gx % kAdvance;
    // Column 5 of each cell is the gap between characters, and positions past the last character
    // fall in the right padding.
    if (ch >= m_text.size() || col >= kGlyphWidth)
        return false;
    const QChar c = m_text.at(ch);
    const int glyph = c == QLatin1Char(':') ? 10 : c.digitValue();
    if (glyph < 0)
        return false;
    // Bit 4 is the leftmost pixel, so column col reads bit 4 - col.
    return (kDigits[glyph][gy] >> (kGlyphWidth - 1 - col)) & 1;
}

Rgb ColourBars::rgb(int x, int y) const
{
    if (y < m_barsEnd) {
        // The first edge above x ends the bar that holds x. The clamp sends x beyond the edges to
        // the last bar and negative x to the first.
        const auto it = std::upper_bound(m_edges.cbegin(), m_edges.cend(), x);
        const int k = std::clamp(int(it - m_edges.cbegin()) - 1, 0, barColours().size() - 1);
        return barColours().at(k);
    }
    if (m_scale > 0 && x >= m_textLeft && x < m_textLeft + m_textWidth && y >= m_textTop
        && y < m_textTop + m_textHeight) {
        const double v = textPixel(x, y) ? 1.0 : 0.0;
        return {v, v, v};
    }
    // Black at column 0 and white at the last column. A picture one pixel wide is black.
    const double v = m_width > 1 ? double(x) / (m_width - 1) : 0.0;
    return {v, v, v};
}

QVector<ColourBars::Run> ColourBars::column(int x) const
{
    QVector<Run> runs;
    // An out-of-range column or an empty picture gives no runs.
    if (x < 0 || x >= m_width || m_height == 0)
        return runs;
    // One run is enough because each column lies wholly within one bar.
    if (m_barsEnd > 0)
        runs.append({rgb(x, 0), m_barsEnd});
    int ramp = m_height - m_barsEnd;
    // Box pixels are only counted as white and black runs, not kept in row order, since the scopes
    // need only counts.
    if (m_scale > 0 && x >= m_textLeft && x < m_textLeft + m_textWidth) {
        int white = 0;
        for (int y = m_textTop; y < m_textTop + m_textHeight; ++y)
            white += textPixel(x, y);
        runs.append({{1, 1, 1}, white});
        runs.append({{0, 0, 0}, m_textHeight - white});
        ramp -= m_textHeight;
    }
    // The ramp depends only on x, so the rows above and below the box form one run.
    if (ramp > 0)
        runs.append({rgb(x, m_height - 1), ramp});
    return runs;
}

int ColourBars::sample(quint16 format, int x, int y, int channel, int range) const
{
    const Rgb c = rgb(x, y);
    // Format 0x0103 gives G, B, R for channels 0, 1, 2 at full range, ignoring range.
    if (format == 0x0103) {
        const double v = channel == 0 ? c.g : channel == 1 ? c.b : c.r;
        return code10(1023.0 * v);
    }
    int ycc[3];
    encodeYcc(c, range, ycc);
    // Channel numbers outside 0..2 are clamped.
    return ycc[std::clamp(channel, 0, 2)];
}

// ---- frames ---------------------------------------------------------------

QByteArray makeColourBarFrame(quint16 format, int width, int height, int range, const Timecode& timecode,
                              int rowStride, bool allBcdTimecode)
{
    // Clamped to 0..65535, so each fits 16 bits.
    width = std::clamp(width, 0, 0xFFFF);
    height = std::clamp(height, 0, 0xFFFF);
    // Format 0x0001 packs 6 pixels into 16 bytes in whole groups: width 1920 gives 320 groups and
    // 5120 bytes. Other formats use 4 bytes a pixel.
    const int least = format == 0x0001 ? 16 * ((width + 5) / 6) : 4 * width;
    if (rowStride <= 0)
        rowStride = least;
    // The buffer is zero-filled, so padding, unused bits and the rows of unknown formats stay
    // zero.
    QByteArray out(12 + qint64(height) * rowStride, '\0');
    uchar* p = reinterpret_cast<uchar*>(out.data());
    writeFrameHead(p, width, height, rowStride, format, timecode.word(allBcdTimecode));

    const bool known = format == 0x0001 || format == 0x0002 || format == 0x0102 || format == 0x0103;
    // Even when the rows are left empty, the head is still written.
    if (!known || rowStride < least)
        return out;
    const ColourBars picture(width, height, timecode);
    // One row of samples, reused for every row.
    QVector<int> ycc(3 * width);
    for (int y = 0; y < height; ++y) {
        uchar* row = p + 12 + qint64(y) * rowStride;
        for (int x = 0; x < width; ++x) {
            for (int ch = 0; ch < 3; ++ch)
                ycc[3 * x + ch] = picture.sample(format, x, y, ch, range);
        }
        // Pixels past the width read as 0, which fills the last partial group with zeros.
        auto s = [&](int x, int ch) { return quint64(x < width ? ycc[3 * x + ch] : 0); };
        if (format == 0x0001) {
            // Six pixels in two big-endian groups: Cb0 Y0 Cr0 Y1 Cb1 Y2 | Cr1 Y3 Cb2 Y4 Cr2 Y5;
            // each pair takes the colour differences of its even pixel.
            for (int block = 0; 6 * block < width; ++block) {
                const int x0 = 6 * block;
                // Channel 1 is Cb, 0 is Y and 2 is Cr. Six 10-bit samples fill the low 60 bits of
                // each group, and the top 4 bits stay zero.
                const quint64 g0 = s(x0, 1) << 50 | s(x0, 0) << 40 | s(x0, 2) << 30 | s(x0 + 1, 0) << 20
                    | s(x0 + 2, 1) << 10 | s(x0 + 2, 0);
                const quint64 g1 = s(x0 + 2, 2) << 50 | s(x0 + 3, 0) << 40 | s(x0 + 4, 1) << 30
                    | s(x0 + 4, 0) << 20 | s(x0 + 4, 2) << 10 | s(x0 + 5, 0);
                qToBigEndian<quint64>(g0, row + 16 * block);
                qToBigEndian<quint64>(g1, row + 16 * block + 8);
            }
        } else {
            for (int x = 0; x < width; ++x) {
                // One word per pixel: channel 1 at bit 20, channel 0 at bit 10 and channel 2 at
                // the bottom, with the top 2 bits zero. Format 0x0002 is big-endian; 0x0102 and
                // 0x0103 are little-endian.
                const quint32 word = quint32(s(x, 1)) << 20 | quint32(s(x, 0)) << 10 | quint32(s(x, 2));
                if (format == 0x0002)
                    qToBigEndian<quint32>(word, row + 4 * x);
                else
                    qToLittleEndian<quint32>(word, row + 4 * x);
            }
        }
    }
    return out;
}

// ---- scope frames ---------------------------------------------------------

double waveformRow(double luma)
{
    // Luma 0 lands on row 8 and luma 1 on row 118.
    return 8.0 + 110.0 * luma;
}

// Cb' of ±0.5 spans columns 0..128; splitLinear clamps 128 to 127. The line is inverted so that
// positive Cr' points up.
void vectorCell(double cb, double cr, double* column, double* line)
{
    *column = 64.0 + 128.0 * cb;
    *line = 64.0 - 128.0 * cr;
}

QByteArray colourBarWaveform(const ColourBars& picture)
{
    // Each output line is 256 bytes; the bytes past column 240 stay zero.
    constexpr int kColumns = 240, kRows = 128, kLine = 256;
    QByteArray out(kRows * kLine, '\0');
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0)
        return out;
    QVector<double> lit(kColumns * kRows, 0.0);
    QVector<int> pixels(kColumns, 0);
    for (int x = 0; x < w; ++x) {
        // Several picture columns can share one scope column, so pixels tallies each scope
        // column's total to normalise by.
        const int column = int(qint64(x) * kColumns / w);
        pixels[column] += h;
        for (const ColourBars::Run& run : picture.column(x)) {
            double luma, cb, cr;
            rgbToYcc(run.colour, &luma, &cb, &cr);
            splitLinear(waveformRow(luma), kRows, run.pixels,
                        [&](int row, double weight) { lit[row * kColumns + column] += weight; });
        }
    }
    uchar* bytes = reinterpret_cast<uchar*>(out.data());
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            if (pixels[column] > 0)
                bytes[kLine * (kRows - 1 - row) + column] = brightness(2.0 * lit[row * kColumns + column] / pixels[column]);
        }
    }
    return out;
}

QByteArray colourBarVector(const ColourBars& picture)
{
    constexpr int kSize = 128;
    QByteArray out(kSize * kSize, '\0');
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0)
        return out;
    QVector<double> lit(kSize * kSize, 0.0);
    for (int x = 0; x < w; ++x) {
        for (const ColourBars::Run& run : picture.column(x)) {
            double luma, cb, cr, column, line;
            rgbToYcc(run.colour, &luma, &cb, &cr);
            vectorCell(cb, cr, &column, &line);
            // The nested splits spread each run bilinearly over up to four cells.
            splitLinear(line, kSize, run.pixels, [&](int i, double wi) {
                splitLinear(column, kSize, wi, [&](int j, double wij) { lit[i * kSize + j] += wij; });
            });
        }
    }
    // A bar covers about a tenth of the picture: a point that holds a fifth
    // of that already shows at full brightness.
    const double total = double(w) * h;
    uchar* bytes = reinterpret_cast<uchar*>(out.data());
    for (int k = 0; k < kSize * kSize; ++k)
        bytes[k] = brightness(lit[k] / total / 0.02);
    return out;
}

} // namespace mncpsim
