// The program itself, as a user starts it: under a German locale with no
// translation file it comes up with its window and restores its tabs; a
// first start writes no tab list. Its debug traces are off unless asked for.
#include "mainwindowrig.h"
#include "testsupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void startsAndRestores_data();
    void startsAndRestores();
};

void TestProgram::startsAndRestores_data()
{
    QTest::addColumn<QString>("tabList");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("loggingRules"); // null: none set, as shipped
    QTest::addColumn<bool>("traces");
    const QString tabs = "0,QUORBEL,127.0.0.61,Rack,light\n1,MONITOR,127.0.0.62,Grade,light\n";
    const QStringList restored{"qml: Rack 127.0.0.61 light", "qml: Grade 127.0.0.62 light",
                               "qml: Opening Main.qml"};
    QTest::newRow("first start") << QString() << QStringList{"qml: Opening Main.qml"} << QString() << false;
    QTest::newRow("restore") << tabs << restored << QString() << false;
    QTest::newRow("restore, traces asked for") << tabs << restored << "tessaline.*.debug=true" << true;
}

void TestProgram::startsAndRestores()
{
    QFETCH(QString, tabList);
    QFETCH(QStringList, expected);
    QFETCH(QString, loggingRules);
    QFETCH(bool, traces);
    MainWindowRig::resetStores();
    if (!tabList.isEmpty())
        QVERIFY(MainWindowRig::writeTabList(tabList));

    QTemporaryDir workDir; // no translation file in it
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "de_DE.UTF-8");
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.remove("QT_LOGGING_RULES");
    if (!loggingRules.isNull())
        env.insert("QT_LOGGING_RULES", loggingRules);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workDir.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TESSALINE_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    QString log;
    auto has = [&](const QString& line) {
        log += QString::fromUtf8(program.readAll());
        return log.contains(line);
    };
    QVERIFY2(waitUntil([&] { return has(expected.constLast()); }, 20000), qPrintable(log));
    // Up and staying up: the event loop runs with the window.
    testsupport::settle(500);
    QCOMPARE(program.state(), QProcess::Running);
    has(QString());
    for (const QString& line : expected)
        QVERIFY2(log.contains(line), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("qrc:/")), qPrintable(log)); // no document failed
    // A restored tab builds its device object, whose link traces its start.
    QCOMPARE(log.contains(QLatin1String("SocketHandler Constructor Started")), traces);
    program.kill();
    program.waitForFinished();

    if (tabList.isEmpty())
        QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("<missing>"));
    else
        QCOMPARE(MainWindowRig::readTabList(), tabList);
}

TESSALINE_GUI_TEST_MAIN(TestProgram)
#include "gui_program.moc"
