// The simulator as a program: what scripts and people drive.
#include "devicebase.h"
#include "payload.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::RecordingDevice;
using testsupport::waitUntil;

// Runs the simulator program as a separate process and checks it from outside: the log it writes,
// the serial a monitor answers with, and its refusal of a non-loopback listen address. Each test
// starts the program through startOnFreeAddress and connects a RecordingDevice to the address that
// comes back. It then queues commands, waits for the replies, and terminates the process and waits
// for it to end.
class TestSimProgram : public QObject
{
    Q_OBJECT
private slots:
    void logsOneLinePerCommand();
    void monitorSerialFollowsModel_data();
    void monitorSerialFollowsModel();
    void refusesNonLoopbackAddresses();
};

namespace {

// Starts the program on a loopback address that no other test holds; the
// address, or an empty text when it did not come up.
QString startOnFreeAddress(QProcess& sim, const QString& device, const QStringList& args)
{
    // Makes twenty tries, all on port 18181. A start counts only when, within the wait limit, the
    // output holds the device name followed by " on". Otherwise the process is killed and reaped
    // before the next try, so the QProcess can start again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // bounded excludes its upper bound, so the first and last parts fall in 1..254 and the
        // middle in 0..254.
        const QString address = QStringLiteral("127.%1.%2.%3")
                                    .arg(QRandomGenerator::global()->bounded(1, 255))
                                    .arg(QRandomGenerator::global()->bounded(0, 255))
                                    .arg(QRandomGenerator::global()->bounded(1, 255));
        sim.start(QStringLiteral(MNCP_SIM_PROGRAM),
                  QStringList{"--device", device, "--listen", address + ":18181"} + args);
        if (sim.waitForStarted() && sim.waitForReadyRead(testsupport::kWaitMs)
            && sim.readAllStandardOutput().contains((device + " on").toLatin1()))
            return address;
        sim.kill();
        sim.waitForFinished();
    }
    return QString();
}

} // namespace

void TestSimProgram::logsOneLinePerCommand()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    QProcess sim;
    const QString address = startOnFreeAddress(sim, QStringLiteral("echo"), {"--log", log});
    QVERIFY(!address.isEmpty());

    RecordingDevice dev;
    QVERIFY(testsupport::connectDevice(dev, address));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    dev.appendCmd(MNCP_PROTOCOL_DIT_3DLUT, MNCP_LUT_OP_SAVE | 0x23, QByteArray(300, 'x'));
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_ROTARY_CCW3);
    // Waits until nothing is in flight or queued, so all three commands have been answered and
    // logged before the file is read.
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight() && dev.handler()->queuedCount() == 0; }));

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One line per command, in hex, in the order sent. The third field follows the payload size:
    // the 300-byte save logs 0x0000012c, and the two empty payloads log zero.
    QCOMPARE(QString::fromLatin1(file.readAll()),
             QStringLiteral("0x0100 0x0002 0x00000000\n0x0311 0x0323 0x0000012c\n0x0001 0x0063 0x00000000\n"));
    sim.terminate();
    sim.waitForFinished();
}

void TestSimProgram::monitorSerialFollowsModel_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("serial");
    // Without --serial the serial is the model's two letters and 000001, and the default model
    // gives WZ. A given serial is answered exactly as given, in lower case here.
    QTest::newRow("TQ model") << QStringList{"--model", "TQ293"} << "TQ000001";
    QTest::newRow("default model") << QStringList() << "WZ000001";
    QTest::newRow("serial given") << QStringList{"--model", "TQ293", "--serial", "wz0042"} << "wz0042";
}

// The program tells a WZ-series monitor by its serial as well as by its
// model: a serial of another series lays a page out for two.
void TestSimProgram::monitorSerialFollowsModel()
{
    QFETCH(QStringList, args);
    QFETCH(QString, serial);
    QProcess sim;
    const QString address = startOnFreeAddress(sim, QStringLiteral("monitor"), args);
    QVERIFY(!address.isEmpty());

    RecordingDevice dev;
    QVERIFY(testsupport::connectDevice(dev, address));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    // One command, so exactly one reply; its text must be the serial.
    QVERIFY(waitUntil([&] { return dev.received.size() == 1; }));
    QCOMPARE(mncp::replyText(dev.received.first().payload), serial);
    sim.terminate();
    sim.waitForFinished();
}

void TestSimProgram::refusesNonLoopbackAddresses()
{
    QProcess sim;
    // Started directly rather than through startOnFreeAddress, because the program must exit on
    // its own. The checks are exit code 2 and a stderr message that mentions loopback.
    sim.start(QStringLiteral(MNCP_SIM_PROGRAM), {"--device", "echo", "--listen", "0.0.0.0:18181"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardError().contains("loopback"));
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
