// What only the box's frame and ANC capture window has, against a box
// connected to the simulated box: the ANC id scan and packet captures, and
// the test-pattern mode, in which there is no frame. What it does alike with
// the monitor's window is tested for both in tests/common/gui_capturewindow.cpp.
// This program runs a QGuiApplication, as the application does.

#include "../common/capturerig.h"
#include "mncptypes.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::commandsOn;
using testsupport::findItem;
using testsupport::findObject;

namespace {

// The entries the id list shows.
QStringList anciEntries(CaptureRig& r)
{
    QStringList out;
    QObject* combo = findObject(r.window, QStringLiteral("anciID"));
    const int n = combo ? combo->property("count").toInt() : -1;
    for (int i = 0; i < n; ++i) {
        QVariant value;
        QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QVariant, value), Q_ARG(QVariant, i));
        out.append(value.toString());
    }
    return out;
}

// One turn of the wheel away from the user over the middle of an item.
void wheelUp(QQuickWindow* window, QQuickItem* item)
{
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QWheelEvent turn(at, window->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &turn);
}

} // namespace

class TestBoxCaptureWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ancScanAndCapture();
    void ancScanFindsNothing();
    void testPatternMode();
};

void TestBoxCaptureWindow::initTestCase()
{
    registerMncpTypes();
}

// The simulator lists 0x6101, 0x4105, 0x6101: the third entry is the
// second 0x6101.
void TestBoxCaptureWindow::ancScanAndCapture()
{
    CaptureRig r(CaptureDevice::Box);
    QVERIFY(r.open());
    // One empty entry until the first scan.
    QCOMPARE(anciEntries(r), QStringList{QString()});
    QVERIFY(r.click("btn_captureImage"));
    const QImage frameView = r.window->grabWindow();

    r.sim().clearCommands();
    QVERIFY(r.click("btn_scanId"));
    TRY_COMPARE(anciEntries(r), (QStringList{"0x6101", "0x4105", "0x6101"}));
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), 2);

    // The wheel passes over the list unless it has the keyboard focus: the
    // entry a capture asks for stays the one chosen.
    auto* list = qobject_cast<QQuickItem*>(findObject(r.window, QStringLiteral("anciID")));
    QVERIFY(list);
    wheelUp(r.window, list);
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), 2);
    list->forceActiveFocus();
    wheelUp(r.window, list);
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), 1);
    list->setProperty("currentIndex", 2);

    QVERIFY(r.click("btn_captureSelect"));
    QVERIFY(r.click("btn_captureData"));
    list->setProperty("currentIndex", 0);
    QVERIFY(r.click("btn_captureSelect"));
    const auto sent = commandsOn(r.sim(), MNCP_PROTOCOL_ANCI_CAPTURE);
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent[0].request, quint16(MNCP_ANCI_ID));
    QVERIFY(sent[0].payload.isEmpty());
    QCOMPARE(sent[1].request, quint16(MNCP_ANCI_DATA));
    QCOMPARE(sent[1].payload, QByteArray::fromHex("61010001"));
    QCOMPARE(sent[2].payload, QByteArray::fromHex("6101"));
    QCOMPARE(sent[3].payload, QByteArray::fromHex("61010000"));

    // The packets of the last capture are shown in place of the frame.
    QByteArray expected;
    for (int i = 0; i < 3; ++i)
        expected += mncpsim::anciUserData(CaptureRig::kSeed, 0x61, 0x01, i);
    QCOMPARE(r.capture->anciUserData(), expected);
    QVERIFY(!r.capture->anciViewLines().isEmpty());
    TRY_VERIFY(testsupport::differingPixels(frameView, r.window->grabWindow(), r.frameArea()) > 0);

    // A second scan with the same count still refills and reselects.
    list->setProperty("currentIndex", 1);
    QVERIFY(r.click("btn_scanId"));
    TRY_COMPARE(r.property("anciID", "currentIndex").toInt(), 2);
    QCOMPARE(anciEntries(r).size(), 3);

    // Hidden (as Shift+Q hides it), not gone: back with its list and its
    // choice.
    r.window->close();
    QVERIFY(!r.window->isVisible());
    r.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.window, testsupport::kWaitMs));
    QCOMPARE(anciEntries(r).size(), 3);
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), 2);
}

void TestBoxCaptureWindow::ancScanFindsNothing()
{
    CaptureRig r(CaptureDevice::Box);
    r.sim().setOption(QStringLiteral("anci_ids"), QString());
    QVERIFY(r.open());
    QVERIFY(r.click("btn_scanId"));
    TRY_COMPARE(anciEntries(r), QStringList());
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), -1);
    r.sim().clearCommands();
    QVERIFY(r.click("btn_captureSelect", 0));
    QVERIFY(r.click("btn_captureData", 0));
    QVERIFY(r.click("btn_scanId"));
    QCOMPARE(commandsOn(r.sim(), MNCP_PROTOCOL_ANCI_CAPTURE).size(), 1);
}

// In the test-pattern mode there is no frame: the picture is hidden and its
// buttons off, while the ANC controls keep working.
void TestBoxCaptureWindow::testPatternMode()
{
    QTemporaryDir dir;
    CaptureRig r(CaptureDevice::Box);
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));
    QVERIFY(r.click("btn_captureImage"));
    QVERIFY(!r.capture->image().isNull());

    r.box().selectMode(3, 1); // the mode change clears the frame
    QVERIFY(r.capture->image().isNull());
    QCOMPARE(r.capture->isVisible(), false);
    QCOMPARE(r.property("btn_captureImage", "enabled").toBool(), false);
    QQuickItem* saveButton = findItem(r.window, QStringLiteral("btn_captureAndSave"));
    QVERIFY(!saveButton->isEnabled());

    r.sim().clearCommands();
    QVERIFY(r.click("btn_scanId"));
    TRY_COMPARE(anciEntries(r).size(), 3);
    QVERIFY(r.click("btn_captureData"));
    QCOMPARE(commandsOn(r.sim(), MNCP_PROTOCOL_ANCI_CAPTURE).size(), 2);
    QCOMPARE(commandsOn(r.sim(), MNCP_PROTOCOL_FRAME_CAPTURE).size(), 0);

    r.box().selectMode(2, 1);
    TRY_VERIFY(r.capture->isVisible());
    QVERIFY(saveButton->isEnabled());
}

int main(int argc, char** argv)
{
    return captureTestMain<TestBoxCaptureWindow>(argc, argv);
}

#include "gui_boxcapture.moc"
