// The capture item's frames: its capture request on the wire, the decoding
// of every pixel format against a plain reference decoder written here, the
// colour conversion's rounding, refused replies, time codes and drawing.
#include "capturedevice.h"
#include "captureframe.h"
#include "logging.h"
#include "mncp.h"
#include "mncpsim.h"
#include "mncptypes.h"
#include "quorbelutils.h"
#include "quorbelutils_p.h"
#include "simcapture.h"
#include "testsupport.h"

#include <QLoggingCategory>
#include <QFontMetricsF>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

using mncpsim::Simulator;
using testsupport::LogCapture;
using testsupport::waitUntil;

namespace {

// ---- the reference decoder ---------------------------------------------
// Written straight from the payload description, one pixel at a time, with
// nothing shared with the item's decoder.

struct RefCoefficients
{
    // kY is the weight of Y, shared by all three channels; each channel then has its own Cb
    // weight, Cr weight and constant offset, in R, G, B order.
    double kY, cbR, crR, offR, cbG, crG, offG, cbB, crB, offB;
};

// Ranges 1, 2 and 3 pick their own sets; any other value, such as 0, 4 or -1 in the edge cases,
// gets the rounded default set. For example, in set 1 Y 940 with Cb = Cr = 512 gives 940 x
// 1.167808 + 512 x 1.797925 - 995.2772, about 1023, while Y 64 gives about 0.
RefCoefficients refCoefficients(int range)
{
    if (range == 1)
        return {1.167808219, 0, 1.79792477, -995.2772083, -0.213864189, -0.534571699, 308.4594488,
                2.11863228, 0, -1159.479453};
    if (range == 2)
        return {1.071204188, 0, 1.68684879, -932.2236483, -0.200651637, -0.501545804, 290.9680216,
                1.987742956, 0, -1086.281461};
    if (range == 3)
        return {1.007881773, 0, 1.58713359, -816.6439252, -0.188790457, -0.471897776, 334.2408479,
                1.870240909, 0, -961.5948726};
    return {1.1678, 0, 1.7979, -995.3, -0.2139, -0.5346, 308.4595, 2.1186, 0, -1159.48};
}

int refRound(float v)
{
    const double d = v;
    // Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3; the float is widened to
    // double first, so its value is kept exactly.
    return d >= 0 ? int(std::floor(d + 0.5)) : -int(std::floor(-d + 0.5));
}

// volatile: the optimiser may not merge or skip the single-precision steps.
int refChannel(double kY, double wCb, double wCr, double offset, int y, int cb, int cr)
{
    // Each step multiplies in double and then rounds the running sum to float, in the order Y, Cb,
    // Cr, offset. A different order or precision can move a sum such as 671.4996 across the .5
    // boundary.
    volatile float acc = float(double(y) * kY);
    acc = float(double(acc) + double(cb) * wCb);
    acc = float(double(acc) + double(cr) * wCr);
    acc = float(double(acc) + offset);
    return refRound(acc);
}

void refConvert(int range, int y, int cb, int cr, int out[3])
{
    const RefCoefficients c = refCoefficients(range);
    out[0] = refChannel(c.kY, c.cbR, c.crR, c.offR, y, cb, cr);
    out[1] = refChannel(c.kY, c.cbG, c.crG, c.offG, y, cb, cr);
    out[2] = refChannel(c.kY, c.cbB, c.crB, c.offB, y, cb, cr);
}

// Clamps a 10-bit result to 8 bits: above 1023 gives 255, below 0 gives 0, and otherwise it
// divides by 4 with truncation, so 938 gives 234 and 60 gives 15.
int to8(int v) { return v > 1023 ? 255 : v < 0 ? 0 : v / 4; }

// Casting through uchar keeps bytes of 0x80 and above from turning negative.
uint byteAt(const QByteArray& b, qint64 i) { return uchar(b.at(int(i))); }

quint64 bigEndian(const QByteArray& b, qint64 at, int n)
{
    // The first byte ends up most significant.
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | byteAt(b, at + i);
    return v;
}

quint64 littleEndian(const QByteArray& b, qint64 at, int n)
{
    quint64 v = 0;
    // Reads from the last byte down, so the last byte ends up most significant.
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | byteAt(b, at + i);
    return v;
}

// Extracts the field from bit high down to bit low inclusive; for example, bits(0xC0100403, 9, 0)
// is 3.
int bits(quint64 word, int high, int low) { return int((word >> low) & ((1ull << (high - low + 1)) - 1)); }

// Samples of pixel (x, y): Y, Cb, Cr (G, B, R for the RGB format).
void refSamples(const QByteArray& payload, int x, int y, int s[3])
{
    // The header holds width, height, stride and format as big-endian 16-bit values at bytes 0, 2,
    // 4 and 6, and pixel rows start at byte 12.
    const int stride = int(bigEndian(payload, 4, 2));
    const int format = int(bigEndian(payload, 6, 2));
    const qint64 row = 12 + qint64(y) * stride;
    if (format == 0x0001) {
        // Packed 4:2:2 stores three Y samples in each 8-byte group and six pixels in each 16-byte
        // block; g holds this pixel's Y, and g0 and g1 are the two groups of its block.
        const quint64 g = bigEndian(payload, row + 8 * (x / 3), 8);
        const quint64 g0 = bigEndian(payload, row + 16 * (x / 6), 8);
        const quint64 g1 = bigEndian(payload, row + 16 * (x / 6) + 8, 8);
        // Within a group, Y for x % 3 = 0, 1, 2 sits at bits 49..40, 29..20 and 9..0; for example,
        // pixel 4 is in group 1 at bits 29..20.
        const int yPos[3][2] = {{49, 40}, {29, 20}, {9, 0}};
        s[0] = bits(g, yPos[x % 3][0], yPos[x % 3][1]);
        // The two pixels of each pair share one Cb and one Cr. Pair 2 (pixels 4 and 5) takes both
        // from the block's second group.
        switch ((x % 6) / 2) {
        case 0:
            s[1] = bits(g0, 59, 50);
            s[2] = bits(g0, 39, 30);
            break;
        case 1:
            s[1] = bits(g0, 19, 10);
            s[2] = bits(g1, 59, 50);
            break;
        default:
            s[1] = bits(g1, 39, 30);
            s[2] = bits(g1, 19, 10);
            break;
        }
        return;
    }
    // Word formats keep one pixel per 4 bytes: format 0x0002 is big-endian, every other word
    // format here is read little-endian, and bits 31..30 are never read.
    const quint64 w = format == 0x0002 ? bigEndian(payload, row + 4 * x, 4) : littleEndian(payload, row + 4 * x, 4);
    s[0] = bits(w, 19, 10);
    s[1] = bits(w, 29, 20);
    s[2] = bits(w, 9, 0);
}

QRgb refPixel(const QByteArray& payload, int x, int y, int range)
{
    const int format = int(bigEndian(payload, 6, 2));
    int s[3];
    refSamples(payload, x, y, s);
    int rgb[3];
    // The RGB format skips the conversion and ignores the range: the 10-bit G, B and R samples are
    // just divided by 4, so R 1020, G 512, B 8 become 255, 128, 2.
    if (format == 0x0103) {
        rgb[0] = s[2] / 4;
        rgb[1] = s[0] / 4;
        rgb[2] = s[1] / 4;
    } else {
        refConvert(range, s[0], s[1], s[2], rgb);
        for (int& v : rgb)
            v = to8(v);
    }
    // Alpha is always 255, so the premultiplied image format changes no colour values.
    return qRgba(rgb[0], rgb[1], rgb[2], 255);
}

// The reference decoder's picture of a payload.
QImage referenceImage(const QByteArray& payload, int range)
{
    const int w = int(bigEndian(payload, 0, 2));
    const int h = int(bigEndian(payload, 2, 2));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = refPixel(payload, x, y, range);
    }
    return image;
}

QString firstMismatch(const QImage& image, const QImage& want)
{
    // Reports size, then pixel format, then the first differing pixel in row order; an empty
    // string means the two images are identical.
    if (image.size() != want.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(image.width()).arg(image.height()).arg(want.width()).arg(want.height());
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return QStringLiteral("image format %1").arg(int(image.format()));
    for (int y = 0; y < want.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const QRgb* wanted = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < want.width(); ++x)
            if (line[x] != wanted[x])
                return QStringLiteral("pixel (%1, %2): 0x%3, expected 0x%4")
                    .arg(x).arg(y).arg(line[x], 8, 16, QLatin1Char('0')).arg(wanted[x], 8, 16, QLatin1Char('0'));
    }
    return QString();
}

QString firstMismatch(const QImage& image, const QByteArray& payload, int range)
{
    return firstMismatch(image, referenceImage(payload, range));
}

// ---- the decoding paths --------------------------------------------------
// Every test that decodes runs on each path this processor runs, through the
// item as the application has it, and on the plain loops that processors
// without SSE2 run (kPlainLoops), straight from the library.

constexpr int kPlainLoops = -1;

// Rows of a data table, one per path, named after it.
void addPathRows(const std::function<void(int path, const QByteArray& name)>& add, bool plainLoops = false)
{
    // One row for each path that runnableDecodePaths() lists, in that order; the plain-loops row
    // is added only when the caller asks for it.
    for (QuorbelUtils::DecodePath path : QuorbelUtils::runnableDecodePaths())
        add(int(path), QuorbelUtils::decodePathName(path));
    if (plainLoops)
        add(kPlainLoops, "plain loops");
}

// Makes the item decode on a path while it lives.
class ForcedPath
{
public:
    // Remembers the current path and restores it in the destructor, so a test that returns early
    // on a failed check still leaves the default path in place.
    explicit ForcedPath(int path)
        : m_before(QuorbelUtils::decodePath())
    {
        if (path != kPlainLoops)
            m_forced = QuorbelUtils::forceDecodePath(QuorbelUtils::DecodePath(path));
    }
    ~ForcedPath() { QuorbelUtils::forceDecodePath(m_before); }
    // False for the plain-loops marker, or when forceDecodePath refused the path; decodeOn then
    // returns a null image, which fails the comparison.
    bool forced() const { return m_forced; }

private:
    QuorbelUtils::DecodePath m_before;
    bool m_forced = false;
};

// The picture of a payload decoded on a path.
QImage decodeOn(int path, const QByteArray& payload, int range)
{
    QuorbelUtils::FrameHeader h;
    const uchar* bytes = reinterpret_cast<const uchar*>(payload.constData());
    // A header that cannot be read gives a null image, which firstMismatch reports as a size
    // difference.
    if (!QuorbelUtils::readFrameHeader(bytes, payload.size(), &h))
        return QImage();
    if (path == kPlainLoops) {
        QImage image(h.width, h.height, QImage::Format_ARGB32_Premultiplied);
        // Decodes the pixel rows starting after the 12-byte header, with the coefficient set for
        // the range, straight into the new image's memory.
        QuorbelUtils::detail::decodeYCbCrGeneric(h, bytes + 12, QuorbelUtils::conversionCoefficients(range),
                                                 image.bits(), image.bytesPerLine());
        return image;
    }
    ForcedPath forced(path);
    if (!forced.forced())
        return QImage();
    CaptureFrame item;
    item.receiveFrame(payload, unsigned(range));
    return item.image();
}

// A frame of one pixel per (Y, Cb, Cr) triple, `width` to a row, in format
// 0x0002, 0x0102 or packed 4:2:2 (0x0001: each pair keeps the chroma of its
// even pixel).
QByteArray ycbcrFrame(const QVector<std::array<int, 3>>& pixels, int width, quint16 format = 0x0002)
{
    // Height rounds up, so 7 pixels at width 3 make 3 rows; positions left without a pixel stay
    // zero.
    const int height = (pixels.size() + width - 1) / width;
    // Word formats take 4 bytes per pixel; packed takes 16 bytes per started block of six, so
    // width 7 needs 32 bytes.
    const int stride = format == 0x0001 ? 16 * ((width + 5) / 6) : 4 * width;
    QByteArray p(12 + stride * height, '\0');
    qToBigEndian<quint16>(quint16(width), p.data());
    qToBigEndian<quint16>(quint16(height), p.data() + 2);
    qToBigEndian<quint16>(quint16(stride), p.data() + 4);
    qToBigEndian<quint16>(format, p.data() + 6);
    for (int i = 0; i < pixels.size(); ++i) {
        const int x = i % width;
        char* row = p.data() + 12 + stride * (i / width);
        if (format != 0x0001) {
            // Cb goes to bits 29..20, Y to 19..10 and Cr to 9..0, matching what refSamples reads.
            const quint32 word = quint32(pixels[i][1]) << 20 | quint32(pixels[i][0]) << 10 | quint32(pixels[i][2]);
            if (format == 0x0002)
                qToBigEndian<quint32>(word, row + 4 * x);
            else
                qToLittleEndian<quint32>(word, row + 4 * x);
            continue;
        }
        // Y of pixel x at bits 40, 20, 0 of group x / 3; Cb and Cr of pair
        // k = x / 2 per the layout Cb0 Y0 Cr0 Y1 Cb1 Y2 | Cr1 Y3 Cb2 Y4 Cr2 Y5.
        const auto put = [&](int group, int shift, int value) {
            char* at = row + 8 * group;
            // ORs the sample into the group; this works because the buffer starts zeroed and each
            // field is written only once.
            qToBigEndian<quint64>(qFromBigEndian<quint64>(at) | quint64(value) << shift, at);
        };
        put(x / 3, 40 - 20 * (x % 3), pixels[i][0]);
        if (x % 2 == 0) {
            // Each entry is {group within the block, shift}; for example, pair 1's Cb is in group
            // 0 at shift 10 (bits 19..10) and its Cr is in group 1 at shift 50.
            static const int cbAt[3][2] = {{0, 50}, {0, 10}, {1, 30}};
            static const int crAt[3][2] = {{0, 30}, {1, 50}, {1, 10}};
            const int block = x / 6, pair = (x % 6) / 2;
            put(2 * block + cbAt[pair][0], cbAt[pair][1], pixels[i][1]);
            put(2 * block + crAt[pair][0], crAt[pair][1], pixels[i][2]);
        }
    }
    return p;
}

QByteArray header(int width, int height, int stride, int format, quint32 timecode = 0)
{
    // Gives only the 12-byte big-endian header, so tests can follow it with exactly as many pixel
    // bytes as they want, too few included.
    QByteArray p(12, '\0');
    qToBigEndian<quint16>(quint16(width), p.data());
    qToBigEndian<quint16>(quint16(height), p.data() + 2);
    qToBigEndian<quint16>(quint16(stride), p.data() + 4);
    qToBigEndian<quint16>(quint16(format), p.data() + 6);
    qToBigEndian<quint32>(timecode, p.data() + 8);
    return p;
}

// Debug lines of the capture category are captured while it lives.
struct CaptureLog
{
    CaptureLog() { category().setEnabled(QtDebugMsg, true); }
    ~CaptureLog() { category().setEnabled(QtDebugMsg, false); }
    static QLoggingCategory& category() { return const_cast<QLoggingCategory&>(lcCapture()); }
    int count(const QString& text) const
    {
        int n = 0;
        // Counts messages that contain the text, one per matching message.
        for (const QString& m : log.messages())
            n += m.contains(text) ? 1 : 0;
        return n;
    }
    LogCapture log;
};

} // namespace

class TestCaptureFrame : public QObject
{
    Q_OBJECT

private slots:
    void captureRequestOnTheWire_data();
    void captureRequestOnTheWire();
    void captureRefusedWithoutConnectedLink_data();
    void captureRefusedWithoutConnectedLink();

    void decodingPaths();
    void conversionEdgeCases_data();
    void conversionEdgeCases();
    void conversionMatchesReference_data();
    void conversionMatchesReference();
    void publicConversionMatchesReference();
    void coloursJustBelowAStep_data();
    void coloursJustBelowAStep();
    void sampleUnpacking();
    void spareHelpers();

    void everyFormatFromTheSimulator_data();
    void everyFormatFromTheSimulator();

    void malformedFramesAreRefused_data();
    void malformedFramesAreRefused();
    void emptyAndUnknownFrames();

    void timecodeText_data();
    void timecodeText();
    void paintGeometry_data();
    void paintGeometry();
    void paintsFrameAndTimecodeBox();
    void timecodeBoxHoldsItsText_data();
    void timecodeBoxHoldsItsText();

    void qmlInterface();
};

// ---- sending ---------------------------------------------------------------

void TestCaptureFrame::captureRequestOnTheWire_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("request");
    QTest::newRow("before LUTs") << 0 << 0;
    QTest::newRow("after LUTs") << 1 << 1;
    QTest::newRow("257 keeps its low byte") << 257 << 1;
    QTest::newRow("-1 is 0xFF") << -1 << 0xFF;
}

// The request byte is the low byte of the id: 257 sends 1 and -1 sends 0xFF, with an empty
// payload.
void TestCaptureFrame::captureRequestOnTheWire()
{
    QFETCH(int, id);
    QFETCH(int, request);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    CaptureDevice device;
    CaptureFrame item;
    device.registerItem(&item);
    QVERIFY(testsupport::connectDevice(device, sim.addressText()));

    // Started after connecting, so the single "appendCmd" line counted is the capture command's,
    // with the request in four hex digits.
    CaptureLog log;
    item.captureFrame(id);
    QVERIFY(sim.waitForCommands(1));
    const mncpsim::Command c = sim.commands().first();
    QCOMPARE(int(c.protocol), int(MNCP_PROTOCOL_FRAME_CAPTURE));
    QCOMPARE(int(c.request), request);
    QVERIFY(c.payload.isEmpty());
    QCOMPARE(log.count(QStringLiteral("appendCmd: add cmd: 0x0400 - 0x%1").arg(request, 4, 16, QLatin1Char('0'))), 1);
}

void TestCaptureFrame::captureRefusedWithoutConnectedLink_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("text");
    const QString null = QStringLiteral("Error: CaptureFrame class holds NULL pointer to required SocketHandler.");
    const QString unconnected = QStringLiteral("Error: CaptureFrame's SocketHandler is not connected.");
    QTest::newRow("never registered") << "none" << null;
    QTest::newRow("disconnected") << "disconnected" << unconnected;
    QTest::newRow("connecting") << "connecting" << unconnected;
    QTest::newRow("device destroyed") << "destroyed" << null;
}

void TestCaptureFrame::captureRefusedWithoutConnectedLink()
{
    QFETCH(QString, situation);
    QFETCH(QString, text);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    CaptureFrame item;
    auto device = std::make_unique<CaptureDevice>();
    // The "none" row never registers the item, so it has no device link at all.
    if (situation != QLatin1String("none"))
        device->registerItem(&item);
    if (situation == QLatin1String("connecting")) {
        // The connection is under way until the event loop runs.
        device->setAddress(sim.addressText());
        // deviceConnect() does not finish until the event loop runs, so the check below sees a
        // state other than connected.
        device->deviceConnect();
        QVERIFY(device->getState() != QAbstractSocket::ConnectedState);
    }
    if (situation == QLatin1String("destroyed"))
        device.reset();

    CaptureLog log;
    item.captureFrame(0);
    const QString full = text + QStringLiteral(" \nUnable to send request to hardware.");
    QCOMPARE(log.count(full), 2); // debug, then critical

    // Nothing was kept to go out later either: once the device is
    // connected, a tally command queued then is the first to arrive.
    if (device) {
        // The connecting row's connection is already under way, so only the other rows start one.
        if (situation != QLatin1String("connecting")) {
            device->setAddress(sim.addressText());
            device->deviceConnect();
        }
        QVERIFY(waitUntil([&] { return device->getState() == QAbstractSocket::ConnectedState; }));
        device->appendCmd(MNCP_PROTOCOL_TALLY, MNCP_TALLY_SET);
        QVERIFY(sim.waitForCommands(1));
        QCOMPARE(int(sim.commands().first().protocol), int(MNCP_PROTOCOL_TALLY));
    } else {
        // With the device gone, nothing ever connected to the simulator.
        QCOMPARE(sim.clientCount(), 0);
    }
}

// ---- conversion ------------------------------------------------------------

// The paths this processor runs, as the other tests' rows name them, and the
// one the item takes unless told otherwise: the fastest. Under an emulated
// processor (tests/support/emulated-cpus.sh) TESSALINE_EXPECT_DECODE_PATHS
// lists the paths that processor has, so that the rows of the tests run
// there are known to have run on them.
void TestCaptureFrame::decodingPaths()
{
    QStringList names;
    for (QuorbelUtils::DecodePath path : QuorbelUtils::runnableDecodePaths())
        names << QString::fromLatin1(QuorbelUtils::decodePathName(path));
    QVERIFY(!names.isEmpty());
    // The portable path is always listed, and listed first.
    QCOMPARE(names.first(), QStringLiteral("portable"));
    const QString expected = qEnvironmentVariable("TESSALINE_EXPECT_DECODE_PATHS");
    if (!expected.isEmpty())
        QCOMPARE(names.join(QLatin1Char(',')), expected);
    qInfo("decoding paths: %s", qPrintable(names.join(QLatin1Char(','))));
    // When the environment chooses the path, the default is no longer the last listed, so the rest
    // does not apply.
    if (qEnvironmentVariableIsSet("TESSALINE_DECODE_PATH"))
        QSKIP("TESSALINE_DECODE_PATH chooses the path");

    QCOMPARE(QString::fromLatin1(QuorbelUtils::decodePathName(QuorbelUtils::decodePath())), names.last());
    // The item, told nothing, decodes every format on it.
    for (quint16 format : {quint16(0x0001), quint16(0x0002), quint16(0x0102), quint16(0x0103)}) {
        // A width of 101 is not a multiple of 6 or of common vector widths, so every format also
        // decodes a partial tail.
        const QByteArray payload = mncpsim::makeFrame(format, 101, 3, 17);
        CaptureFrame item;
        item.receiveFrame(payload, 1);
        const QString mismatch = firstMismatch(item.image(), payload, 1);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("format %1: %2").arg(format).arg(mismatch)));
    }
}

void TestCaptureFrame::conversionEdgeCases_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("tenBit"); // all three channels; -1: not given
    QTest::addColumn<int>("eightBit");
    addPathRows([](int path, const QByteArray& name) {
        // Each row's name starts with the path's name, and the path is its first value.
        const auto row = [&](const char* what) -> QTestData& { return QTest::newRow((name + ": " + what).constData()) << path; };
        row("video black") << 1 << 64 << -1 << 0;
        row("video white") << 1 << 940 << -1 << 255;
        // In set 1, Y 502 gives about 511.5, which rounds to 512 and becomes 128. The default
        // set's rounded weights give about 511.46 for the same input, so the next three rows
        // expect 511 and 127.
        row("video mid grey") << 1 << 502 << 512 << 128;
        row("default mid grey, range 0") << 0 << 502 << 511 << 127;
        row("default mid grey, range 4") << 4 << 502 << 511 << 127;
        row("default mid grey, range -1") << -1 << 502 << 511 << 127;
        row("default white") << 0 << 940 << -1 << 255;
        // In set 2, Y 940 gives about 938.4, which rounds to 938 and becomes 234.
        row("extended 940") << 2 << 940 << 938 << 234;
        row("extended above 1023") << 2 << 1019 << -1 << 255;
        // In set 3, Y 64 gives about 60.5, which rounds to 60 and becomes 15.
        row("smpte full 64") << 3 << 64 << 60 << 15;
        row("smpte full negative") << 3 << 4 << -1 << 0;
    });
}

void TestCaptureFrame::conversionEdgeCases()
{
    QFETCH(int, path);
    QFETCH(int, range);
    QFETCH(int, y);
    QFETCH(int, tenBit);
    QFETCH(int, eightBit);
    const int in[3] = {y, 512, 512};
    // Filled with -9999 first, so any channel that ycbcr2rgb leaves unwritten shows up in the
    // comparison.
    int out[3] = {-9999, -9999, -9999};
    QuorbelUtils::Formulas().ycbcr2rgb(in, out, range);
    if (tenBit >= 0) {
        QCOMPARE(out[0], tenBit);
        QCOMPARE(out[1], tenBit);
        QCOMPARE(out[2], tenBit);
    }
    int ref[3];
    // Every row also checks the public conversion against the reference, including rows whose
    // 10-bit value is not given.
    refConvert(range, y, 512, 512, ref);
    QCOMPARE(out[0], ref[0]);
    QCOMPARE(out[1], ref[1]);
    QCOMPARE(out[2], ref[2]);

    // A single pixel is decoded on the row's path; Cb = Cr = 512 gives a grey, so all three 8-bit
    // channels are equal.
    QCOMPARE(decodeOn(path, ycbcrFrame({{y, 512, 512}}, 1), range).pixel(0, 0),
             qRgba(eightBit, eightBit, eightBit, 255));
}

// Every (Y, Cb) and every (Y, Cr) pair, which is all that B and R depend on,
// every Y with Cb and Cr on a grid of 34 x 34, and a seeded half million of
// G's triples, in every coefficient set, through both word layouts and
// through packed 4:2:2, whose vector paths differ.
void TestCaptureFrame::conversionMatchesReference_data()
{
    QTest::addColumn<int>("path");
    addPathRows([](int path, const QByteArray& name) { QTest::newRow(name.constData()) << path; }, true);
}

void TestCaptureFrame::conversionMatchesReference()
{
    QFETCH(int, path);
    // Built once and shared by every row. The grid's step of 31 runs from 0 to 1023, which gives
    // the 34 values; the random triples use seed 7.
    static const QVector<std::array<int, 3>> pixels = [] {
        QVector<std::array<int, 3>> p;
        for (int c = 0; c < 1024; ++c)
            for (int y = 0; y < 1024; ++y)
                p.append({y, c, c});
        for (int cb = 0; cb < 1024; cb += 31)
            for (int cr = 0; cr < 1024; cr += 31)
                for (int y = 0; y < 1024; ++y)
                    p.append({y, cb, cr});
        for (int i = 0; i < 512 * 1024; ++i)
            p.append({mncpsim::frameSample(7, i, 0, 0), mncpsim::frameSample(7, i, 0, 1),
                      mncpsim::frameSample(7, i, 0, 2)});
        return p;
    }();
    // The reference of each layout and set, made once for all paths.
    static std::map<std::pair<int, int>, std::pair<QByteArray, QImage>> references;
    for (quint16 format : {quint16(0x0002), quint16(0x0102), quint16(0x0001)}) {
        for (int range : {1, 2, 3, 0}) {
            auto& [payload, want] = references[{format, range}];
            if (payload.isEmpty()) {
                // Rows are 1024 pixels wide, so the packed layout ends each row in a partial block
                // (1024 is not a multiple of 6).
                payload = ycbcrFrame(pixels, 1024, format);
                want = referenceImage(payload, range);
            }
            const QString mismatch = firstMismatch(decodeOn(path, payload, range), want);
            QVERIFY2(mismatch.isEmpty(),
                     qPrintable(QStringLiteral("format %1, range %2: %3").arg(format).arg(range).arg(mismatch)));
        }
    }
}

// The 10-bit results of the public conversion agree with the reference.
void TestCaptureFrame::publicConversionMatchesReference()
{
    QuorbelUtils::Formulas f;
    for (int i = 0; i < 200000; ++i) {
        // Seed 11 makes the triples differ from the decoding test's seed 7, yet they stay the same
        // from run to run.
        const int in[3] = {mncpsim::frameSample(11, i, 0, 0), mncpsim::frameSample(11, i, 0, 1),
                           mncpsim::frameSample(11, i, 0, 2)};
        for (int range : {1, 2, 3, 0}) {
            int out[3], ref[3];
            f.ycbcr2rgb(in, out, range);
            refConvert(range, in[0], in[1], in[2], ref);
            QVERIFY2(out[0] == ref[0] && out[1] == ref[1] && out[2] == ref[2],
                     qPrintable(QStringLiteral("range %1, (%2, %3, %4): (%5, %6, %7), expected (%8, %9, %10)")
                                    .arg(range).arg(in[0]).arg(in[1]).arg(in[2])
                                    .arg(out[0]).arg(out[1]).arg(out[2]).arg(ref[0]).arg(ref[1]).arg(ref[2])));
        }
    }
}

// Flat frames of a colour whose red accumulates to a hair below the next
// 8-bit step: a quick estimate lands on the wrong side, so every pixel must
// take the exact conversion, whatever the width leaves of the last step.
void TestCaptureFrame::coloursJustBelowAStep_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("cr");
    QTest::addColumn<int>("red");
    // (94, 512, 866) accumulates to 671.4996 in the video set, (94, 512, 559)
    // to 119.4993 in the default set.
    addPathRows(
        [](int path, const QByteArray& pathName) {
            for (int format : {0x0001, 0x0002, 0x0102})
                for (int width : {1, 7, 16, 31, 33, 95, 96, 97, 200}) {
                    // Widths on either side of 16, 32 and 96 leave every possible tail after the
                    // decoder's wide steps.
                    const QByteArray name =
                        pathName + QStringLiteral(": 0x%1, width %2").arg(format, 4, 16, QLatin1Char('0')).arg(width).toLatin1();
                    // 671.4996 rounds down to 671, and 671 / 4 gives red 167; in the default row
                    // 119.4993 gives 119, and 119 / 4 gives 29.
                    QTest::newRow((name + ", video").constData()) << path << format << width << 1 << 94 << 866 << 167;
                    QTest::newRow((name + ", default").constData()) << path << format << width << 0 << 94 << 559 << 29;
                }
        },
        true);
}

void TestCaptureFrame::coloursJustBelowAStep()
{
    QFETCH(int, path);
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, range);
    QFETCH(int, y);
    QFETCH(int, cr);
    QFETCH(int, red);
    // Three identical rows of the chosen colour, with Cb at the neutral 512.
    const QByteArray payload = ycbcrFrame(QVector<std::array<int, 3>>(3 * width, {y, 512, cr}), width, quint16(format));
    const QImage image = decodeOn(path, payload, range);
    const QString mismatch = firstMismatch(image, payload, range);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The last pixel of the last row is the one a partial tail decodes.
    QCOMPARE(qRed(image.pixel(width - 1, 2)), red);
}

void TestCaptureFrame::sampleUnpacking()
{
    QuorbelUtils::Formulas f;
    // RGB: R 1023, G 0, B 4, unused bits set; the range is ignored.
    QByteArray rgb = header(1, 1, 4, 0x0103);
    // Worked through: 0xC04003FF holds 1023 at bits 9..0, 0 at 19..10 and 4 at 29..20, with bits
    // 31..30 set. The pixel is therefore R 1023 / 4 = 255, G 0, B 4 / 4 = 1, that is 0xFFFF0001.
    rgb.append(QByteArray::fromHex("ff0340c0")); // little-endian 0xC04003FF
    QCOMPARE(f.getCrFromBuf(reinterpret_cast<const uchar*>(rgb.constData()) + 12, 0, 0x0103), 1023);
    QCOMPARE(f.getYFromBuf(reinterpret_cast<const uchar*>(rgb.constData()) + 12, 0, 0x0103), 0);
    QCOMPARE(f.getCbFromBuf(reinterpret_cast<const uchar*>(rgb.constData()) + 12, 0, 0x0103), 4);
    for (unsigned range : {0u, 1u, 3u}) {
        CaptureFrame item;
        item.receiveFrame(rgb, range);
        QCOMPARE(item.image().pixel(0, 0), 0xFFFF0001u);
    }

    // 4:2:2: pixels 0 and 1 share the first and third samples of the first group.
    const QByteArray packed = mncpsim::makeFrame(0x0001, 6, 1, 3);
    const uchar* row = reinterpret_cast<const uchar*>(packed.constData()) + 12;
    const quint64 g0 = bigEndian(packed, 12, 8);
    for (int x : {0, 1}) {
        QCOMPARE(f.getCbFromBuf(row, x, 0x0001), bits(g0, 59, 50));
        QCOMPARE(f.getCrFromBuf(row, x, 0x0001), bits(g0, 39, 30));
    }
    // Pixel 1's Y is the group's second sample, at bits 29..20.
    QCOMPARE(f.getYFromBuf(row, 1, 0x0001), bits(g0, 29, 20));

    // Unknown formats and negative positions give 0.
    QCOMPARE(f.getYFromBuf(row, 0, 0x0003), 0);
    QCOMPARE(f.getCbFromBuf(row, -1, 0x0001), 0);
    QCOMPARE(f.getCrFromBuf(row, -2, 0x0002), 0);
}

void TestCaptureFrame::spareHelpers()
{
    QuorbelUtils::Formulas f;
    QCOMPARE(int(f.scaleRGB(100, 200, 10, 110)), 60);
    // 255 x 255 = 65025 = 0xFE01, and only its low byte 0x01 is kept.
    QCOMPARE(int(f.scaleRGB(255, 1, 0, 255)), 0x01); // 65025: its low 8 bits
    QCOMPARE(int(f.scaleRGB(200, 0, 5, 9)), 5);      // a zero span divides nothing
    QCOMPARE(int(f.scaleRGB(7)), 28);
    // A larger red wins even though green and blue are lower, and equal colours are not greater.
    QVERIFY(f.rgbGT(QColor(1, 0, 0), QColor(0, 5, 5)));
    QVERIFY(!f.rgbGT(QColor(3, 3, 3), QColor(3, 3, 3)));
}

// ---- decoding over the link -------------------------------------------------

void TestCaptureFrame::everyFormatFromTheSimulator_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("stride"); // 0: the least the format needs
    QTest::addColumn<int>("range");
    addPathRows([](int path, const QByteArray& name) {
        const auto row = [&](const char* what) -> QTestData& { return QTest::newRow((name + ": " + what).constData()) << path; };
        // 66 pixels fill exactly 11 blocks, and 23 leave a last block of 5. Strides of 40 and 320
        // pad beyond the 32 and 272 bytes needed, and 27, 30 and 13 leave word rows that do not
        // start on 4-byte boundaries.
        row("4:2:2 packed") << 0x0001 << 66 << 9 << 0 << 1;
        row("4:2:2 packed, partial last block") << 0x0001 << 23 << 5 << 0 << 3;
        row("4:2:2 packed, padded rows") << 0x0001 << 12 << 4 << 40 << 2;
        row("4:2:2 packed, wide, padded rows") << 0x0001 << 100 << 3 << 320 << 1;
        row("4:4:4 big-endian") << 0x0002 << 33 << 7 << 0 << 1;
        row("4:4:4 big-endian, padded rows") << 0x0002 << 5 << 6 << 27 << 0;
        // Range 4 falls back to the default coefficient set.
        row("4:4:4 little-endian") << 0x0102 << 31 << 8 << 0 << 4;
        row("4:4:4 little-endian, padded rows") << 0x0102 << 7 << 3 << 30 << 2;
        row("RGB little-endian") << 0x0103 << 29 << 11 << 0 << 1;
        row("RGB little-endian, padded rows") << 0x0103 << 3 << 4 << 13 << 3;
    });
}

void TestCaptureFrame::everyFormatFromTheSimulator()
{
    QFETCH(int, path);
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, stride);
    QFETCH(int, range);
    const quint32 seed = 41;

    Simulator sim;
    sim.addResponder(mncpsim::createResponder(QStringLiteral("capture")));
    sim.setOption(QStringLiteral("content"), QStringLiteral("random"));
    sim.setOption(QStringLiteral("seed"), seed);
    sim.setOption(QStringLiteral("frame_format"), format);
    sim.setOption(QStringLiteral("frame_width"), width);
    sim.setOption(QStringLiteral("frame_height"), height);
    sim.setOption(QStringLiteral("frame_stride"), stride);
    QVERIFY(sim.listenOnFreeLoopback());
    CaptureDevice device;
    // The item is given the range through the device it is registered with.
    device.range = unsigned(range);
    CaptureFrame item;
    device.registerItem(&item);
    QVERIFY(testsupport::connectDevice(device, sim.addressText()));

    // Forced after connecting and before the request, so the reply is decoded on this path.
    const ForcedPath forced(path);
    QVERIFY(forced.forced());
    item.captureFrame(MNCP_CAPTURE_AFTER_LUTS);
    QVERIFY(waitUntil([&] { return device.replies == 1; }));
    // Paint mode 0 is the frame view, which a valid frame selects.
    QCOMPARE(item.paintMode(), 0);

    // The simulator answers after the LUTs from seed + 1.
    const QByteArray payload = mncpsim::makeFrame(quint16(format), width, height, seed + 1, stride);
    // The reference unpacks what the generator meant to put there...
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int s[3];
            refSamples(payload, x, y, s);
            // Packed chroma comes from the even pixel of each pair, so pixel 5 reads the samples
            // generated for pixel 4.
            const int xc = format == 0x0001 ? x & ~1 : x;
            QCOMPARE(s[0], mncpsim::frameSample(seed + 1, x, y, mncpsim::SampleY));
            QCOMPARE(s[1], mncpsim::frameSample(seed + 1, xc, y, mncpsim::SampleCb));
            QCOMPARE(s[2], mncpsim::frameSample(seed + 1, xc, y, mncpsim::SampleCr));
        }
    // ...and the item agrees with the reference on every pixel, as do the
    // plain loops for the YCbCr formats.
    const QString mismatch = firstMismatch(item.image(), payload, range);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    if (format != 0x0103)
        QCOMPARE(decodeOn(kPlainLoops, payload, range), item.image());
    QCOMPARE(item.frameTimecodeText(), QStringLiteral("TC 12:52:86:120"));
}

// ---- refused and degenerate replies ----------------------------------------

void TestCaptureFrame::malformedFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("timecodeRead");
    // 8 x 4 pixels of format 0x0002 with time code 0x0a0b0c0d; the rows below cut it short or
    // rebuild only its header.
    const QByteArray full = mncpsim::makeFrame(0x0002, 8, 4, 5, 0, 0x0a0b0c0d);
    QTest::newRow("empty") << QByteArray() << false;
    // Eleven bytes do not complete the 12-byte header, so not even the time code is taken.
    QTest::newRow("eleven bytes") << full.left(11) << false;
    QTest::newRow("one byte short") << full.left(full.size() - 1) << true;
    QTest::newRow("header only") << full.left(12) << true;
    QTest::newRow("unknown format, 65535 x 65535, no rows") << header(65535, 65535, 65535, 0x7777, 0x0a0b0c0d)
                                                            << true;
    QTest::newRow("stride 0, huge height") << header(100, 65535, 0, 0x0002, 0x0a0b0c0d) << true;
    // Eight words need 32 bytes per row, but the stride is 31; 62 bytes are exactly two such rows.
    QByteArray narrow = header(8, 2, 31, 0x0102, 0x0a0b0c0d);
    narrow.append(QByteArray(62, '\0'));
    QTest::newRow("word stride below 4 x width") << narrow << true;
    QByteArray packed = header(7, 2, 16, 0x0001, 0x0a0b0c0d); // 7 pixels need two 16-byte blocks
    packed.append(QByteArray(32, '\0'));
    QTest::newRow("4:2:2 stride below whole blocks") << packed << true;
    // 4 x 3 at stride 16 needs 48 bytes, one more than the 47 given.
    QByteArray rgb = header(4, 3, 16, 0x0103, 0x0a0b0c0d);
    rgb.append(QByteArray(47, '\0'));
    QTest::newRow("rgb last row short") << rgb << true;
}

void TestCaptureFrame::malformedFramesAreRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, timecodeRead);
    CaptureFrame item;
    // The model "Quorbel" shows every byte of the time code in hexadecimal, so each row's expected
    // text is the hex of the time code taken.
    item.setModel(QStringLiteral("Quorbel"));
    const QByteArray good = mncpsim::makeFrame(0x0002, 3, 2, 9, 0, 0x01020304);
    item.receiveFrame(good, 1);
    const QImage before = item.image();
    // Receiving ANC data switches the view to mode 1, which a refused frame must not undo.
    item.receiveAnci(QByteArray::fromHex("00000000610102aabb00"), MNCP_ANCI_DATA);
    QCOMPARE(item.paintMode(), 1);
    item.setQuickSaveCount(2);

    LogCapture log;
    item.receiveFrame(payload, 1);
    // Each refused payload is logged exactly once.
    QVERIFY(log.messages().filter(QStringLiteral("refused frame")).size() == 1);
    QCOMPARE(item.image(), before);
    QCOMPARE(item.paintMode(), 1);       // the view did not switch to an empty frame
    QCOMPARE(item.quick_save_count(), 1); // the reply used up its pending save
    // A complete header yields its time code even when the rest of the frame is refused.
    QCOMPARE(item.frameTimecodeText(),
             timecodeRead ? QStringLiteral("TC 0a:0b:0c:0d") : QStringLiteral("TC 01:02:03:04"));
}

void TestCaptureFrame::emptyAndUnknownFrames()
{
    CaptureFrame item;
    item.setModel(QStringLiteral("Quorbel"));
    item.receiveFrame(mncpsim::makeFrame(0x0002, 3, 2, 9), 1);
    QVERIFY(!item.image().isNull());

    // Width or height 0: no image, the time code still taken.
    item.receiveFrame(header(0, 100, 0, 0x0002, 0x11223344), 1);
    QVERIFY(item.image().isNull());
    QCOMPARE(item.frameTimecodeText(), QStringLiteral("TC 11:22:33:44"));
    item.receiveFrame(header(100, 0, 400, 0x0001, 0x55667788), 1);
    QVERIFY(item.image().isNull());
    QCOMPARE(item.frameTimecodeText(), QStringLiteral("TC 55:66:77:88"));

    // An unknown format with all its rows: opaque black at the header's size.
    QByteArray unknown = header(5, 3, 20, 0x0203);
    // All 60 bytes of the three 20-byte rows are present and set to 0x7f, yet every pixel must
    // come out opaque black, so the sample bytes of an unknown format are never read.
    unknown.append(QByteArray(60, '\x7f'));
    LogCapture log;
    item.receiveFrame(unknown, 1);
    QCOMPARE(item.image().size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            QCOMPARE(item.image().pixel(x, y), 0xFF000000u);
    QCOMPARE(log.messages().filter(QStringLiteral("unknown pixel format 0x0203")).size(), 1);
}

// ---- time code and drawing ---------------------------------------------------

void TestCaptureFrame::timecodeText_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<quint32>("timecode");
    QTest::addColumn<QString>("text");
    QTest::newRow("Quorbel: all hexadecimal") << "Quorbel" << 0x120A3B05u << "TC 12:0a:3b:05";
    // Worked through: 0x120A3B05 shows hours 12 in hex, then 0x0A = 10, 0x3B = 59 and 0x05 = 5 in
    // decimal.
    QTest::newRow("monitor: hours hexadecimal, rest decimal") << "WZ-250" << 0x120A3B05u << "TC 12:10:59:05";
    // Only the exact text "Quorbel" gets the all-hex form; other spellings and longer model names
    // are treated as monitors.
    QTest::newRow("model text is case-sensitive") << "quorbel" << 0x120A3B05u << "TC 12:10:59:05";
    QTest::newRow("reduced box is not the full box") << "Quorbel Nano SDI" << 0xFFFFFFFFu << "TC ff:255:255:255";
    QTest::newRow("no model yet") << "" << 0x00000000u << "TC 00:00:00:00";
}

void TestCaptureFrame::timecodeText()
{
    QFETCH(QString, model);
    QFETCH(quint32, timecode);
    QFETCH(QString, text);
    CaptureFrame item;
    item.setModel(model);
    item.receiveFrame(mncpsim::makeFrame(0x0002, 2, 2, 1, 0, timecode), 0);
    QCOMPARE(item.frameTimecodeText(), text);
}

void TestCaptureFrame::paintGeometry_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<QRectF>("target");
    // The frame is scaled by the smaller of the two ratios: min(650 / 400, 400 / 100) = 1.625,
    // giving 650 x 162.5.
    QTest::newRow("wide frame fills the width") << QSize(400, 100) << QRectF(0, 0, 650, 400)
                                                << QRectF(0, 0, 650, 162.5);
    // min(650 / 100, 400 / 400) = 1, so the frame keeps its 100 x 400 size.
    QTest::newRow("tall frame fills the height") << QSize(100, 400) << QRectF(0, 0, 650, 400)
                                                 << QRectF(0, 0, 100, 400);
    QTest::newRow("same aspect fills the item") << QSize(1920, 1080) << QRectF(0, 0, 640, 360)
                                                << QRectF(0, 0, 640, 360);
    // A 10 x 10 frame in a 100 x 50 item scales by 5 to 50 x 50 and sits at the item's origin (5,
    // 7).
    QTest::newRow("not centred, starts at the item's origin") << QSize(10, 10) << QRectF(5, 7, 100, 50)
                                                              << QRectF(5, 7, 50, 50);
}

void TestCaptureFrame::paintGeometry()
{
    QFETCH(QSize, image);
    QFETCH(QRectF, bounds);
    QFETCH(QRectF, target);
    QCOMPARE(CaptureFrame::frameTargetRect(image, bounds), target);
}

void TestCaptureFrame::paintsFrameAndTimecodeBox()
{
    // A solid 4 x 1 frame of R 1020, G 512, B 8 (8-bit 255, 128, 2).
    QByteArray rgb = header(4, 1, 16, 0x0103, 0x01020304);
    // In the RGB format the word holds B at bits 29..20, G at 19..10 and R at 9..0.
    const quint32 word = (8u << 20) | (512u << 10) | 1020u;
    for (int x = 0; x < 4; ++x) {
        char b[4];
        qToLittleEndian<quint32>(word, b);
        rgb.append(b, 4);
    }
    CaptureFrame item;
    // A 4 x 1 frame in a 400 x 300 item scales by 100, to 400 x 100 at the top.
    item.setSize(QSizeF(400, 300));
    item.receiveFrame(rgb, 0);

    QImage canvas(400, 300, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        item.paint(&painter);
    }
    const QRgb frame = qRgb(255, 128, 2);
    QCOMPARE(canvas.pixel(300, 50), frame);      // inside the 400 x 100 target
    // Below the target the canvas keeps its transparent fill, which reads as 0.
    QCOMPARE(canvas.pixel(200, 120), 0u);        // below it nothing is drawn
    // The white time-code box (at least 100 x 18 at 1, 1) with its outline,
    // and the text written in it.
    const QRect box = item.frameTimecodeBox(QFont());
    QCOMPARE(box.topLeft(), QPoint(1, 1));
    QVERIFY(box.width() >= 100 && box.height() >= 18);
    // The black outline lies one pixel outside the white box, which starts at (1, 1): at x 0, just
    // right of the box and just below it.
    QCOMPARE(canvas.pixel(0, 10), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(box.right() + 1, 10), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(50, box.bottom() + 1), qRgb(0, 0, 0));
    int white = 0, other = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            (canvas.pixel(x, y) == qRgb(255, 255, 255) ? white : other) += 1;
    QVERIFY2(white > 1000 && other > 50, qPrintable(QStringLiteral("%1 white, %2 other").arg(white).arg(other)));

    // Nothing at all without a frame.
    item.clearFrame();
    QImage blank(400, 300, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    {
        QPainter painter(&blank);
        item.paint(&painter);
    }
    QImage empty(400, 300, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    QCOMPARE(blank, empty);
}

void TestCaptureFrame::timecodeBoxHoldsItsText_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("box, the default font") << "Quorbel" << 0;
    QTest::newRow("box, a large font") << "Quorbel" << 22;
    // The monitor model gives a differently formatted time code, so the box must fit a different
    // text.
    QTest::newRow("monitor, a large font") << "WZ784" << 22;
}

// Over a frame of one colour, the time code is drawn inside its white box
// whatever the font: no pixel of the frame shows where its text goes.
void TestCaptureFrame::timecodeBoxHoldsItsText()
{
    QFETCH(QString, model);
    QFETCH(int, pixelSize);
    // A solid orange 4 x 1 frame (8-bit 255, 128, 2), time code 88:88:88:88.
    QByteArray rgb = header(4, 1, 16, 0x0103, 0x88585858);
    const quint32 word = (8u << 20) | (512u << 10) | 1020u;
    for (int x = 0; x < 4; ++x) {
        char b[4];
        qToLittleEndian<quint32>(word, b);
        rgb.append(b, 4);
    }
    CaptureFrame item;
    item.setModel(model);
    item.setSize(QSizeF(400, 300));
    item.receiveFrame(rgb, 0);

    QImage canvas(400, 300, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QFont font;
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        item.paint(&painter);
    }
    // The same font the painter used, so the measured text rectangle matches what was drawn.
    const QFontMetricsF metrics(font);
    const QPoint baseline = CaptureFrame::frameTimecodeBaseline(font);
    // The text runs from the baseline's x position; its top is the baseline minus the ascent, and
    // its height is ascent plus descent.
    const QRectF text(baseline.x(), baseline.y() - metrics.ascent(),
                      metrics.horizontalAdvance(item.frameTimecodeText()), metrics.ascent() + metrics.descent());
    const QRect box = item.frameTimecodeBox(font);
    QVERIFY2(box.contains(text.toAlignedRect()),
             qPrintable(QStringLiteral("a box %1 wide for a text to %2").arg(box.right()).arg(text.right())));
    QVERIFY(box.width() >= 100 && box.height() >= 18);
    int ink = 0;
    for (int y = int(text.top()); y <= int(text.bottom()); ++y) {
        for (int x = int(text.left()); x <= int(text.right()); ++x) {
            const QRgb p = canvas.pixel(x, y);
            // A frame pixel would give 255 - 2 = 253 here, while white background and black or
            // grey text give about 0, so a large difference means the frame shows through.
            QVERIFY2(qRed(p) - qBlue(p) < 60, qPrintable(QStringLiteral("the frame shows at %1,%2").arg(x).arg(y)));
            // Dark pixels inside the text rectangle prove the text was drawn, not just the white
            // box.
            ink += qRed(p) < 128;
        }
    }
    QVERIFY(ink > 20);
}

void TestCaptureFrame::qmlInterface()
{
    // Registers the types that the "MNCP 1.0" import below needs; without it the component fails
    // to create.
    registerMncpTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.0\nimport MNCP 1.0\n"
                      "Capture { property int raw: Capture.QUICK_SAVE_RAW; property int bmp: Capture.QUICK_SAVE_BMP }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* item = qobject_cast<CaptureFrame*>(object.get());
    QVERIFY(item);
    // The enum values reach QML as Capture.QUICK_SAVE_RAW = 3 and Capture.QUICK_SAVE_BMP = 2.
    QCOMPARE(object->property("raw").toInt(), 3);
    QCOMPARE(object->property("bmp").toInt(), 2);
    QCOMPARE(object->property("quick_save_count").toInt(), 0);
    QCOMPARE(object->property("quick_save_type").toInt(), 1);
    QCOMPARE(object->property("quick_save_dir").toString(), QString());
    QCOMPARE(object->property("quick_save_name").toString(), QStringLiteral("CapturedImage"));
    QCOMPARE(object->property("anci_count").toInt(), 0);
    // Callable by name from QML; with no device linked, the call is refused and only logged.
    QVERIFY(QMetaObject::invokeMethod(item, "captureFrame", Q_ARG(int, 0)));
    QVERIFY(QMetaObject::invokeMethod(item, "receiveAnci", Q_ARG(QByteArray, QByteArray::fromHex("000000006101")),
                                      Q_ARG(unsigned int, 3u)));
    QString text;
    // The first ANC list entry is the hex text of the two bytes that follow the payload's first
    // four.
    QVERIFY(QMetaObject::invokeMethod(item, "getListItem", Q_RETURN_ARG(QString, text), Q_ARG(int, 0)));
    QCOMPARE(text, QStringLiteral("0x6101"));
}

QTEST_MAIN(TestCaptureFrame)
#include "tst_capture_frame.moc"
