// The simulator's colour-bar picture: what the capture item makes of it in
// every pixel format and input range, its time code, and the scope frames a
// device computes from it.
#include "captureframe.h"
#include "colourbars.h"
#include "mncp.h"
#include "simbox.h"
#include "simcapture.h"
#include "simscope.h"
#include "testsupport.h"

#include <QtTest>

#include <cmath>

using mncpsim::ColourBars;
using mncpsim::Timecode;

namespace {

// 75 % bars, left to right, as 8-bit RGB after decoding (0.75 x 255).
const QRgb kBars[7] = {qRgb(191, 191, 191), qRgb(191, 191, 0), qRgb(0, 191, 191), qRgb(0, 191, 0),
                       qRgb(191, 0, 191),   qRgb(191, 0, 0),   qRgb(0, 0, 191)};

// BT.709 levels of the bars in percent, and their colour differences
// (Cb', Cr'), worked out by hand from Kr = 0.2126, Kb = 0.0722.
const double kLumaPercent[7] = {75.0, 69.585, 59.055, 53.64, 21.36, 15.945, 5.415};
const double kColourDifference[6][2] = {
    {-0.375, 0.034385},    // yellow
    {0.085929, -0.375},    // cyan
    {-0.289071, -0.340615}, // green
    {0.289071, 0.340615},  // magenta
    {-0.085929, 0.375},    // red
    {0.375, -0.034385},    // blue
};

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

class TestColourBars : public QObject
{
    Q_OBJECT
private slots:
    void decodesAsBars_data();
    void decodesAsBars();
    void timecode_data();
    void timecode();
    void smallPictureHasNoText();
    void columnsHoldTheirPixels();
    void waveformShowsBarLevels();
    void vectorShowsBarPoints();
    void simulatorServesThePicture();
};

void TestColourBars::decodesAsBars_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("width");
    // Exact levels where the range is the one the decoder's set was made for;
    // 4 (full) is decoded with the video set, as a monitor's range 0.
    for (int range : {0, 1, 2, 3}) {
        for (int format : {0x0001, 0x0002, 0x0102}) {
            const QString name = QStringLiteral("format %1, range %2").arg(format, 4, 16, QLatin1Char('0')).arg(range);
            QTest::newRow(qPrintable(name)) << format << range << (format == 0x0001 ? 646 : 640);
        }
    }
    QTest::newRow("RGB, no range") << 0x0103 << 2 << 640;
}

// The decoded picture shows each bar in its colour, the ramp from black to
// white and a white-on-black time code.
void TestColourBars::decodesAsBars()
{
    QFETCH(int, format);
    QFETCH(int, range);
    QFETCH(int, width);
    const int height = 360;
    const Timecode tc{10, 0, 1, 12};
    const ColourBars picture(width, height, tc);
    CaptureFrame item;
    item.receiveFrame(mncpsim::makeColourBarFrame(quint16(format), width, height, range, tc), unsigned(range));
    const QImage image = item.image();
    QCOMPARE(image.size(), QSize(width, height));

    for (int k = 0; k < 7; ++k) {
        const int left = picture.barEdge(k), right = picture.barEdge(k + 1);
        QVERIFY(right - left > 80);
        for (int x : {left, (left + right) / 2, right - 1}) {
            for (int y : {0, picture.barsEnd() - 1}) {
                const QRgb got = image.pixel(x, y);
                QVERIFY2(near(got, kBars[k], 1), qPrintable(QStringLiteral("bar %1 at (%2, %3): %4")
                                                                 .arg(k).arg(x).arg(y).arg(rgbText(got))));
            }
        }
    }
    const int rampRow = height - 1;
    QVERIFY(near(image.pixel(0, rampRow), qRgb(0, 0, 0), 1));
    QVERIFY(near(image.pixel(width - 1, rampRow), qRgb(255, 255, 255), 1));
    QVERIFY(near(image.pixel(width / 2, rampRow), qRgb(128, 128, 128), 2));

    QVERIFY(picture.textWidth() > 0);
    int white = 0, black = 0;
    for (int y = picture.textTop(); y < picture.textTop() + picture.textHeight(); ++y) {
        for (int x = picture.textLeft(); x < picture.textLeft() + picture.textWidth(); ++x) {
            const QRgb c = image.pixel(x, y);
            white += near(c, qRgb(255, 255, 255), 1);
            black += near(c, qRgb(0, 0, 0), 1);
        }
    }
    QCOMPARE(white + black, picture.textWidth() * picture.textHeight());
    QVERIFY(white > 100 && black > white);
}

void TestColourBars::timecode_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("bcd");
    QTest::addColumn<quint32>("mixed");
    QTest::newRow("start of day") << qint64(0) << "00:00:00:00" << 0x00000000u << 0x00000000u;
    QTest::newRow("ten hours") << qint64(10 * 3600 * 25) << "10:00:00:00" << 0x10000000u << 0x10000000u;
    QTest::newRow("last frame of a second") << qint64(10 * 3600 * 25 + 59 * 25 + 24) << "10:00:59:24"
                                            << 0x10005924u << 0x10003B18u;
    QTest::newRow("minutes carry") << qint64(12 * 3600 * 25 + 10 * 1500 + 59 * 25 + 5) << "12:10:59:05"
                                   << 0x12105905u << 0x120A3B05u;
    QTest::newRow("wraps after a day") << qint64(24 * 3600 * 25 + 3) << "00:00:00:03" << 0x00000003u
                                       << 0x00000003u;
}

void TestColourBars::timecode()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QFETCH(quint32, bcd);
    QFETCH(quint32, mixed);
    const Timecode tc = Timecode::fromFrameCount(count);
    QCOMPARE(tc.text(), text);
    QCOMPARE(tc.word(true), bcd);
    QCOMPARE(tc.word(false), mixed);
    QCOMPARE(Timecode::fromFrameCount(tc.frameCount()).text(), text);

    // The header carries the word as the capture item reads it.
    CaptureFrame item;
    item.setModel(QStringLiteral("Quorbel"));
    item.receiveFrame(mncpsim::makeColourBarFrame(0x0002, 2, 2, 1, tc), 1);
    QCOMPARE(item.frameTimecodeText(), QStringLiteral("TC ") + text);
    item.setModel(QStringLiteral("WZ784"));
    item.receiveFrame(mncpsim::makeColourBarFrame(0x0002, 2, 2, 1, tc, 0, false), 1);
    QCOMPARE(item.frameTimecodeText(), QStringLiteral("TC ") + text);
}

// A picture too small for the time code shows bars and ramp only; a frame
// of no size is a bare header.
void TestColourBars::smallPictureHasNoText()
{
    const ColourBars tiny(64, 36);
    QCOMPARE(tiny.textWidth(), 0);
    for (int x = 0; x < 64; ++x)
        QCOMPARE(tiny.rgb(x, 35).g, x / 63.0);
    QCOMPARE(mncpsim::makeColourBarFrame(0x0001, 0, 10, 1, Timecode()).size(), 12);
    QCOMPARE(mncpsim::makeColourBarFrame(0x0002, 10, 0, 1, Timecode()).size(), 12);
    QVERIFY(mncpsim::colourBarWaveform(ColourBars(0, 0)).count('\0') == 32768);
}

// The scope frames are worked out column by column: each column's runs
// hold exactly its pixels.
void TestColourBars::columnsHoldTheirPixels()
{
    for (const QSize size : {QSize(640, 360), QSize(123, 47), QSize(64, 36)}) {
        const ColourBars picture(size.width(), size.height(), Timecode{23, 59, 59, 24});
        for (int x = 0; x < size.width(); ++x) {
            QMap<QString, int> pixels, runs;
            auto key = [](const mncpsim::Rgb& c) { return QStringLiteral("%1 %2 %3").arg(c.r).arg(c.g).arg(c.b); };
            for (int y = 0; y < size.height(); ++y)
                ++pixels[key(picture.rgb(x, y))];
            for (const ColourBars::Run& run : picture.column(x))
                runs[key(run.colour)] += run.pixels;
            for (const ColourBars::Run& run : picture.column(x))
                QVERIFY(run.pixels >= 0);
            for (auto it = runs.begin(); it != runs.end();) {
                if (it.value() == 0)
                    it = runs.erase(it);
                else
                    ++it;
            }
            QCOMPARE(runs, pixels);
        }
    }
}

// In each bar's columns the rows next to 8 + 1.1 x its level light up, and
// their middle, weighted by the share of pixels each shows, lies on it.
void TestColourBars::waveformShowsBarLevels()
{
    const ColourBars picture(640, 360);
    const QByteArray wave = mncpsim::colourBarWaveform(picture);
    QCOMPARE(wave.size(), 32768);
    for (int k = 0; k < 7; ++k) {
        const double want = 8 + 1.1 * kLumaPercent[k];
        const int first = picture.barEdge(k) * 240 / 640 + 1, last = (picture.barEdge(k + 1) - 1) * 240 / 640 - 1;
        for (int column = first; column <= last; ++column) {
            // Where the ramp below the bars passes the bar's level it lights
            // the same rows.
            const double rampRow = 8 + 110.0 * (column + 0.5) * 640 / 240 / 639;
            if (std::abs(rampRow - want) < 3)
                continue;
            double sum = 0, weight = 0;
            for (int row = 0; row < 128; ++row) {
                const int v = quint8(wave[256 * (127 - row) + column]);
                if (v < 30 || std::abs(row - want) > 1.5)
                    continue;
                sum += row * double(v) * v;
                weight += double(v) * v;
            }
            QVERIFY2(weight > 0, qPrintable(QStringLiteral("bar %1, column %2: no trace").arg(k).arg(column)));
            QVERIFY2(std::abs(sum / weight - want) < 0.15,
                     qPrintable(QStringLiteral("bar %1 column %2 at row %3, want %4").arg(k).arg(column)
                                    .arg(sum / weight).arg(want)));
        }
    }
    // Nothing lights above 100 % or below 0 %.
    for (int row = 119; row < 128; ++row)
        for (int column = 0; column < 240; ++column)
            QCOMPARE(int(quint8(wave[256 * (127 - row) + column])), 0);
}

// Beyond the centre (where grey, ramp and time code land) the frame holds
// exactly six bright spots, each at the colour-difference position of a bar.
void TestColourBars::vectorShowsBarPoints()
{
    const QByteArray vec = mncpsim::colourBarVector(ColourBars(640, 360));
    QCOMPARE(vec.size(), 16384);
    QCOMPARE(int(quint8(vec[128 * 64 + 64])), 255);
    int found[6] = {};
    for (int i = 0; i < 128; ++i) {
        for (int j = 0; j < 128; ++j) {
            if (quint8(vec[128 * i + j]) == 0 || (std::abs(i - 64) <= 1 && std::abs(j - 64) <= 1))
                continue;
            int hit = -1;
            for (int b = 0; b < 6; ++b) {
                const double column = 64 + 128 * kColourDifference[b][0];
                const double line = 64 - 128 * kColourDifference[b][1];
                if (std::abs(j - column) < 1.001 && std::abs(i - line) < 1.001)
                    hit = b;
            }
            QVERIFY2(hit >= 0, qPrintable(QStringLiteral("light at line %1, column %2").arg(i).arg(j)));
            found[hit] += quint8(vec[128 * i + j]);
        }
    }
    for (int b = 0; b < 6; ++b)
        QVERIFY2(found[b] >= 255, qPrintable(QStringLiteral("bar %1 shows %2").arg(b + 1).arg(found[b])));
}

// Over loopback the simulated box sends the picture coded in the range of
// its active channel, with a time code that runs, and scope frames of the
// same picture; content=random brings back the seeded frames.
void TestColourBars::simulatorServesThePicture()
{
    mncpsim::Simulator sim;
    auto box = std::make_unique<mncpsim::SimBox>();
    box->state().mode1Ch1.range = MNCP_RANGE_SMPTE_FULL;
    sim.setPersonality(std::move(box));
    sim.addStandardResponders();
    sim.setOption(QStringLiteral("frame_format"), 0x0001);
    QVERIFY(sim.listenOnFreeLoopback());
    testsupport::RecordingDevice device;
    QVERIFY(device.connectTo(sim));
    auto ask = [&](quint16 protocol, quint16 request) {
        const int before = device.received.size();
        device.appendCmd(protocol, request);
        return testsupport::waitUntil([&] { return device.received.size() > before; })
            ? device.received.last().payload
            : QByteArray();
    };

    const QByteArray first = ask(MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_AFTER_LUTS);
    QVERIFY(first.size() > 12);
    const quint32 word = qFromBigEndian<quint32>(first.constData() + 8);
    // The time code runs: a later capture comes with a later one, once a
    // frame of the signal has passed.
    QByteArray second;
    QVERIFY(testsupport::waitUntil([&] {
        second = ask(MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_BEFORE_LUTS);
        return second.size() > 12 && qFromBigEndian<quint32>(second.constData() + 8) != word;
    }));
    Timecode tc;
    for (qint64 n = Timecode{10, 0, 0, 0}.frameCount(); n < Timecode{10, 1, 0, 0}.frameCount(); ++n) {
        if (Timecode::fromFrameCount(n).word(true) == word) {
            tc = Timecode::fromFrameCount(n);
            break;
        }
    }
    QCOMPARE(tc.word(true), word);
    QCOMPARE(first, mncpsim::makeColourBarFrame(0x0001, 640, 360, MNCP_RANGE_SMPTE_FULL, tc));
    QVERIFY(qFromBigEndian<quint32>(second.constData() + 8) > word);

    // The vector holds no time code; the waveform shows it only in the
    // columns under its box.
    const ColourBars picture(640, 360);
    QCOMPARE(ask(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_VECTOR), mncpsim::colourBarVector(picture));
    const QByteArray both = ask(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM_VECTOR);
    QCOMPARE(both.size(), 32768 + 16384);
    QCOMPARE(both.mid(32768), mncpsim::colourBarVector(picture));
    const QByteArray wave = mncpsim::colourBarWaveform(picture);
    const int boxFirst = picture.textLeft() * 240 / 640, boxLast = (picture.textLeft() + picture.textWidth()) * 240 / 640;
    for (int line = 0; line < 128; ++line) {
        for (int column = 0; column < 240; ++column) {
            if (column < boxFirst || column > boxLast)
                QCOMPARE(both[256 * line + column], wave[256 * line + column]);
        }
    }

    sim.setOption(QStringLiteral("content"), QStringLiteral("random"));
    sim.setOption(QStringLiteral("seed"), 5);
    QCOMPARE(ask(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM), mncpsim::makeScopeFrame(1, 5, 2));
    QCOMPARE(ask(MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_BEFORE_LUTS),
             mncpsim::makeFrame(0x0001, 640, 360, 5));
}

QTEST_MAIN(TestColourBars)

#include "tst_colourbars.moc"
