// The program itself, as a user starts it: under a German locale with no
// translation file it comes up with its window and restores its tabs; a
// first start writes no tab list. Its debug traces, native and QML alike,
// are off unless asked for; warnings always show.
#include "mainwindowrig.h"
#include "monitor.h"
#include "mncpsim.h"
#include "sockethandler.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

using testsupport::kWaitMs;
using testsupport::MainWindowRig;
using testsupport::waitUntil;

namespace {

// A program started under the sanitizers takes its time before it says
// anything (loading, the sanitizers' set-up, the QML engine) and again to
// end: beside 40 busy loops, with the other GUI tests running, the slowest
// start seen took 18 s to its first line, and the slowest copy of this
// program 22 s from its start to its end.
const int kProgramStartMs = 2 * kWaitMs;

// Set for the copy of this program that plays the application: it starts the
// main window the program's way (its start-up steps, its logging), connects
// the restored monitor tab with the connect key and reports on stderr. The
// value names the page row that the monitor's series shows.
const char* const kPlayTheProgram = "TESSALINE_TEST_PLAY_PROGRAM";
const char* const kConnecting = "test: connecting";
const char* const kConnected = "test: connected";
const char* const kWarning = "test: a QML warning";
// The copy gives up by itself after this long, saying how far it came: its
// own waits (the window shown and given the focus, its tab, the focus again
// for the key, the connection) are each bounded, and together they could
// add up to more than any limit the test could sensibly wait. The test
// waits this long for it and its start and end besides.
const int kCopyGivesUpMs = 3 * kWaitMs;

void say(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

int playTheProgram()
{
    QElapsedTimer clock;
    clock.start();
    const char* stage = "starting the main window";
    QTimer::singleShot(kCopyGivesUpMs, [&] {
        std::fprintf(stderr, "test: gave up after %lld ms while %s\n", static_cast<long long>(clock.elapsed()), stage);
        std::fflush(stderr);
        std::_Exit(5);
    });
    MainWindowRig rig;
    if (!rig.start())
        return 2;
    stage = "making its tab";
    QObject* tab = rig.tabItem(0);
    auto* monitor = tab ? qobject_cast<Monitor*>(rig.find(QStringLiteral("monitor"), tab)) : nullptr;
    if (!monitor)
        return 3;
    std::fprintf(stderr, "test: window up after %lld ms\n", static_cast<long long>(clock.elapsed()));
    say(kConnecting);
    stage = "connecting";
    // Connected, identified, every reply of the connection's queries in and
    // the page laid out for the model.
    const bool settled = rig.connectWithKey(
        tab,
        [&] {
            QObject* row = rig.find(qEnvironmentVariable(kPlayTheProgram), tab);
            const int records = rig.eval(tab, QStringLiteral("monitor.channels.length")).toInt();
            return row && row->property("visible").toBool() && monitor->channelNum() > 0
                && records == monitor->channelNum() && !monitor->handler()->commandInFlight()
                && monitor->handler()->queuedCount() == 0;
        },
        kWaitMs);
    if (!settled)
        return 4;
    rig.eval(QStringLiteral("console.warn('%1')").arg(QLatin1String(kWarning)));
    say(kConnected);
    std::fprintf(stderr, "test: settled after %lld ms\n", static_cast<long long>(clock.elapsed()));
    return 0;
}

// What became of a program the test started, and what it said.
QString report(QProcess& program, QString& log)
{
    log += QString::fromUtf8(program.readAll());
    const bool crashed = program.exitStatus() == QProcess::CrashExit;
    const QString state = program.state() == QProcess::NotRunning
        ? QStringLiteral("it ended with %1 %2").arg(crashed ? "a crash, code" : "code").arg(program.exitCode())
        : QStringLiteral("it still runs");
    return state + QStringLiteral("; its output:\n") + log;
}

// Whether a window has drawn itself on the display: the screen, bare (one
// colour) until then, shows a picture of many colours (text, controls).
bool windowDrawnOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height() && colours.size() < 16; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width() && colours.size() < 16; ++x)
            colours.insert(line[x]);
    }
    return colours.size() >= 16;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void startsAndRestores_data();
    void startsAndRestores();
    void qmlTracesOfAConnection_data();
    void qmlTracesOfAConnection();
};

void TestProgram::startsAndRestores_data()
{
    QTest::addColumn<QString>("tabList");
    QTest::addColumn<QString>("loggingRules");
    QTest::addColumn<QStringList>("expected"); // the last one ends the start-up
    QTest::addColumn<bool>("qmlTraces");
    QTest::addColumn<bool>("nativeTraces");
    const QString tabs = "0,QUORBEL,127.0.0.61,Rack,light\n1,MONITOR,127.0.0.62,Grade,light\n";
    const QStringList restored{"qml: Rack 127.0.0.61 light", "qml: Grade 127.0.0.62 light",
                               "qml: Opening Main.qml"};
    QTest::newRow("first start") << QString() << "qml.debug=true" << QStringList{"qml: Opening Main.qml"} << true
                                 << false;
    QTest::newRow("restore") << tabs << "qml.debug=true" << restored << true << false;
    // A restored tab builds its device object, whose link traces its start.
    QTest::newRow("restore, native traces asked for")
        << tabs << "tessaline.*.debug=true" << QStringList{"SocketHandler Constructor Started"} << false << true;
}

void TestProgram::startsAndRestores()
{
    QFETCH(QString, tabList);
    QFETCH(QString, loggingRules);
    QFETCH(QStringList, expected);
    QFETCH(bool, qmlTraces);
    QFETCH(bool, nativeTraces);
    MainWindowRig::resetStores();
    if (!tabList.isEmpty())
        QVERIFY(MainWindowRig::writeTabList(tabList));

    QTemporaryDir workDir; // no translation file in it
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "de_DE.UTF-8");
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.insert("QT_LOGGING_RULES", loggingRules);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workDir.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    // The display bare, a window of the run before gone with its program.
    QVERIFY(waitUntil([] { return !windowDrawnOnScreen(); }));
    program.start(QStringLiteral(TESSALINE_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    QString log;
    auto has = [&](const QString& line) {
        log += QString::fromUtf8(program.readAll());
        return log.contains(line);
    };
    QVERIFY2(waitUntil([&] { return has(expected.constLast()) || program.state() == QProcess::NotRunning; },
                       kProgramStartMs)
                 && has(expected.constLast()),
             qPrintable(QStringLiteral("awaited \"%1\"; %2").arg(expected.constLast(), report(program, log))));
    // Up and staying up: the event loop runs with the window, which it has
    // drawn on this test's display (a frame is drawn only from the event
    // loop, once the window has been shown).
    QVERIFY2(waitUntil([&] { return windowDrawnOnScreen() || program.state() == QProcess::NotRunning; },
                       kProgramStartMs)
                 && program.state() == QProcess::Running,
             qPrintable(QStringLiteral("awaited its window on the display; %1").arg(report(program, log))));
    has(QString());
    for (const QString& line : expected)
        QVERIFY2(log.contains(line), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("qrc:/")), qPrintable(log)); // no document failed
    QCOMPARE(log.contains(QLatin1String("qml: ")), qmlTraces);
    QCOMPARE(log.contains(QLatin1String("SocketHandler Constructor Started")), nativeTraces);
    program.kill();
    program.waitForFinished();

    if (tabList.isEmpty())
        QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("<missing>"));
    else
        QCOMPARE(MainWindowRig::readTabList(), tabList);
}

void TestProgram::qmlTracesOfAConnection_data()
{
    QTest::addColumn<QString>("serial"); // "WZ...": the WZ-series page, whose lists trace at info level
    QTest::addColumn<QString>("loggingRules"); // null: none set, as shipped
    QTest::addColumn<QString>("trace");        // null: no QML trace at all
    QTest::newRow("as shipped") << "TQ-004711" << QString() << QString();
    QTest::newRow("WZ series, as shipped") << "WZ000001" << QString() << QString();
    QTest::newRow("native traces asked for") << "TQ-004711" << "tessaline.*.debug=true" << QString();
    QTest::newRow("QML traces asked for") << "TQ-004711" << "qml.debug=true" << "qml: channel count: 2";
    QTest::newRow("WZ series, QML info asked for")
        << "WZ000001" << "qml.info=true" << "qml: ComboBox Changed.   Index: 0   Value:  Rec 709";
}

// What a monitor connection writes from QML, counted in a copy of this
// program that starts the window as the program does.
void TestProgram::qmlTracesOfAConnection()
{
    QFETCH(QString, serial);
    QFETCH(QString, loggingRules);
    QFETCH(QString, trace);
    mncpsim::Simulator sim;
    QVERIFY(testsupport::serveSimulated(
        sim, QStringLiteral("monitor"),
        {{QStringLiteral("model"), QStringLiteral("TQ293")}, {QStringLiteral("serial"), serial}}));
    MainWindowRig::resetStores();
    QVERIFY(MainWindowRig::writeTabList(QStringLiteral("0,MONITOR,%1,Grade,dark\n").arg(sim.addressText())));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kPlayTheProgram), serial.startsWith(QLatin1String("WZ")) ? "lutBoxRow" : "osdMenuRow");
    env.remove("QT_LOGGING_RULES");
    if (!loggingRules.isNull())
        env.insert("QT_LOGGING_RULES", loggingRules);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(program.waitForStarted());
    // The simulator answers from this event loop while the copy runs.
    QString log;
    if (!waitUntil([&] { return program.state() == QProcess::NotRunning; }, kProgramStartMs + kCopyGivesUpMs)) {
        program.kill();
        program.waitForFinished();
        QFAIL(qPrintable(QStringLiteral("the copy never ended; %1").arg(report(program, log))));
    }
    const QString ended = report(program, log);
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(ended));
    const int start = log.indexOf(QLatin1String(kConnecting));
    QVERIFY2(start >= 0 && log.contains(QLatin1String(kConnected)), qPrintable(log));

    QStringList qmlLines;
    const QStringList lines = log.mid(start).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("qml: ")) && !line.contains(QLatin1String(kWarning)))
            qmlLines << line;
    }
    if (trace.isNull())
        QVERIFY2(qmlLines.isEmpty(), qPrintable(log));
    else
        QVERIFY2(qmlLines.contains(trace), qPrintable(log));
    // Warnings show whatever the rules.
    QVERIFY2(log.contains(QStringLiteral("qml: %1").arg(QLatin1String(kWarning))), qPrintable(log));
}

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (qEnvironmentVariableIsSet(kPlayTheProgram))
        return playTheProgram();
    TestProgram tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "gui_program.moc"
