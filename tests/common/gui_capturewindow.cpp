// The frame-capture window of each device kind (one window, common to both,
// with each device's own controls) against a monitor and a box connected to
// the simulator: captures before and after the LUTs, quick saves in the three
// file types under names that never repeat, save as, the LUT letter, Shift+Q,
// what is left when the window is destroyed, and the picture's frame drawn
// whole inside the window in both looks. Every case runs on both devices;
// what only the box has (ANC, the test-pattern mode) is in
// tests/quorbel/gui_boxcapture.cpp.
// This program runs a QGuiApplication, as the application does.

#include "capturerig.h"
#include "drawn.h"
#include "mncptypes.h"

#include <QBuffer>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <iterator>

using testsupport::clickItem;
using testsupport::commandsOn;
using testsupport::fileBytes;
using testsupport::filesIn;
using testsupport::findItem;
using testsupport::findObject;
using testsupport::shownObject;

namespace {

constexpr int kWidth = CaptureRig::kWidth;
constexpr int kHeight = CaptureRig::kHeight;
const CaptureDevice kDevices[] = {CaptureDevice::Monitor, CaptureDevice::Box};

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QList<mncpsim::Command> captureCommands(CaptureRig& r)
{
    return commandsOn(r.sim(), MNCP_PROTOCOL_FRAME_CAPTURE);
}

// A row for each device, for the cases that have no other column.
void deviceRows()
{
    QTest::addColumn<CaptureDevice>("device");
    for (CaptureDevice device : kDevices)
        QTest::newRow(deviceName(device)) << device;
}

// Whether a frame around `box` is drawn whole in a picture of the window, as
// a user would see it: walking in from `margin` pixels outside each edge,
// every pixel is the window's own colour up to the frame's line, which comes
// at most `depth` pixels inside the edge, equally far in all along the side
// (the corners left out). Empty when it is; else the first place it is not.
QString frameFault(const QImage& shot, QRgb background, const QRect& box, int margin, int depth)
{
    struct Side
    {
        const char* name;
        QPoint start;  // where the side begins
        QPoint along;  // one step along it
        QPoint inward; // one step into the box
        int length;
    };
    const Side sides[] = {
        {"top", box.topLeft(), {1, 0}, {0, 1}, box.width()},
        {"bottom", box.bottomLeft(), {1, 0}, {0, -1}, box.width()},
        {"left", box.topLeft(), {0, 1}, {1, 0}, box.height()},
        {"right", box.topRight(), {0, 1}, {-1, 0}, box.height()},
    };
    constexpr int kCorner = 8; // rounded corners
    const QRgb window = background & 0xFFFFFF;
    for (const Side& side : sides) {
        int lineAt = -1;
        for (int t = kCorner; t < side.length - kCorner; ++t) {
            int d = -margin;
            QPoint p;
            for (; d <= depth; ++d) {
                p = side.start + side.along * t + side.inward * d;
                if (!shot.rect().contains(p))
                    return QStringLiteral("%1 side: (%2, %3) lies outside the window").arg(side.name).arg(p.x()).arg(p.y());
                if ((shot.pixel(p) & 0xFFFFFF) != window)
                    break;
            }
            const char* fault = nullptr;
            if (d < 0)
                fault = "something drawn in the margin";
            else if (d > depth)
                fault = "no line drawn";
            else if (lineAt >= 0 && d != lineAt)
                fault = "the line is broken";
            if (fault)
                return QStringLiteral("%1 side: %2 at (%3, %4)").arg(side.name, fault).arg(p.x()).arg(p.y());
            lineAt = d;
        }
    }
    return QString();
}

} // namespace

class TestCaptureWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startsRegistered_data() { deviceRows(); }
    void startsRegistered();
    void capturesBeforeAndAfterLuts_data();
    void capturesBeforeAndAfterLuts();
    void quickSaves_data();
    void quickSaves();
    void quickSaveNeverOverwrites_data() { deviceRows(); }
    void quickSaveNeverOverwrites();
    void lutLetter_data() { deviceRows(); }
    void lutLetter();
    void saveAs_data();
    void saveAs();
    void shiftQ_data() { deviceRows(); }
    void shiftQ();
    void destroyedWindowLetsGoOfItsItem_data() { deviceRows(); }
    void destroyedWindowLetsGoOfItsItem();
    void frameDrawnWholeInsideWindow_data();
    void frameDrawnWholeInsideWindow();
};

void TestCaptureWindow::initTestCase()
{
    registerMncpTypes();
}

void TestCaptureWindow::startsRegistered()
{
    QFETCH(CaptureDevice, device);
    CaptureRig r(device);
    QVERIFY(r.open());
    QCOMPARE(r.device().getCaptureFrame(), r.capture.data());
    // The page's title replaces the document's.
    QCOMPARE(r.window->title(), QStringLiteral("Simulated monitor"));
    QCOMPARE(r.property("button1", "checked").toBool(), true);
    QCOMPARE(r.property("lutAfterBefore1", "checked").toBool(), true);
    QCOMPARE(r.property("formatButton1", "checked").toBool(), true);
    QCOMPARE(r.property("quickSaveButton", "text").toString(), QStringLiteral("Capture and Save Location... "));
    QCOMPARE(r.property("captureFileName", "text").toString(), QStringLiteral("CapturedImage"));
    // Without a folder there is nowhere to quick-save to.
    QCOMPARE(r.property("btn_captureAndSave", "enabled").toBool(), false);
    QCOMPARE(r.property("captureFileName", "enabled").toBool(), false);
    QCOMPARE(r.property("btn_captureImage", "enabled").toBool(), true);
    QVERIFY(!testsupport::isBlank(r.window->grabWindow()));
}

void TestCaptureWindow::capturesBeforeAndAfterLuts_data()
{
    QTest::addColumn<CaptureDevice>("device");
    QTest::addColumn<int>("range");
    QTest::newRow("monitor") << CaptureDevice::Monitor << int(MNCP_RANGE_VIDEO);
    QTest::newRow("box at video range") << CaptureDevice::Box << int(MNCP_RANGE_VIDEO);
    QTest::newRow("box at full range") << CaptureDevice::Box << int(MNCP_RANGE_FULL);
}

// What is drawn is the simulator's frame decoded as the device's range says.
void TestCaptureWindow::capturesBeforeAndAfterLuts()
{
    QFETCH(CaptureDevice, device);
    QFETCH(int, range);
    CaptureRig r(device);
    r.boxRange = range;
    QVERIFY(r.open());
    const QRect frameArea = r.frameArea();
    QVERIFY(!frameArea.isEmpty());
    const QImage empty = r.window->grabWindow();

    QVERIFY(r.click("btn_captureImage"));
    const QImage before = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(before, r.shownFrame(0));
    TRY_VERIFY(testsupport::differingPixels(empty, r.window->grabWindow(), frameArea) > kWidth * kHeight / 2);

    QVERIFY(clickItem(r.window, QStringLiteral("button2")));
    QCOMPARE(r.property("button2", "checked").toBool(), true);
    QCOMPARE(r.property("button1", "checked").toBool(), false);
    QVERIFY(r.click("btn_captureImage"));
    const QImage after = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(after, r.shownFrame(1));
    QVERIFY(after != before);

    // A left click on the picture captures as the button does, touching no
    // quick-save setting; the clear button empties the picture.
    QVERIFY(r.click("capture"));
    const auto sent = captureCommands(r);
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

void TestCaptureWindow::quickSaves_data()
{
    QTest::addColumn<CaptureDevice>("device");
    QTest::addColumn<QString>("formatButton");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("suffix");
    for (CaptureDevice device : kDevices) {
        QTest::addRow("%s jpg", deviceName(device)) << device << "formatButton1" << 1 << "jpg";
        QTest::addRow("%s bmp", deviceName(device)) << device << "formatButton2" << 2 << "bmp";
        QTest::addRow("%s raw", deviceName(device)) << device << "formatButton3" << 3 << "raw";
    }
}

void TestCaptureWindow::quickSaves()
{
    QFETCH(CaptureDevice, device);
    QFETCH(QString, formatButton);
    QFETCH(int, type);
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("shots"));
    QVERIFY(QDir().mkpath(folder));

    CaptureRig r(device);
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(folder));
    QCOMPARE(r.property("quickSaveButton", "text").toString(), QStringLiteral("../shots"));
    QCOMPARE(r.property("quickSaveButton", "tooltip").toString(), QUrl::fromLocalFile(folder).toString());
    QCOMPARE(r.capture->quick_save_dir(), QUrl::fromLocalFile(folder).toString());
    QCOMPARE(r.property("btn_captureAndSave", "enabled").toBool(), true);
    QCOMPARE(r.property("captureFileName", "enabled").toBool(), true);

    // Picking the type on a fresh window (the first is chosen already).
    if (type != 1)
        QVERIFY(clickItem(r.window, formatButton));
    QCOMPARE(r.capture->quick_save_type(), type);
    QCOMPARE(r.property("formatButton1", "checked").toBool(), type == 1);
    QCOMPARE(r.property("formatButton2", "checked").toBool(), type == 2);
    QCOMPARE(r.property("formatButton3", "checked").toBool(), type == 3);

    QVERIFY(r.click("btn_captureAndSave"));
    TRY_COMPARE(r.capture->quick_save_count(), 0);
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 1);
    const QRegularExpression name(QStringLiteral("^\\d{8}_\\d{2}_\\d{2}_\\d{2}CapturedImage\\.%1$").arg(suffix));
    QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));

    const QString path = QDir(folder).filePath(files.first());
    const QImage shown = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, r.shownFrame(0));
    if (suffix == QLatin1String("raw")) {
        QCOMPARE(fileBytes(path), r.simulatedFrame(0)); // format 0x0002 is written as it came
    } else if (suffix == QLatin1String("bmp")) {
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), shown);
    } else {
        // Lossy: the file holds exactly what the encoder makes of the frame.
        QCOMPARE(fileBytes(path), encoded(r.capture->image(), "jpg"));
        QCOMPARE(QImage(path).size(), QSize(kWidth, kHeight));
    }
}

void TestCaptureWindow::quickSaveNeverOverwrites()
{
    QFETCH(CaptureDevice, device);
    QTemporaryDir dir;
    CaptureRig r(device);
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));
    QVERIFY(clickItem(r.window, QStringLiteral("formatButton2")));
    QVERIFY(clickItem(r.window, QStringLiteral("button2")));

    // Three clicks before any reply, and the three replies one after the
    // other: three requests, three files, most often within the same second.
    auto hold = mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_FRAME_CAPTURE);
    hold.count = 3;
    r.sim().injectFault(hold);
    for (int i = 0; i < 3; ++i)
        QVERIFY(clickItem(r.window, QStringLiteral("btn_captureAndSave")));
    QCOMPARE(r.capture->quick_save_count(), 3);
    // The link sends them one after the other, each after the reply before.
    for (int served = 0; served < 3; ++served) {
        TRY_COMPARE(r.sim().withheldCount(), 1);
        r.sim().releaseWithheld();
    }
    QVERIFY(testsupport::waitUntil([&] { return r.idle(); }));
    TRY_COMPARE(r.capture->quick_save_count(), 0);
    const QStringList files = filesIn(dir.path());
    QCOMPARE(files.size(), 3);
    const QImage after = r.shownFrame(1);
    for (const QString& f : files) {
        QVERIFY2(f.endsWith(QLatin1String(".bmp")), qPrintable(f));
        QCOMPARE(QImage(dir.filePath(f)).convertToFormat(QImage::Format_RGB32), after);
    }
    const auto sent = captureCommands(r);
    QCOMPARE(sent.size(), 3);
    for (const auto& c : sent)
        QCOMPARE(c.request, quint16(MNCP_CAPTURE_AFTER_LUTS));
}

void TestCaptureWindow::lutLetter()
{
    QFETCH(CaptureDevice, device);
    QTemporaryDir dir;
    CaptureRig r(device);
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));

    struct Step
    {
        const char* lut;
        const char* capture;
        const char* name;
    };
    // Every change of letter, on and off, from either capture point.
    const Step steps[] = {
        {"lutAfterBefore2", "button1", "CapturedImageB"},
        {"lutAfterBefore2", "button2", "CapturedImageA"},
        {"lutAfterBefore1", "button2", "CapturedImage"},
        {"lutAfterBefore2", "button1", "CapturedImageB"},
        {"lutAfterBefore2", "button2", "CapturedImageA"},
        {"lutAfterBefore2", "button1", "CapturedImageB"},
        {"lutAfterBefore1", "button2", "CapturedImage"},
    };
    for (const Step& s : steps) {
        QVERIFY(clickItem(r.window, QString::fromLatin1(s.lut)));
        QVERIFY(clickItem(r.window, QString::fromLatin1(s.capture)));
        QVERIFY(r.click("btn_captureAndSave"));
        TRY_COMPARE(r.capture->quick_save_count(), 0);
        QCOMPARE(r.capture->quick_save_name(), QString::fromLatin1(s.name));
        // The field keeps the base name, so letters never pile up.
        QCOMPARE(r.property("captureFileName", "text").toString(), QStringLiteral("CapturedImage"));
    }
    QStringList stems;
    for (const QString& f : filesIn(dir.path()))
        stems.append(f.mid(17).section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), 0, 0));
    stems.sort();
    QCOMPARE(stems, (QStringList{"CapturedImage", "CapturedImage", "CapturedImageA", "CapturedImageA",
                                 "CapturedImageB", "CapturedImageB", "CapturedImageB"}));

    // Marker off with an emptied field: the name in force stays.
    QQuickItem* field = findItem(r.window, QStringLiteral("captureFileName"));
    QVERIFY(field);
    field->setProperty("text", QString());
    QVERIFY(r.click("btn_captureAndSave"));
    TRY_COMPARE(r.capture->quick_save_count(), 0);
    QCOMPARE(r.capture->quick_save_name(), QStringLiteral("CapturedImage"));
    QCOMPARE(filesIn(dir.path()).size(), int(std::size(steps)) + 1);
}

void TestCaptureWindow::saveAs_data()
{
    QTest::addColumn<CaptureDevice>("device");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("written");
    for (CaptureDevice device : kDevices) {
        QTest::addRow("%s jpg", deviceName(device)) << device << "frame.jpg" << true;
        QTest::addRow("%s bmp", deviceName(device)) << device << "frame.bmp" << true;
        // Not an image format: nothing is written, and the user is told so.
        QTest::addRow("%s raw", deviceName(device)) << device << "frame.raw" << false;
    }
}

void TestCaptureWindow::saveAs()
{
    QFETCH(CaptureDevice, device);
    QFETCH(QString, fileName);
    QFETCH(bool, written);
    QTemporaryDir dir;
    CaptureRig r(device);
    QVERIFY(r.open());
    QVERIFY(r.click("btn_captureImage"));
    const QImage shown = r.capture->image();
    QVERIFY(!shown.isNull());

    // A right click on the picture opens the save dialog and captures nothing.
    QVERIFY(clickItem(r.window, QStringLiteral("capture"), Qt::RightButton));
    QObject* dialog = nullptr;
    TRY_VERIFY((dialog = shownObject(r.window, QStringLiteral("saveDialog"))) != nullptr);
    const QString path = dir.filePath(fileName);
    QVERIFY(testsupport::acceptFileDialog(dialog, QUrl::fromLocalFile(path)));
    QVERIFY(r.idle());
    QCOMPARE(captureCommands(r).size(), 1);

    if (!written) {
        QObject* failed = nullptr;
        TRY_VERIFY((failed = shownObject(r.window, QStringLiteral("saveFailedMessage"))) != nullptr);
        QVERIFY(failed->property("text").toString().contains(path));
        QVERIFY2(!QFile::exists(path), "a file was left behind");
        return;
    }
    TRY_VERIFY(QFile::exists(path));
    QVERIFY(!shownObject(r.window, QStringLiteral("saveFailedMessage")));
    if (fileName.endsWith(QLatin1String(".bmp")))
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
    else
        QCOMPARE(fileBytes(path), encoded(shown, "jpg"));
}

void TestCaptureWindow::shiftQ()
{
    QFETCH(CaptureDevice, device);
    CaptureRig r(device);
    QVERIFY(r.open());
    QTemporaryDir dir;
    QVERIFY(r.chooseFolder(dir.path()));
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
    other.close();

    // In the file-name field the key types a letter and closes nothing.
    QVERIFY(testsupport::activate(r.window));
    QQuickItem* field = findItem(r.window, QStringLiteral("captureFileName"));
    QVERIFY(field);
    field->forceActiveFocus();
    TRY_VERIFY(field->hasActiveFocus());
    QTest::keyClick(r.window, Qt::Key_End);
    QTest::keyClick(r.window, 'Q', Qt::ShiftModifier);
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(field->property("text").toString(), QStringLiteral("CapturedImageQ"));
    QVERIFY(r.window->isVisible());

    field->setFocus(false);
    QVERIFY(!field->hasActiveFocus());
    QTest::keyClick(r.window, 'Q', Qt::ShiftModifier);
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(!r.window->isVisible());

    // Hidden, not gone: the item stays registered and the window comes back
    // as it was.
    QCOMPARE(r.device().getCaptureFrame(), r.capture.data());
    r.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.window, testsupport::kWaitMs));
    QCOMPARE(r.property("button2", "checked").toBool(), true);
    QCOMPARE(r.property("quickSaveButton", "text").toString(), "../" + QFileInfo(dir.path()).fileName());
    QCOMPARE(r.capture->image().convertToFormat(QImage::Format_RGB32), r.shownFrame(1));
    QVERIFY(r.click("btn_captureImage"));
    QCOMPARE(captureCommands(r).last().request, quint16(MNCP_CAPTURE_AFTER_LUTS));

    // The close button closes it too.
    r.window->close();
    QVERIFY(!r.window->isVisible());
}

void TestCaptureWindow::destroyedWindowLetsGoOfItsItem()
{
    QFETCH(CaptureDevice, device);
    CaptureRig r(device);
    QVERIFY(r.open());
    // A frame on its way while the window goes.
    r.sim().injectFault(mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_FRAME_CAPTURE));
    QVERIFY(r.click("btn_captureImage", 0));
    TRY_COMPARE(r.sim().withheldCount(), 1);

    r.window->close();
    r.window->deleteLater();
    TRY_VERIFY(r.window.isNull());
    QVERIFY(r.capture.isNull());
    QVERIFY(!r.device().getCaptureFrame());

    r.sim().releaseWithheld();
    QVERIFY(testsupport::waitUntil([&] { return r.idle(); }));

    // A new window takes over.
    QPointer<QQuickWindow> again = r.host->openWindow(r.url());
    QVERIFY(again);
    auto* item = qobject_cast<CaptureFrame*>(findObject(again, QStringLiteral("capture")));
    QCOMPARE(r.device().getCaptureFrame(), item);
    r.window = again;
    QVERIFY(r.click("btn_captureImage"));
    QCOMPARE(item->image().convertToFormat(QImage::Format_RGB32), r.shownFrame(0));
}

void TestCaptureWindow::frameDrawnWholeInsideWindow_data()
{
    QTest::addColumn<CaptureDevice>("device");
    QTest::addColumn<QString>("look");
    for (CaptureDevice device : kDevices) {
        for (const char* look : {"dark", "light"})
            QTest::addRow("%s %s", deviceName(device), look) << device << QString::fromLatin1(look);
    }
}

// The window cannot be made taller: the picture's frame must fit it, its
// line drawn along all four sides with the window's own colour around it.
void TestCaptureWindow::frameDrawnWholeInsideWindow()
{
    QFETCH(CaptureDevice, device);
    QFETCH(QString, look);
    constexpr int kMargin = 4;
    constexpr int kDepth = 5; // the frame's line stands up to this far inside its box

    CaptureRig r(device);
    QVERIFY(r.open(look));
    QCOMPARE(r.window->minimumHeight(), r.window->maximumHeight());
    QVERIFY(r.click("btn_captureImage"));
    const QImage shot = testsupport::grabSettled(r.window).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), r.window->size());
    const QRect box = r.frameArea();
    QVERIFY(!box.isEmpty());
    const QRgb background = r.window->color().rgb();
    QCOMPARE(QColor(background), QColor(look == QLatin1String("dark") ? "#1d1f21" : "#ececec"));

    const QRect inside = shot.rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    QVERIFY2(inside.contains(box), qPrintable(QStringLiteral("the frame (%1, %2 to %3, %4) is not %5 pixels inside "
                                                             "the window (%6 x %7)")
                                                  .arg(box.left())
                                                  .arg(box.top())
                                                  .arg(box.right())
                                                  .arg(box.bottom())
                                                  .arg(kMargin)
                                                  .arg(shot.width())
                                                  .arg(shot.height())));
    const QString fault = frameFault(shot, background, box, kMargin, kDepth);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

int main(int argc, char** argv)
{
    return captureTestMain<TestCaptureWindow>(argc, argv);
}

#include "gui_capturewindow.moc"
