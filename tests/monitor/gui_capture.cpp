// The monitor's frame-capture window against a monitor connected to the
// simulated device: captures before and after the LUTs, quick saves in the
// three file types under names that never repeat, save as, the LUT letter,
// Shift+Q, and what is left when the window is destroyed.
// This program runs a QGuiApplication, as the application does.

#include "captureframe.h"
#include "mncptypes.h"
#include "monitorrig.h"
#include "capturewindow.h"
#include "simcapture.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::clickItem;
using testsupport::fileBytes;
using testsupport::filesIn;
using testsupport::findItem;
using testsupport::findObject;
using testsupport::shownObject;
using testsupport::waitUntil;

namespace {

const QString kCaptureUrl = QStringLiteral("qrc:/monitor/FrameCapture.qml");
constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr quint32 kSeed = 7;

// The frame the simulated monitor sends for a capture before (0) or after
// (1) its LUTs.
QByteArray simulatedFrame(int request)
{
    return mncpsim::makeFrame(0x0002, kWidth, kHeight, kSeed + quint32(request));
}

// What an item shows for a payload: the monitor's frames come at range 0.
QImage decoded(const QByteArray& payload)
{
    return testsupport::decodedFrame(payload, 0);
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QList<mncpsim::Command> captureCommands(const mncpsim::Simulator& sim)
{
    return testsupport::commandsOn(sim, MNCP_PROTOCOL_FRAME_CAPTURE);
}

// A monitor on the simulator with the capture window open on it.
struct CaptureRig : testsupport::CaptureWindow
{
    MonitorRig rig;

    bool open()
    {
        rig.sim.setOption(QStringLiteral("content"), QStringLiteral("random"));
        rig.sim.setOption(QStringLiteral("seed"), kSeed);
        rig.sim.setOption(QStringLiteral("frame_width"), kWidth);
        rig.sim.setOption(QStringLiteral("frame_height"), kHeight);
        return rig.connect() && openOn(&rig.monitor, kCaptureUrl);
    }

    // Clicks `button` and waits until `frames` more frame replies came in.
    bool captureWith(const char* button, int frames = 1)
    {
        const int before = rig.sim.commandCount();
        if (!clickItem(window, QString::fromLatin1(button)))
            return false;
        return rig.sim.waitForCommands(before + frames) && rig.waitIdle();
    }
};

} // namespace

class TestCaptureWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startsRegistered();
    void capturesBeforeAndAfterLuts();
    void quickSaves_data();
    void quickSaves();
    void quickSaveNeverOverwrites();
    void lutLetter();
    void saveAs_data();
    void saveAs();
    void shiftQ();
    void destroyedWindowLetsGoOfItsItem();
};

void TestCaptureWindow::initTestCase()
{
    registerMncpTypes();
}

void TestCaptureWindow::startsRegistered()
{
    CaptureRig r;
    QVERIFY(r.open());
    QCOMPARE(r.rig.monitor.getCaptureFrame(), r.capture.data());
    QCOMPARE(r.window->title(), QStringLiteral("Simulated monitor"));
    QCOMPARE(r.property("button1", "checked").toBool(), true);
    QCOMPARE(r.property("lutAfterBefore1", "checked").toBool(), true);
    QCOMPARE(r.property("formatButton1", "checked").toBool(), true);
    QCOMPARE(r.property("quickSaveButton", "text").toString(), QStringLiteral("Capture and Save Location... "));
    QCOMPARE(r.property("captureFileName", "text").toString(), QStringLiteral("CapturedImage"));
    // Without a folder there is nowhere to quick-save to.
    QCOMPARE(r.property("btn_captureAndSave", "enabled").toBool(), false);
    QCOMPARE(r.property("captureFileName", "enabled").toBool(), false);
    QVERIFY(!testsupport::isBlank(r.window->grabWindow()));
}

void TestCaptureWindow::capturesBeforeAndAfterLuts()
{
    CaptureRig r;
    QVERIFY(r.open());
    const QRect frameArea = r.frameArea();
    QVERIFY(!frameArea.isEmpty());
    const QImage empty = r.window->grabWindow();

    r.rig.sim.clearCommands();
    QVERIFY(r.captureWith("btn_captureImage"));
    const QImage before = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(before, decoded(simulatedFrame(0)));
    QTRY_VERIFY(testsupport::differingPixels(empty, r.window->grabWindow(), frameArea) > kWidth * kHeight / 2);

    QVERIFY(clickItem(r.window, QStringLiteral("button2")));
    QCOMPARE(r.property("button2", "checked").toBool(), true);
    QCOMPARE(r.property("button1", "checked").toBool(), false);
    QVERIFY(r.captureWith("btn_captureImage"));
    const QImage after = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(after, decoded(simulatedFrame(1)));
    QVERIFY(after != before);

    // A left click on the picture captures as the button does; the clear
    // button empties the picture.
    QVERIFY(r.captureWith("capture"));
    const auto sent = captureCommands(r.rig.sim);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[0].request, quint16(MNCP_CAPTURE_BEFORE_LUTS));
    QCOMPARE(sent[1].request, quint16(MNCP_CAPTURE_AFTER_LUTS));
    QCOMPARE(sent[2].request, quint16(MNCP_CAPTURE_AFTER_LUTS));
    for (const auto& c : sent)
        QVERIFY(c.payload.isEmpty());
    QCOMPARE(r.capture->quick_save_count(), 0);

    QVERIFY(clickItem(r.window, QStringLiteral("btn_clearImage")));
    QVERIFY(r.capture->image().isNull());
}

void TestCaptureWindow::quickSaves_data()
{
    QTest::addColumn<QString>("formatButton");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("jpg") << "formatButton1" << 1 << "jpg";
    QTest::newRow("bmp") << "formatButton2" << 2 << "bmp";
    QTest::newRow("raw") << "formatButton3" << 3 << "raw";
}

void TestCaptureWindow::quickSaves()
{
    QFETCH(QString, formatButton);
    QFETCH(int, type);
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("shots"));
    QVERIFY(QDir().mkpath(folder));

    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(folder));
    QCOMPARE(r.property("quickSaveButton", "text").toString(), QStringLiteral("../shots"));
    QCOMPARE(r.property("quickSaveButton", "tooltip").toString(), QUrl::fromLocalFile(folder).toString());
    QCOMPARE(r.capture->quick_save_dir(), QUrl::fromLocalFile(folder).toString());
    QCOMPARE(r.property("btn_captureAndSave", "enabled").toBool(), true);

    // Picking the type on a fresh window (the first is chosen already).
    if (type != 1)
        QVERIFY(clickItem(r.window, formatButton));
    QCOMPARE(r.capture->quick_save_type(), type);
    QCOMPARE(r.property("formatButton1", "checked").toBool(), type == 1);
    QCOMPARE(r.property("formatButton2", "checked").toBool(), type == 2);
    QCOMPARE(r.property("formatButton3", "checked").toBool(), type == 3);

    QVERIFY(r.captureWith("btn_captureAndSave"));
    QTRY_COMPARE(r.capture->quick_save_count(), 0);
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 1);
    const QRegularExpression name(QStringLiteral("^\\d{8}_\\d{2}_\\d{2}_\\d{2}CapturedImage\\.%1$").arg(suffix));
    QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));

    const QString path = QDir(folder).filePath(files.first());
    const QByteArray payload = simulatedFrame(0);
    const QImage shown = r.capture->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, decoded(payload));
    if (suffix == QLatin1String("raw")) {
        QCOMPARE(fileBytes(path), payload); // format 0x0002 is written as it came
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
    QTemporaryDir dir;
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.chooseFolder(dir.path()));
    QVERIFY(clickItem(r.window, QStringLiteral("formatButton2")));
    QVERIFY(clickItem(r.window, QStringLiteral("button2")));

    // Three clicks before any reply, and the three replies at once: three
    // requests, three files, all in the same second more often than not.
    auto hold = mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_FRAME_CAPTURE);
    hold.count = 3;
    r.rig.sim.injectFault(hold);
    for (int i = 0; i < 3; ++i)
        QVERIFY(clickItem(r.window, QStringLiteral("btn_captureAndSave")));
    QCOMPARE(r.capture->quick_save_count(), 3);
    // The link sends them one after the other, each after the reply before.
    for (int served = 0; served < 3; ++served) {
        QTRY_COMPARE(r.rig.sim.withheldCount(), 1);
        r.rig.sim.releaseWithheld();
    }
    QVERIFY(r.rig.waitIdle());
    QTRY_COMPARE(r.capture->quick_save_count(), 0);
    const QStringList files = filesIn(dir.path());
    QCOMPARE(files.size(), 3);
    const QImage after = decoded(simulatedFrame(1));
    for (const QString& f : files) {
        QVERIFY2(f.endsWith(QLatin1String(".bmp")), qPrintable(f));
        QCOMPARE(QImage(dir.filePath(f)).convertToFormat(QImage::Format_RGB32), after);
    }
    for (const auto& c : captureCommands(r.rig.sim))
        QCOMPARE(c.request, quint16(MNCP_CAPTURE_AFTER_LUTS));
}

void TestCaptureWindow::lutLetter()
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
        {"lutAfterBefore2", "button1", "CapturedImageB"},
        {"lutAfterBefore2", "button2", "CapturedImageA"},
        {"lutAfterBefore1", "button2", "CapturedImage"},
        {"lutAfterBefore2", "button1", "CapturedImageB"},
    };
    for (const Step& s : steps) {
        QVERIFY(clickItem(r.window, QString::fromLatin1(s.lut)));
        QVERIFY(clickItem(r.window, QString::fromLatin1(s.capture)));
        QVERIFY(r.captureWith("btn_captureAndSave"));
        QTRY_COMPARE(r.capture->quick_save_count(), 0);
        QCOMPARE(r.capture->quick_save_name(), QString::fromLatin1(s.name));
        // The field keeps the base name, so letters never pile up.
        QCOMPARE(r.property("captureFileName", "text").toString(), QStringLiteral("CapturedImage"));
    }
    QStringList stems;
    for (const QString& f : filesIn(dir.path()))
        stems.append(f.mid(17).section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), 0, 0));
    stems.sort();
    QCOMPARE(stems, (QStringList{"CapturedImage", "CapturedImageA", "CapturedImageB", "CapturedImageB"}));
}

void TestCaptureWindow::saveAs_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("written");
    QTest::newRow("jpg") << "frame.jpg" << true;
    QTest::newRow("bmp") << "frame.bmp" << true;
    // Not an image format: nothing is written, and the user is told so.
    QTest::newRow("raw") << "frame.raw" << false;
}

void TestCaptureWindow::saveAs()
{
    QFETCH(QString, fileName);
    QFETCH(bool, written);
    QTemporaryDir dir;
    CaptureRig r;
    QVERIFY(r.open());
    QVERIFY(r.captureWith("btn_captureImage"));
    const QImage shown = r.capture->image();
    QVERIFY(!shown.isNull());

    // A right click on the picture opens the save dialog.
    QVERIFY(clickItem(r.window, QStringLiteral("capture"), Qt::RightButton));
    QObject* dialog = nullptr;
    QTRY_VERIFY((dialog = shownObject(r.window, QStringLiteral("saveDialog"))) != nullptr);
    const QString path = dir.filePath(fileName);
    QVERIFY(testsupport::acceptFileDialog(dialog, QUrl::fromLocalFile(path)));

    if (!written) {
        QVERIFY2(!QFile::exists(path), "a file was left behind");
        QObject* failed = nullptr;
        QTRY_VERIFY((failed = shownObject(r.window, QStringLiteral("saveFailedMessage"))) != nullptr);
        QVERIFY(failed->property("text").toString().contains(path));
        return;
    }
    QVERIFY(!shownObject(r.window, QStringLiteral("saveFailedMessage")));
    QTRY_VERIFY(QFile::exists(path));
    if (fileName.endsWith(QLatin1String(".bmp")))
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
    else
        QCOMPARE(fileBytes(path), encoded(shown, "jpg"));
    QCOMPARE(captureCommands(r.rig.sim).size(), 1);
}

void TestCaptureWindow::shiftQ()
{
    CaptureRig r;
    QVERIFY(r.open());
    QTemporaryDir dir;
    QVERIFY(r.chooseFolder(dir.path()));
    QVERIFY(testsupport::activate(r.window));

    // In the file-name field the key types a letter and closes nothing.
    QQuickItem* field = findItem(r.window, QStringLiteral("captureFileName"));
    QVERIFY(field);
    field->forceActiveFocus();
    QTRY_VERIFY(field->hasActiveFocus());
    QTest::keyClick(r.window, Qt::Key_End);
    QTest::keyClick(r.window, 'Q', Qt::ShiftModifier);
    QCOMPARE(field->property("text").toString(), QStringLiteral("CapturedImageQ"));
    QVERIFY(r.window->isVisible());

    QVERIFY(clickItem(r.window, QStringLiteral("button2")));
    field->setFocus(false);
    QVERIFY(!field->hasActiveFocus());
    QTest::keyClick(r.window, 'Q', Qt::ShiftModifier);
    QTRY_VERIFY(!r.window->isVisible());
    // Hidden, not gone: the item stays registered and the window comes back
    // as it was.
    QCOMPARE(r.rig.monitor.getCaptureFrame(), r.capture.data());
    r.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.window));
    QCOMPARE(r.property("button2", "checked").toBool(), true);
    QCOMPARE(r.property("quickSaveButton", "text").toString(), "../" + QFileInfo(dir.path()).fileName());
    QVERIFY(r.captureWith("btn_captureImage"));
    QCOMPARE(captureCommands(r.rig.sim).last().request, quint16(MNCP_CAPTURE_AFTER_LUTS));

    // The close button closes it too.
    r.window->close();
    QVERIFY(!r.window->isVisible());
}

void TestCaptureWindow::destroyedWindowLetsGoOfItsItem()
{
    CaptureRig r;
    QVERIFY(r.open());
    // A frame on its way while the window goes.
    r.rig.sim.injectFault(mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_FRAME_CAPTURE));
    QVERIFY(clickItem(r.window, QStringLiteral("btn_captureImage")));
    QTRY_COMPARE(r.rig.sim.withheldCount(), 1);

    r.window->close();
    r.window->deleteLater();
    QTRY_VERIFY(r.window.isNull());
    QVERIFY(r.capture.isNull());
    QVERIFY(!r.rig.monitor.getCaptureFrame());

    r.rig.sim.releaseWithheld();
    QVERIFY(r.rig.waitIdle());

    // A new window takes over.
    QPointer<QQuickWindow> again = r.host->openWindow(kCaptureUrl);
    QVERIFY(again);
    auto* item = qobject_cast<CaptureFrame*>(findObject(again, QStringLiteral("capture")));
    QCOMPARE(r.rig.monitor.getCaptureFrame(), item);
    r.window = again;
    QVERIFY(r.captureWith("btn_captureImage"));
    QCOMPARE(item->image().convertToFormat(QImage::Format_RGB32), decoded(simulatedFrame(0)));
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    // QGuiApplication: the file dialogs are the ones written in QML.
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setOrganizationName(QStringLiteral("Kestrabel"));
    app.setApplicationName(QStringLiteral("Tessaline"));
    TestCaptureWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_capture.moc"
