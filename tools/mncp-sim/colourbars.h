// The colour-bar picture the simulated devices show by default: seven 75 %
// bars (grey, yellow, cyan, green, magenta, red, blue) over the top two
// thirds, a grey ramp from black to white below them, and a burnt-in time
// code in a black box over the middle of the ramp. Every bar edge falls on
// an even pixel and everything below the bars is grey, so 4:2:2 frames carry
// the picture exactly.
//
// The picture is defined in nominal R'G'B' (0..1) and coded with BT.709
// colour differences; frames, benchmarks and scope frames all start from it.
#ifndef COLOURBARS_H
#define COLOURBARS_H

#include <QByteArray>
#include <QString>
#include <QVector>

namespace mncpsim {

struct Rgb
{
    double r = 0;
    double g = 0;
    double b = 0;
};

// Hours, minutes, seconds and frames.
struct Timecode
{
    int hours = 10;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;

    // The time code `count` frames after 00:00:00:00 at `fps` frames a
    // second, wrapping after 24 hours.
    static Timecode fromFrameCount(qint64 count, int fps = 25);
    qint64 frameCount(int fps = 25) const;
    QString text() const; // "hh:mm:ss:ff"
    // The four header bytes, hours first: binary-coded decimal throughout,
    // or only the hours in BCD and the rest binary.
    quint32 word(bool allBcd) const;
};

// BT.709 luma and colour differences of a nominal colour: Y' 0..1, Cb' and
// Cr' -0.5..0.5.
void rgbToYcc(const Rgb& rgb, double* y, double* cb, double* cr);

// 10-bit Y'CbCr of a nominal colour in an input range (the MNCP_RANGE_*
// codes: 1 video, 2 extended, 3 SMPTE full, 4 full; any other value codes
// as video, the levels a monitor sends). out: Y, Cb, Cr.
void encodeYcc(const Rgb& rgb, int range, int out[3]);

// The nominal colours of the seven bars, left to right.
const QVector<Rgb>& barColours();

class ColourBars
{
public:
    ColourBars(int width, int height, const Timecode& timecode = Timecode());

    int width() const { return m_width; }
    int height() const { return m_height; }
    const Timecode& timecode() const { return m_timecode; }

    // Where the parts lie: rows [0, barsEnd()) hold the bars, the ramp
    // fills the rest; bar k covers columns [barEdge(k), barEdge(k + 1)).
    int barsEnd() const { return m_barsEnd; }
    int barEdge(int k) const;
    // The time-code box (empty when the picture is too small to hold it).
    int textLeft() const { return m_textLeft; }
    int textTop() const { return m_textTop; }
    int textWidth() const { return m_textWidth; }
    int textHeight() const { return m_textHeight; }

    // The nominal colour of pixel (x, y).
    Rgb rgb(int x, int y) const;

    // Column x as the colours it shows and how many of its pixels show each.
    struct Run
    {
        Rgb colour;
        int pixels;
    };
    QVector<Run> column(int x) const;

    // The 10-bit sample of pixel (x, y) as a frame of `format` carries it,
    // with the channel numbering of frameSample (simcapture.h): Y, Cb, Cr
    // coded for `range` in the YCbCr formats; G, B, R at full range (0..1023)
    // in format 0x0103, which carries no range.
    int sample(quint16 format, int x, int y, int channel, int range) const;

private:
    bool textPixel(int x, int y) const;

    int m_width;
    int m_height;
    Timecode m_timecode;
    int m_barsEnd;
    QVector<int> m_edges;
    int m_scale = 0;
    int m_textLeft = 0;
    int m_textTop = 0;
    int m_textWidth = 0;
    int m_textHeight = 0;
    QString m_text;
};

// A whole frame-capture reply payload holding the picture, in any of the
// four pixel formats (others get black rows of 4 bytes a pixel). Unused bits
// and row padding are zero; rowStride 0 takes the least the format needs.
QByteArray makeColourBarFrame(quint16 format, int width, int height, int range, const Timecode& timecode,
                              int rowStride = 0, bool allBcdTimecode = true);

// The scope frames a device computes from the picture (sizes and placement
// as the scope stream reads them). Waveform: column j of 240 covers the
// picture's columns j * width / 240 on; the luma of every pixel lights the
// row at 8 + 1.1 x its level in percent (0 % row 8, 100 % row 118, split
// between the two nearest rows), line 127 - row of the frame. Vector: Cb'
// runs with the columns (64 + 128 Cb'), Cr' up the lines (64 - 128 Cr'),
// split between the four nearest cells. Brightness grows with the share of
// the picture's pixels that land on a point and saturates.
QByteArray colourBarWaveform(const ColourBars& picture);
QByteArray colourBarVector(const ColourBars& picture);

// The waveform row (0..127, fractional) and the vector cell (column, line)
// where a nominal colour lands.
double waveformRow(double luma);
void vectorCell(double cb, double cr, double* column, double* line);

} // namespace mncpsim

#endif // COLOURBARS_H
