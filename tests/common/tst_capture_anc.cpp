// The capture item's ANC side: identifier lists and their texts, packet
// replies joined into the ANC view, what the view draws, and replies too
// short for their records.
#include "capturedevice.h"
#include "captureframe.h"
#include "logging.h"
#include "mncp.h"
#include "mncpsim.h"
#include "simcapture.h"
#include "testsupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using mncpsim::Simulator;
using testsupport::LogCapture;
using testsupport::waitUntil;

namespace {

// Returns the text of every view line in drawing order: the eight labels first, then any user-data
// lines, so tests can compare contents without positions.
QStringList viewTexts(const CaptureFrame& item)
{
    QStringList texts;
    for (const CaptureFrame::TextLine& line : item.anciViewLines())
        texts << line.text;
    return texts;
}

// The seven label texts of the ANC view, from "Ancillary Data:" to "CS=".
QStringList labels(const QString& tc, const QString& did, const QString& sdid, const QString& dc,
                   const QString& block, const QString& cs)
{
    // Each value is appended to its prefix as given, so callers pass hex without "0x" and the time
    // code already split by colons. The list ends with the "UDW = " label, which the tests compare
    // as the eighth view line.
    return {QStringLiteral("Ancillary Data:"), QStringLiteral("TC ") + tc, QStringLiteral("DID=0x") + did,
            QStringLiteral("SDID=0x") + sdid, QStringLiteral("DC=0x") + dc, QStringLiteral("BLOCK=0x") + block,
            QStringLiteral("CS=0x") + cs, QStringLiteral("UDW = ")};
}

} // namespace

// Each test builds its own CaptureFrame and feeds it replies directly through receiveAnci or
// receiveFrame. Only the last test goes through a device and the simulator; each _data slot
// supplies rows to the test of the same name.
class TestCaptureAnc : public QObject
{
    Q_OBJECT

private slots:
    void identifierList_data();
    void identifierList();
    void packetReplies_data();
    void packetReplies();
    void userDataLines_data();
    void userDataLines();
    void viewPointsAndLabels();
    void userDataWrapsToTheView_data();
    void userDataWrapsToTheView();
    void stateRepliesAndShortRepliesChangeNothing();
    void clearFrameInAncView();
    void frameReplySwitchesBackWithoutClearing();
    void scanAndCaptureFromTheSimulator();
};

// An identifier payload is a four-byte time code followed by two-byte entries, and each entry's
// text is "0x" plus its two bytes in payload order: bytes 61 60 read as "0x6160".
void TestCaptureAnc::identifierList_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("two entries") << QByteArray::fromHex("0000000161604105")
                                 << QStringList{"0x6160", "0x4105"};
    // Four bytes leave no entries, and the count still changes from two to zero.
    QTest::newRow("time code only: empty list") << QByteArray::fromHex("00000001") << QStringList{};
    // A zero byte is kept as leading digits, so every entry shows four hex digits.
    QTest::newRow("one entry with zero bytes") << QByteArray::fromHex("0000000100ff") << QStringList{"0x00ff"};
    // Repeats are kept as separate entries in reply order; nothing is merged.
    QTest::newRow("repeated identifier") << QByteArray::fromHex("00000001610141056101")
                                         << QStringList{"0x6101", "0x4105", "0x6101"};
}

void TestCaptureAnc::identifierList()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, items);
    CaptureFrame item;
    // The spy is made after this reply, so it counts only the replies under test.
    item.receiveAnci(QByteArray::fromHex("00000000aabbccdd"), MNCP_ANCI_ID); // a list to replace
    QSignalSpy counted(&item, &CaptureFrame::anci_countChanged);
    item.receiveAnci(payload, MNCP_ANCI_ID);
    QCOMPARE(counted.count(), 1);
    QCOMPARE(item.anci_count(), items.size());
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(item.getListItem(i), items[i]);
    // Indices past either end give an empty string rather than failing.
    QCOMPARE(item.getListItem(items.size()), QString());
    QCOMPARE(item.getListItem(-1), QString());
    QCOMPARE(item.paintMode(), 0); // a list does not switch the view

    // Entries hold DID + 256 x SDID; the same count again still signals.
    if (!items.isEmpty())
        QCOMPARE(int(item.anciList().first()), uchar(payload[4]) + 256 * uchar(payload[5]));
    item.receiveAnci(payload, MNCP_ANCI_ID);
    QCOMPARE(counted.count(), 2);
}

void TestCaptureAnc::packetReplies_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("dc");
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("cs");
    QTest::addColumn<QByteArray>("userData");
    // time code 01020304, then packets DID SDID DC words CS
    QTest::newRow("two packets joined") << QByteArray::fromHex("01020304" "610102aabb77" "610103ccddee88")
                                        << "5" << "2" << "77" << QByteArray::fromHex("aabbccddee");
    QTest::newRow("second packet of another SDID is not joined")
        << QByteArray::fromHex("01020304" "610102aabb77" "610203ccddee88") << "2" << "1" << "77"
        << QByteArray::fromHex("aabb");
    // Four bytes would hold DID, SDID, DC 0 and CS, yet the packet is not joined: a further packet
    // needs at least five bytes left.
    QTest::newRow("final four-byte packet is not joined")
        << QByteArray::fromHex("01020304" "610102aabb77" "61010099") << "2" << "1" << "77"
        << QByteArray::fromHex("aabb");
    // With five bytes left a DC 0 packet is joined. BLOCK rises to 2 while the user data stays
    // aabb.
    QTest::newRow("five bytes left: empty packet joined")
        << QByteArray::fromHex("01020304" "610102aabb77" "6101009900") << "2" << "2" << "77"
        << QByteArray::fromHex("aabb");
    // DC 5 with only two words left ends the scan, and the packets already read are kept.
    QTest::newRow("later packet running past the end stops")
        << QByteArray::fromHex("01020304" "610102aabb77" "610105ccdd") << "2" << "1" << "77"
        << QByteArray::fromHex("aabb");
    QByteArray big = QByteArray::fromHex("01020304" "4105c8");
    for (int i = 0; i < 200; ++i)
        big.append(char(i));
    big.append(char(0x5a));
    // DC 0xc8 is 200 words. The user data skips the four time-code bytes and the three header
    // bytes and leaves out the trailing 5a checksum.
    QTest::newRow("DC 200") << big << "c8" << "1" << "5a" << big.mid(7, 200);
    // When no packet is accepted every field reads zero, with DC and BLOCK as "0" and CS as "00".
    QTest::newRow("fewer than five bytes after the time code") << QByteArray::fromHex("01020304" "61010000")
                                                               << "0" << "0" << "00" << QByteArray();
    QTest::newRow("first packet longer than the reply") << QByteArray::fromHex("01020304" "610109aabbccdd")
                                                        << "0" << "0" << "00" << QByteArray();
}

void TestCaptureAnc::packetReplies()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, dc);
    QFETCH(QString, block);
    QFETCH(QString, cs);
    QFETCH(QByteArray, userData);
    CaptureFrame item;
    // This earlier reply, with DID 10 and SDID 20, must be fully replaced by the next one,
    // including when the next one yields no packet.
    item.receiveAnci(QByteArray::fromHex("ffffffff" "10200301020399"), MNCP_ANCI_DATA); // earlier packets
    item.receiveAnci(payload, MNCP_ANCI_DATA);
    QCOMPARE(item.paintMode(), 1);
    QCOMPARE(item.anciUserData(), userData);
    // BLOCK "0" means no packet was accepted. DID and SDID then read "00" rather than the reply's
    // bytes or the earlier reply's 10 and 20.
    const bool any = block != QLatin1String("0");
    const QStringList texts = viewTexts(item);
    QCOMPARE(texts.mid(0, 8), labels(QStringLiteral("01:02:03:04"), any ? QString::fromLatin1(payload.mid(4, 1).toHex()) : "00",
                                     any ? QString::fromLatin1(payload.mid(5, 1).toHex()) : "00", dc, block, cs));
}

void TestCaptureAnc::userDataLines_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QList<int>>("lineBytes");
    QTest::newRow("none") << 0 << QList<int>{};
    QTest::newRow("one short line") << 5 << QList<int>{5};
    QTest::newRow("exactly one line") << 32 << QList<int>{32};
    QTest::newRow("100 bytes: 32, 32, 32, 4") << 100 << QList<int>{32, 32, 32, 4};
    QList<int> full;
    for (int k = 0; k < 51; ++k)
        full << 32;
    // Fifty-one lines of 32 bytes hold 1632 bytes; the other 368 are kept in the user data but are
    // not drawn.
    QTest::newRow("past 1632 bytes nothing more is drawn") << 2000 << full;
}

void TestCaptureAnc::userDataLines()
{
    QFETCH(int, bytes);
    QFETCH(QList<int>, lineBytes);
    // Packets of up to 200 words of one identifier, words counting up.
    QList<QByteArray> words;
    QByteArray all;
    // The bytes are split into packets of at most 200, so 2000 bytes become ten packets of one
    // identifier. The joined result must equal their concatenation.
    for (int done = 0; done < bytes;) {
        QByteArray w;
        for (int k = 0; k < qMin(200, bytes - done); ++k)
            w.append(char((done + k) * 7));
        done += w.size();
        all += w;
        words << w;
    }
    CaptureFrame item;
    item.receiveAnci(mncpsim::makeAnciPackets(0x0a0b0c0d, 0x41, 0x05, words), MNCP_ANCI_DATA);
    QCOMPARE(item.anciUserData(), all);

    const QVector<CaptureFrame::TextLine> lines = item.anciViewLines();
    // There are eight label lines plus one line for each 32 bytes drawn.
    QCOMPARE(lines.size(), 8 + lineBytes.size());
    const QString hex = QString::fromLatin1(all.toHex());
    for (int k = 0; k < lineBytes.size(); ++k) {
        const CaptureFrame::TextLine& line = lines[8 + k];
        // User-data lines start at x 80 below the "UDW = " label, 20 apart: the fourth line (k =
        // 3) sits at (80, 130).
        QCOMPARE(line.baseline, QPointF(80, 70 + 20 * k));
        // Each full line carries 64 hex digits, so line k begins at digit 64k of the whole dump.
        QCOMPARE(line.text, QStringLiteral("0x") + hex.mid(64 * k, 2 * lineBytes[k]));
    }
    // DC shows the joined byte count in unpadded hex, including bytes that are not drawn: 100
    // gives "DC=0x64" and 2000 gives "DC=0x7d0".
    QCOMPARE(viewTexts(item)[4], QStringLiteral("DC=0x%1").arg(bytes, 0, 16));
}

void TestCaptureAnc::viewPointsAndLabels()
{
    CaptureFrame item;
    item.receiveAnci(QByteArray::fromHex("0a1b2c3d" "0f0e02aabbf1"), MNCP_ANCI_DATA);
    const QVector<CaptureFrame::TextLine> lines = item.anciViewLines();
    // The time code and CS sit at x 330 on the first row, DID to BLOCK share the second row, and
    // "UDW = " and the data start the third.
    const QList<QPointF> points{{30, 30}, {330, 30}, {30, 50}, {130, 50}, {220, 50},
                                {330, 50}, {430, 50}, {30, 70}, {80, 70}};
    QCOMPARE(lines.size(), points.size());
    for (int i = 0; i < points.size(); ++i)
        QCOMPARE(lines[i].baseline, points[i]);
    // DC 02 prints as "2" without padding, while CS keeps two digits as "f1".
    QCOMPARE(viewTexts(item), labels("0a:1b:2c:3d", "0f", "0e", "2", "1", "f1") + QStringList{"0xaabb"});
}

void TestCaptureAnc::userDataWrapsToTheView_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bytes");
    QTest::newRow("narrow view, 100 bytes") << 300 << 100;
    QTest::newRow("the box window's view, 54 bytes") << 520 << 54;
    QTest::newRow("very narrow view: a few bytes a line") << 200 << 40;
    QTest::newRow("wide view: 32 bytes a line") << 1000 << 100;
}

// Every line ends inside the view, whole bytes, all of them in order; the
// view draws exactly these lines, in its text colour.
void TestCaptureAnc::userDataWrapsToTheView()
{
    QFETCH(int, width);
    QFETCH(int, bytes);
    QByteArray data;
    // The byte values wrap past 0xff, so the dump mixes high and low bytes and digit widths vary
    // from line to line.
    for (int i = 0; i < bytes; ++i)
        data.append(char(0x80 + i * 37));
    CaptureFrame item;
    item.receiveAnci(mncpsim::makeAnciPackets(0x01020304, 0x61, 0x01, {data}), MNCP_ANCI_DATA);
    item.setSize(QSizeF(width, 400));
    item.setTextColor(QColor(0, 0, 255));

    // The widths are measured with the default font, which the assertion below uses to check that
    // each line ends inside the view.
    const QFontMetricsF metrics{QFont()};
    const QVector<CaptureFrame::TextLine> lines = item.anciViewLines(width);
    QString joined;
    for (int k = 8; k < lines.size(); ++k) {
        const CaptureFrame::TextLine& line = lines[k];
        QCOMPARE(line.baseline, QPointF(80, 70 + 20 * (k - 8)));
        QVERIFY(line.text.startsWith(QLatin1String("0x")));
        QCOMPARE(line.text.size() % 2, 0);
        QVERIFY2(line.baseline.x() + metrics.horizontalAdvance(line.text) <= width,
                 qPrintable(QStringLiteral("%1 runs past %2").arg(line.text).arg(width)));
        // Even when there is room, a line never holds more than 32 bytes (64 digits after "0x").
        QVERIFY(line.text.size() <= 2 + 64);
        joined += line.text.mid(2);
    }
    // Joining the lines must give back the whole dump, so wrapping neither drops, splits nor
    // reorders bytes.
    QCOMPARE(joined, QString::fromLatin1(data.toHex()));
    if (width >= 1000)
        QCOMPARE(lines.size(), 8 + (bytes + 31) / 32);

    // Drawn on a canvas wider than the item: nothing of the user data beyond
    // the item's width (the labels above it stand where they always do), and
    // the text in the item's colour.
    QImage canvas(width + 400, 400, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        item.paint(&painter);
    }
    int inkInside = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb p = canvas.pixel(x, y);
            if (p == qRgb(255, 255, 255))
                continue;
            // Ink past the width is allowed only above y 56, the rows of labels with baselines 30
            // and 50, whose positions do not depend on the width.
            QVERIFY2(x < width || y < 56, qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
            // Anti-aliased edges blend blue with white and still keep blue above red, so every
            // inked pixel is tested, not only the solid ones.
            QVERIFY2(qBlue(p) > qRed(p), qPrintable(QStringLiteral("not the text colour at %1,%2").arg(x).arg(y)));
            ++inkInside;
        }
    }
    // This proves the view drew something, so the two checks above cannot pass on a blank canvas.
    QVERIFY(inkInside > 100);
}

void TestCaptureAnc::stateRepliesAndShortRepliesChangeNothing()
{
    CaptureFrame item;
    item.receiveAnci(QByteArray::fromHex("0102030461014105"), MNCP_ANCI_ID);
    item.receiveAnci(QByteArray::fromHex("01020304" "610102aabb77"), MNCP_ANCI_DATA);
    const QStringList before = viewTexts(item);
    QSignalSpy counted(&item, &CaptureFrame::anci_countChanged);

    LogCapture log;
    // lcCapture() returns a const reference, so the cast is needed to turn on debug output for
    // LogCapture to record. It is turned off again afterwards so later tests log as before.
    QLoggingCategory& category = const_cast<QLoggingCategory&>(lcCapture());
    category.setEnabled(QtDebugMsg, true);
    item.receiveAnci(QByteArray::fromHex("00010003"), MNCP_ANCI_STATE);          // state: ignored
    item.receiveAnci(QByteArray::fromHex("00000000610141"), MNCP_ANCI_ID);       // odd length
    item.receiveAnci(QByteArray::fromHex("0000"), MNCP_ANCI_ID);                 // no time code
    item.receiveAnci(QByteArray(), MNCP_ANCI_ID);
    item.receiveAnci(QByteArray::fromHex("000000"), MNCP_ANCI_DATA);             // no time code
    item.receiveAnci(QByteArray::fromHex("0000000061010000"), 7);                // unknown type
    category.setEnabled(QtDebugMsg, false);

    // None of the six replies emits a count change, and the two-entry list and the ANC texts stay
    // as they were.
    QCOMPARE(counted.count(), 0);
    QCOMPARE(item.anci_count(), 2);
    QCOMPARE(item.getListItem(1), QStringLiteral("0x4105"));
    QCOMPARE(viewTexts(item), before);
    // Of the six replies, one is logged as an invalid head and three as refused.
    QCOMPARE(log.messages().filter(QStringLiteral("invalid head")).size(), 1);
    QCOMPARE(log.messages().filter(QStringLiteral("refused ANC reply")).size(), 3);
}

void TestCaptureAnc::clearFrameInAncView()
{
    CaptureFrame item;
    item.receiveAnci(QByteArray::fromHex("0102030461014105"), MNCP_ANCI_ID);
    item.receiveAnci(QByteArray::fromHex("01020304" "610102aabb77"), MNCP_ANCI_DATA);
    // Clearing in the ANC view keeps paint mode 1 and resets every field to zero. Because the
    // texts match the labels exactly, no user-data line remains.
    item.clearFrame();
    QCOMPARE(item.paintMode(), 1);
    QCOMPARE(viewTexts(item), labels("00:00:00:00", "00", "00", "0", "0", "00"));
    QCOMPARE(item.anci_count(), 2); // the list survives
}

void TestCaptureAnc::frameReplySwitchesBackWithoutClearing()
{
    CaptureFrame item;
    item.receiveAnci(QByteArray::fromHex("01020304" "610102aabb77"), MNCP_ANCI_DATA);
    const QStringList ancView = viewTexts(item);
    // A frame reply switches to the frame view (paint mode 0) but leaves the ANC fields as they
    // are, ready for a switch back.
    item.receiveFrame(mncpsim::makeFrame(0x0002, 4, 4, 1), 1);
    QCOMPARE(item.paintMode(), 0);
    QCOMPARE(viewTexts(item), ancView);
    item.clearFrame(); // in the frame view: the ANC fields stay
    QCOMPARE(viewTexts(item), ancView);
    // In the frame view, clearing empties the image and still leaves the ANC fields untouched.
    QVERIFY(item.image().isNull());
}

void TestCaptureAnc::scanAndCaptureFromTheSimulator()
{
    // A fixed seed makes the simulator's user data repeatable, so the test can rebuild it with
    // mncpsim::anciUserData.
    const quint32 seed = 23;
    Simulator sim;
    sim.addResponder(mncpsim::createResponder(QStringLiteral("capture")));
    sim.setOption(QStringLiteral("seed"), seed);
    // Three identifiers with 0x6101 twice, so the second 0x6101 can be chosen by its occurrence
    // index.
    sim.setOption(QStringLiteral("anci_ids"), QStringLiteral("6101,4105,6101"));
    sim.setOption(QStringLiteral("anci_timecode"), QStringLiteral("0a0b0c0d"));
    sim.setOption(QStringLiteral("anci_packets"), 4);
    QVERIFY(sim.listenOnFreeLoopback());
    CaptureDevice device;
    CaptureFrame item;
    device.registerItem(&item, QStringLiteral("Quorbel"));
    QVERIFY(testsupport::connectDevice(device, sim.addressText()));

    QSignalSpy counted(&item, &CaptureFrame::anci_countChanged);
    device.appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_ID);
    QVERIFY(counted.wait());
    QCOMPARE(item.anci_count(), 3);
    QCOMPARE(item.getListItem(2), QStringLiteral("0x6101"));

    // The packets of the second 0x6101 (index 1), as the window asks for them.
    device.appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_DATA, QByteArray::fromHex("61010001"));
    QVERIFY(waitUntil([&] { return item.paintMode() == 1; }));
    QByteArray expected;
    // All four packets belong to one identifier and are joined in order, from packet 1 to packet
    // 4.
    for (int k = 1; k <= 4; ++k)
        expected += mncpsim::anciUserData(seed, 0x61, 0x01, k);
    QCOMPARE(item.anciUserData(), expected);
    const QStringList texts = viewTexts(item);
    QCOMPARE(texts[1], QStringLiteral("TC 0a:0b:0c:0d"));
    QCOMPARE(texts[2], QStringLiteral("DID=0x61"));
    QCOMPARE(texts[3], QStringLiteral("SDID=0x01"));
    QCOMPARE(texts[5], QStringLiteral("BLOCK=0x4"));
    const QByteArray first = mncpsim::anciUserData(seed, 0x61, 0x01, 1);
    // CS is the first packet's checksum, padded to two hex digits.
    QCOMPARE(texts[6], QStringLiteral("CS=0x%1").arg(mncpsim::anciChecksum(0x61, 0x01, first), 2, 16, QLatin1Char('0')));
}

// QTEST_MAIN supplies main, which runs the private slots in declaration order, each _data row in
// turn.
QTEST_MAIN(TestCaptureAnc)
#include "tst_capture_anc.moc"
