// The simulator as a program: what scripts and people drive.
#include "devicebase.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::RecordingDevice;
using testsupport::waitUntil;

class TestSimProgram : public QObject
{
    Q_OBJECT
private slots:
    void logsOneLinePerCommand();
    void refusesNonLoopbackAddresses();
};

void TestSimProgram::logsOneLinePerCommand()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    QProcess sim;
    QString address;
    for (int attempt = 0; attempt < 20; ++attempt) {
        address = QStringLiteral("127.%1.%2.%3")
                      .arg(QRandomGenerator::global()->bounded(1, 255))
                      .arg(QRandomGenerator::global()->bounded(0, 255))
                      .arg(QRandomGenerator::global()->bounded(1, 255));
        sim.start(QStringLiteral(MNCP_SIM_PROGRAM),
                  {"--device", "echo", "--listen", address + ":18181", "--log", log});
        QVERIFY(sim.waitForStarted());
        if (sim.waitForReadyRead(3000) && sim.readAllStandardOutput().contains("echo on"))
            break;
        sim.kill();
        sim.waitForFinished();
    }
    QCOMPARE(sim.state(), QProcess::Running);

    RecordingDevice dev;
    dev.setAddress(address);
    dev.deviceConnect();
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState; }));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    dev.appendCmd(MNCP_PROTOCOL_DIT_3DLUT, MNCP_LUT_OP_SAVE | 0x23, QByteArray(300, 'x'));
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_ROTARY_CCW3);
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight() && dev.handler()->queuedCount() == 0; }));

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(file.readAll()),
             QStringLiteral("0x0100 0x0002 0x00000000\n0x0311 0x0323 0x0000012c\n0x0001 0x0063 0x00000000\n"));
    sim.terminate();
    sim.waitForFinished();
}

void TestSimProgram::refusesNonLoopbackAddresses()
{
    QProcess sim;
    sim.start(QStringLiteral(MNCP_SIM_PROGRAM), {"--device", "echo", "--listen", "0.0.0.0:18181"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardError().contains("loopback"));
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
