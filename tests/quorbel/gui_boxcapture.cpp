// The box's frame and ANC capture window against a box connected to the
// simulated box: frames before and after the LUTs drawn as the box's range
// decodes them, quick saves that never overwrite, save as, the LUT letter,
// the ANC id scan and packet captures, the test-pattern mode, and Shift+Q.
// This program runs a QGuiApplication, as the application does.

#include "boxrig.h"
#include "captureframe.h"
#include "mncptypes.h"
#include "capturewindow.h"
#include "drawn.h"
#include "simcapture.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::clickItem;
using testsupport::commandsOn;
using testsupport::decodedFrame;
using testsupport::fileBytes;
using testsupport::filesIn;
using testsupport::findItem;
using testsupport::findObject;
using testsupport::shownObject;

namespace {

const QString kCaptureUrl = QStringLiteral("qrc:/quorbel/FrameCapture.qml");
constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr quint32 kSeed = 11;

// The frame the simulated box sends for a capture before (0) or after (1)
// its LUTs.
QByteArray simulatedFrame(int request)
{
    return mncpsim::makeFrame(0x0002, kWidth, kHeight, kSeed + quint32(request));
}

// A box on the simulator with the capture window open on it.
struct CaptureRig : testsupport::CaptureWindow
{
    BoxRig rig;

    bool open(int range = MNCP_RANGE_VIDEO)
    {
        rig.sim.setOption(QStringLiteral("content"), QStringLiteral("random"));
        rig.sim.setOption(QStringLiteral("seed"), kSeed);
        rig.sim.setOption(QStringLiteral("frame_width"), kWidth);
        rig.sim.setOption(QStringLiteral("frame_height"), kHeight);
        rig.box->state().mode1Ch1.range = quint16(range);
        if (!rig.connect() || rig.model.boxmode1_ch1_range() != range)
            return false;
        return openOn(&rig.model, kCaptureUrl);
    }

    // Clicks `button` and waits until the box has answered what it sent.
    bool click(const char* button, int commands = 1)
    {
        const int before = rig.sim.commandCount();
        if (!clickItem(window, QString::fromLatin1(button)))
            return false;
        if (commands == 0)
            return true;
        return rig.sim.waitForCommands(before + commands) && testsupport::waitUntil([this] { return idle(); });
    }

    bool idle() { return !rig.model.handler()->commandInFlight() && rig.model.handler()->queuedCount() == 0; }

    // The entries the id list shows.
    QStringList anciEntries()
    {
        QStringList out;
        QObject* combo = findObject(window, QStringLiteral("anciID"));
        const int n = combo ? combo->property("count").toInt() : -1;
        for (int i = 0; i < n; ++i) {
            QString text;
            QVariant value;
            QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QVariant, value), Q_ARG(QVariant, i));
            text = value.toString();
            out.append(text);
        }
        return out;
    }

};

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
    void startsRegistered();
    void capturesBeforeAndAfterLuts_data();
    void capturesBeforeAndAfterLuts();
    void quickSaves_data();
    void quickSaves();
    void quickSaveNeverOverwrites();
    void lutLetter();
    void saveAs_data();
    void saveAs();
    void ancScanAndCapture();
    void ancScanFindsNothing();
    void testPatternMode();
    void shiftQOnlyInItsWindow();
};

void TestBoxCaptureWindow::initTestCase()
{
    registerMncpTypes();
}

void TestBoxCaptureWindow::startsRegistered()
{
    CaptureRig r;
    QVERIFY(r.open());
    QCOMPARE(r.rig.model.getCaptureFrame(), r.capture.data());
    QCOMPARE(r.property("button1", "checked").toBool(), true);
    QCOMPARE(r.property("lutAfterBefore1", "checked").toBool(), true);
    QCOMPARE(r.property("formatButton1", "checked").toBool(), true);
    QCOMPARE(r.property("quickSaveButton", "text").toString(), QStringLiteral("Capture and Save Location... "));
    QCOMPARE(r.property("captureFileName", "text").toString(), QStringLiteral("CapturedImage"));
    QCOMPARE(r.property("btn_captureAndSave", "enabled").toBool(), false);
    QCOMPARE(r.property("captureFileName", "enabled").toBool(), false);
    QCOMPARE(r.property("btn_captureImage", "enabled").toBool(), true);
    QCOMPARE(r.anciEntries(), QStringList{QString()});
    QVERIFY(!testsupport::isBlank(r.window->grabWindow()));
}

void TestBoxCaptureWindow::capturesBeforeAndAfterLuts_data()
{
    QTest::addColumn<int>("range");
    QTest::newRow("video range") << int(MNCP_RANGE_VIDEO);
    QTest::newRow("full range") << int(MNCP_RANGE_FULL);
}

// What is drawn is the simulator's frame decoded with the box's range.
void TestBoxCaptureWindow::capturesBeforeAndAfterLuts()
{
    QFETCH(int, range);
    CaptureRig r;
    QVERIFY(r.open(range));
    const QImage empty = r.window->grabWindow();

    QVERIFY(r.click("btn_captureImage"));
    const QImage before = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(before, decodedFrame(simulatedFrame(0), range));
    QTRY_VERIFY(testsupport::differingPixels(empty, r.window->grabWindow(), r.frameArea()) > kWidth * kHeight / 2);

    QVERIFY(clickItem(r.window, QStringLiteral("button2")));
    QCOMPARE(r.property("button1", "checked").toBool(), false);
    QVERIFY(r.click("btn_captureImage"));
    const QImage after = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(after, decodedFrame(simulatedFrame(1), range));
    QVERIFY(after != before);

    // A left click on the picture captures as the button does, touching no
    // quick-save setting.
    QVERIFY(r.click("capture"));
    const auto sent = commandsOn(r.rig.sim, MNCP_PROTOCOL_FRAME_CAPTURE);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[0].request, quint16(MNCP_CAPTURE_BEFORE_LUTS));
    QCOMPARE(sent[1].request, quint16(MNCP_CAPTURE_AFTER_LUTS));
    QCOMPARE(sent[2].request, quint16(MNCP_CAPTURE_AFTER_LUTS));
    for (const auto& c : sent)
        QVERIFY(c.payload.isEmpty());
    QCOMPARE(r.capture->quick_save_count(), 0);
    QCOMPARE(r.capture->quick_save_name(), QStringLiteral("CapturedImage"));

    QVERIFY(clickItem(r.window, QStringLiteral("btn_clearImage")));
    QVERIFY(r.capture->image().isNull());
}

void TestBoxCaptureWindow::quickSaves_data()
{
    QTest::addColumn<QString>("formatButton");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("jpg") << "formatButton1" << 1 << "jpg";
    QTest::newRow("bmp") << "formatButton2" << 2 << "bmp";
    QTest::newRow("raw") << "formatButton3" << 3 << "raw";
}

void TestBoxCaptureWindow::quickSaves()
{
    QFETCH(QString, formatButton);
    QFETCH(int, type);
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("captures"));
    QVERIFY(QDir().mkpath(folder));

    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(folder));
    QCOMPARE(r.property("quickSaveButton", "text").toString(), QStringLiteral("../captures"));
    QCOMPARE(r.property("quickSaveButton", "tooltip").toString(), QUrl::fromLocalFile(folder).toString());
    QCOMPARE(r.capture->quick_save_dir(), QUrl::fromLocalFile(folder).toString());
    QCOMPARE(r.property("btn_captureAndSave", "enabled").toBool(), true);
    QCOMPARE(r.property("captureFileName", "enabled").toBool(), true);

    if (type != 1)
        QVERIFY(clickItem(r.window, formatButton));
    QCOMPARE(r.capture->quick_save_type(), type);
    QCOMPARE(r.property("formatButton1", "checked").toBool(), type == 1);
    QCOMPARE(r.property("formatButton3", "checked").toBool(), type == 3);

    QVERIFY(r.click("btn_captureAndSave"));
    QTRY_COMPARE(r.capture->quick_save_count(), 0);
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 1);
    const QRegularExpression name(QStringLiteral("^\\d{8}_\\d{2}_\\d{2}_\\d{2}CapturedImage\\.%1$").arg(suffix));
    QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));

    const QString path = QDir(folder).filePath(files.first());
    const QImage shown = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, decodedFrame(simulatedFrame(0), MNCP_RANGE_VIDEO));
    if (suffix == QLatin1String("raw"))
        QCOMPARE(fileBytes(path), simulatedFrame(0));
    else if (suffix == QLatin1String("bmp"))
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), shown);
    else
        QCOMPARE(QImage(path).size(), QSize(kWidth, kHeight));
}

void TestBoxCaptureWindow::quickSaveNeverOverwrites()
{
    QTemporaryDir dir;
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));
    QVERIFY(clickItem(r.window, QStringLiteral("formatButton2")));

    // Three clicks before any reply, and the replies one after the other:
    // three files, most often within the same second.
    auto hold = mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_FRAME_CAPTURE);
    hold.count = 3;
    r.rig.sim.injectFault(hold);
    for (int i = 0; i < 3; ++i)
        QVERIFY(clickItem(r.window, QStringLiteral("btn_captureAndSave")));
    QCOMPARE(r.capture->quick_save_count(), 3);
    for (int served = 0; served < 3; ++served) {
        QTRY_COMPARE(r.rig.sim.withheldCount(), 1);
        r.rig.sim.releaseWithheld();
    }
    QTRY_COMPARE(r.capture->quick_save_count(), 0);
    const QStringList files = filesIn(dir.path());
    QCOMPARE(files.size(), 3);
    const QImage frame = decodedFrame(simulatedFrame(0), MNCP_RANGE_VIDEO);
    for (const QString& f : files)
        QCOMPARE(QImage(dir.filePath(f)).convertToFormat(QImage::Format_RGB32), frame);
}

void TestBoxCaptureWindow::lutLetter()
{
    QTemporaryDir dir;
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));

    struct Step
    {
        const char* lut;
        const char* capture;
        const char* name;
    };
    const Step steps[] = {
        {"lutAfterBefore2", "button2", "CapturedImageA"},
        {"lutAfterBefore2", "button1", "CapturedImageB"},
        {"lutAfterBefore1", "button2", "CapturedImage"},
    };
    for (const Step& s : steps) {
        QVERIFY(clickItem(r.window, QString::fromLatin1(s.lut)));
        QVERIFY(clickItem(r.window, QString::fromLatin1(s.capture)));
        QVERIFY(r.click("btn_captureAndSave"));
        QTRY_COMPARE(r.capture->quick_save_count(), 0);
        QCOMPARE(r.capture->quick_save_name(), QString::fromLatin1(s.name));
        QCOMPARE(r.property("captureFileName", "text").toString(), QStringLiteral("CapturedImage"));
    }
    QCOMPARE(filesIn(dir.path()).size(), 3);

    // Marker off with an emptied field: the name in force stays.
    QQuickItem* field = findItem(r.window, QStringLiteral("captureFileName"));
    field->setProperty("text", QString());
    QVERIFY(r.click("btn_captureAndSave"));
    QTRY_COMPARE(r.capture->quick_save_count(), 0);
    QCOMPARE(r.capture->quick_save_name(), QStringLiteral("CapturedImage"));
}

void TestBoxCaptureWindow::saveAs_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("written");
    QTest::newRow("bmp") << "frame.bmp" << true;
    QTest::newRow("raw is no image format: refused and said") << "frame.raw" << false;
}

void TestBoxCaptureWindow::saveAs()
{
    QFETCH(QString, fileName);
    QFETCH(bool, written);
    QTemporaryDir dir;
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.click("btn_captureImage"));

    // A right click opens the save dialog and captures nothing.
    QVERIFY(clickItem(r.window, QStringLiteral("capture"), Qt::RightButton));
    QObject* dialog = nullptr;
    QTRY_VERIFY((dialog = shownObject(r.window, QStringLiteral("saveDialog"))) != nullptr);
    const QString path = dir.filePath(fileName);
    QVERIFY(testsupport::acceptFileDialog(dialog, QUrl::fromLocalFile(path)));
    QVERIFY(r.idle());

    if (!written) {
        QObject* failed = nullptr;
        QTRY_VERIFY((failed = shownObject(r.window, QStringLiteral("saveFailedMessage"))) != nullptr);
        QVERIFY(failed->property("text").toString().contains(path));
        QVERIFY(!QFile::exists(path));
    } else {
        QTRY_VERIFY(QFile::exists(path));
        QVERIFY(!shownObject(r.window, QStringLiteral("saveFailedMessage")));
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32),
                 r.capture->image().convertToFormat(QImage::Format_RGB32));
    }
    QCOMPARE(commandsOn(r.rig.sim, MNCP_PROTOCOL_FRAME_CAPTURE).size(), 1);
}

// The simulator lists 0x6101, 0x4105, 0x6101: the third entry is the
// second 0x6101.
void TestBoxCaptureWindow::ancScanAndCapture()
{
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.click("btn_captureImage"));
    const QImage frameView = r.window->grabWindow();

    r.rig.sim.clearCommands();
    QVERIFY(r.click("btn_scanId"));
    QTRY_COMPARE(r.anciEntries(), (QStringList{"0x6101", "0x4105", "0x6101"}));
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
    findObject(r.window, QStringLiteral("anciID"))->setProperty("currentIndex", 0);
    QVERIFY(r.click("btn_captureSelect"));
    const auto sent = commandsOn(r.rig.sim, MNCP_PROTOCOL_ANCI_CAPTURE);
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
        expected += mncpsim::anciUserData(kSeed, 0x61, 0x01, i);
    QCOMPARE(r.capture->anciUserData(), expected);
    QVERIFY(!r.capture->anciViewLines().isEmpty());
    QTRY_VERIFY(testsupport::differingPixels(frameView, r.window->grabWindow(), r.frameArea()) > 0);

    // A second scan with the same count still refills and reselects.
    findObject(r.window, QStringLiteral("anciID"))->setProperty("currentIndex", 1);
    QVERIFY(r.click("btn_scanId"));
    QTRY_COMPARE(r.property("anciID", "currentIndex").toInt(), 2);
    QCOMPARE(r.anciEntries().size(), 3);
}

void TestBoxCaptureWindow::ancScanFindsNothing()
{
    CaptureRig r;
    r.rig.sim.setOption(QStringLiteral("anci_ids"), QString());
    QVERIFY(r.open());
    QVERIFY(r.click("btn_scanId"));
    QTRY_COMPARE(r.anciEntries(), QStringList());
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), -1);
    r.rig.sim.clearCommands();
    QVERIFY(r.click("btn_captureSelect", 0));
    QVERIFY(r.click("btn_captureData", 0));
    QVERIFY(r.click("btn_scanId"));
    QCOMPARE(commandsOn(r.rig.sim, MNCP_PROTOCOL_ANCI_CAPTURE).size(), 1);
}

// In the test-pattern mode there is no frame: the picture is hidden and its
// buttons off, while the ANC controls keep working.
void TestBoxCaptureWindow::testPatternMode()
{
    QTemporaryDir dir;
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));
    QVERIFY(r.click("btn_captureImage"));
    QVERIFY(!r.capture->image().isNull());

    r.rig.selectMode(3, 1); // the mode change clears the frame
    QVERIFY(r.capture->image().isNull());
    QCOMPARE(r.capture->isVisible(), false);
    QCOMPARE(r.property("btn_captureImage", "enabled").toBool(), false);
    QQuickItem* saveButton = findItem(r.window, QStringLiteral("btn_captureAndSave"));
    QVERIFY(!saveButton->isEnabled());

    r.rig.sim.clearCommands();
    QVERIFY(r.click("btn_scanId"));
    QTRY_COMPARE(r.anciEntries().size(), 3);
    QVERIFY(r.click("btn_captureData"));
    QCOMPARE(commandsOn(r.rig.sim, MNCP_PROTOCOL_ANCI_CAPTURE).size(), 2);
    QCOMPARE(commandsOn(r.rig.sim, MNCP_PROTOCOL_FRAME_CAPTURE).size(), 0);

    r.rig.selectMode(2, 1);
    QTRY_VERIFY(r.capture->isVisible());
    QVERIFY(saveButton->isEnabled());
}

void TestBoxCaptureWindow::shiftQOnlyInItsWindow()
{
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.click("btn_scanId"));
    QTRY_COMPARE(r.anciEntries().size(), 3);
    QVERIFY(clickItem(r.window, QStringLiteral("button2")));
    QVERIFY(r.click("btn_captureImage"));

    // Pressed in another window, the key leaves this one alone.
    QQuickWindow other;
    other.resize(200, 100);
    QVERIFY(testsupport::activate(&other));
    QTest::keyClick(&other, 'Q', Qt::ShiftModifier);
    // The key is handled within keyClick, and whatever it left for the event
    // loop has run once the events posted so far are delivered: in its own
    // window, the same key has hidden it by then.
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(r.window->isVisible());

    QVERIFY(testsupport::activate(r.window));
    QTest::keyClick(r.window, 'Q', Qt::ShiftModifier);
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(!r.window->isVisible());

    // Hidden, not gone: registered still, and back as it was.
    QCOMPARE(r.rig.model.getCaptureFrame(), r.capture.data());
    r.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.window));
    QCOMPARE(r.property("button2", "checked").toBool(), true);
    QCOMPARE(r.anciEntries().size(), 3);
    QCOMPARE(r.property("anciID", "currentIndex").toInt(), 2);
    QCOMPARE(r.capture->image().convertToFormat(QImage::Format_RGB32),
             decodedFrame(simulatedFrame(1), MNCP_RANGE_VIDEO));
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    // QGuiApplication: the file dialogs are the ones written in QML.
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setOrganizationName(QStringLiteral("Kestrabel"));
    app.setApplicationName(QStringLiteral("Tessaline"));
    TestBoxCaptureWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_boxcapture.moc"
