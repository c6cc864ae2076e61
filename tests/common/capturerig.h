// A monitor or a box on the simulator with its frame-capture window open on
// it, as its General page opens it: what the tests of both windows share.
// The simulator serves seeded random frames, so that each capture point's
// frame can be predicted and told from the other's.
#ifndef CAPTURERIG_H
#define CAPTURERIG_H

#include "../monitor/monitorrig.h"
#include "../quorbel/boxrig.h"
#include "capturewindow.h"
#include "simcapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaType>
#include <QString>
#include <QtTest>

#include <memory>

enum class CaptureDevice { Monitor, Box };
Q_DECLARE_METATYPE(CaptureDevice)

inline const char* deviceName(CaptureDevice device)
{
    return device == CaptureDevice::Monitor ? "monitor" : "box";
}

class CaptureRig : public testsupport::CaptureWindow
{
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;
    static constexpr quint32 kSeed = 11;

    explicit CaptureRig(CaptureDevice device)
    {
        if (device == CaptureDevice::Monitor)
            m_monitor = std::make_unique<MonitorRig>();
        else
            m_box = std::make_unique<BoxRig>();
    }

    bool isBox() const { return m_box != nullptr; }
    // The box's own rig; only for a box.
    BoxRig& box() { return *m_box; }
    mncpsim::Simulator& sim() { return m_box ? m_box->sim : m_monitor->sim; }
    DeviceBase& device() { return m_box ? static_cast<DeviceBase&>(m_box->model) : m_monitor->monitor; }
    QString url() const
    {
        return m_box ? QStringLiteral("qrc:/quorbel/FrameCapture.qml") : QStringLiteral("qrc:/monitor/FrameCapture.qml");
    }

    // The range at which the box reports its input before open(); a monitor
    // has none, and its frames are decoded at 0.
    int boxRange = MNCP_RANGE_VIDEO;
    unsigned int frameRange() const { return m_box ? unsigned(boxRange) : 0u; }

    // Connects and opens the device's capture window in the look `look`
    // ("dark", or any other text for the light look).
    bool open(const QString& look = QStringLiteral("dark"))
    {
        sim().setOption(QStringLiteral("content"), QStringLiteral("random"));
        sim().setOption(QStringLiteral("seed"), kSeed);
        sim().setOption(QStringLiteral("frame_width"), kWidth);
        sim().setOption(QStringLiteral("frame_height"), kHeight);
        if (m_box) {
            m_box->box->state().mode1Ch1.range = quint16(boxRange);
            if (!m_box->connect() || m_box->model.boxmode1_ch1_range() != boxRange)
                return false;
        } else if (!m_monitor->connect()) {
            return false;
        }
        sim().clearCommands();
        return openOn(&device(), url(), look);
    }

    // The frame the simulator sends for a capture before (0) or after (1)
    // the device's LUTs, and what the window's item shows of it.
    QByteArray simulatedFrame(int request) const
    {
        return mncpsim::makeFrame(0x0002, kWidth, kHeight, kSeed + quint32(request));
    }
    QImage shownFrame(int request) const { return testsupport::decodedFrame(simulatedFrame(request), frameRange()); }

    // Nothing queued and nothing awaiting its reply.
    bool idle() { return !device().handler()->commandInFlight() && device().handler()->queuedCount() == 0; }

    // Clicks `button` and waits until the device has answered the `commands`
    // it sent (none: returns once clicked).
    bool click(const char* button, int commands = 1)
    {
        const int before = sim().commandCount();
        if (!testsupport::clickItem(window, QString::fromLatin1(button)))
            return false;
        if (commands == 0)
            return true;
        return sim().waitForCommands(before + commands) && testsupport::waitUntil([this] { return idle(); });
    }

private:
    std::unique_ptr<MonitorRig> m_monitor;
    std::unique_ptr<BoxRig> m_box;
};

// A capture test program's main: a QGuiApplication, as the application runs
// (its file dialogs are then the ones written in QML), which hidden windows
// do not end, with the application's names.
template <class Test>
int captureTestMain(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setOrganizationName(QStringLiteral("Kestrabel"));
    app.setApplicationName(QStringLiteral("Tessaline"));
    Test test;
    return QTest::qExec(&test, argc, argv);
}

#endif // CAPTURERIG_H
