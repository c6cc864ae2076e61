// Profile export and import from the main window: the keys open the dialogs,
// an export writes the saved tabs, an import rebuilds the window from the
// profile and leaves nothing of the old window connected.
// QtTest must not take qApp for a QApplication (this runs a QGuiApplication,
// as the application does), which it does whenever widgets are linked.
#undef QT_WIDGETS_LIB

#include "mainwindowrig.h"
#include "mncpsim.h"
#include "testsupport.h"

#include <QQuickWindow>
#include <QtTest>

using mncpsim::Simulator;
using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysOpenTheDialogs();
    void exportImportRoundTrip();
    void refusedImportKeepsTheWindow();

private:
    static QString readFile(const QString& path);
    static bool writeFile(const QString& path, const QByteArray& bytes);
    MainWindowRig* rig = nullptr;
    QTemporaryDir dir;
};

void TestProfiles::init()
{
    MainWindowRig::resetStores();
    rig = new MainWindowRig;
}

void TestProfiles::cleanup()
{
    delete rig;
    rig = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

QString TestProfiles::readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

bool TestProfiles::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void TestProfiles::keysOpenTheDialogs()
{
    QVERIFY(rig->start());
    QObject* exportDialog = rig->eval("profileDialogs.fileDialog3").value<QObject*>();
    QObject* importDialog = rig->eval("profileDialogs.fileDialog").value<QObject*>();
    QVERIFY(exportDialog && importDialog);
    QVERIFY(rig->keyClick(Qt::Key_S, Qt::ControlModifier));
    QVERIFY(waitUntil([&] { return exportDialog->property("visible").toBool(); }));
    QCOMPARE(exportDialog->property("title").toString(), QStringLiteral("Please choose a file"));
    QMetaObject::invokeMethod(exportDialog, "close");
    QVERIFY(waitUntil([&] { return !exportDialog->property("visible").toBool(); }));

    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ControlModifier));
    QVERIFY(waitUntil([&] { return importDialog->property("visible").toBool(); }));
    QCOMPARE(importDialog->property("title").toString(), QStringLiteral("Please choose a file to import"));
    QMetaObject::invokeMethod(importDialog, "close");
}

void TestProfiles::exportImportRoundTrip()
{
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality("monitor"));
    QVERIFY(sim.listenOnFreeLoopback());
    QVERIFY(MainWindowRig::writeTabList(QStringLiteral("0,MONITOR,%1,Grade 1,light\n1,QUORBEL,127.0.0.9,Rack,light\n")
                                            .arg(sim.addressText())));
    QVERIFY(rig->start());
    QObject* oldTab = rig->tabItem(0);
    QObject* oldDevice = rig->find("monitor", oldTab);
    QVERIFY(rig->click(rig->find("btn_Connect", oldTab)));
    QVERIFY(sim.waitForClients(1));
    QVERIFY(waitUntil([&] { return rig->eval(oldTab, "statusLabel.text").toString() == QLatin1String("Connected"); }));

    // Characters that mean something in a URL stay part of the file name.
    const QString exported = dir.filePath("tabs #1 100%?.txt");
    QVERIFY(rig->eval(QStringLiteral("profileDialogs.exportTabs('%1')")
                          .arg(QUrl::fromLocalFile(exported).toString(QUrl::FullyEncoded)))
                .toBool());
    QCOMPARE(readFile(exported),
             QStringLiteral("MONITOR/Grade 1/%1/light,QUORBEL/Rack/127.0.0.9/light,").arg(sim.addressText()));

    const QString profile = dir.filePath("studio b.txt");
    QVERIFY(writeFile(profile, "QUORBEL/Box B/127.0.0.21/dark,MONITOR/Mon B/127.0.0.22/dark,\n"));
    QQuickWindow* oldWindow = rig->window();
    QVERIFY(rig->eval(QStringLiteral("profileDialogs.importTabs('%1')").arg(QUrl::fromLocalFile(profile).toString()))
                .toBool());

    // A new window with the profile's tabs; the old one is gone from view
    // and nothing of it stays connected.
    QVERIFY(waitUntil([&] { return rig->currentWindow() != oldWindow; }));
    QVERIFY(!oldWindow->isVisible());
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
    QCOMPARE(oldDevice->property("state").toInt(), int(QAbstractSocket::UnconnectedState));
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 2);
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("Box B"));
    QCOMPARE(rig->eval("mainTabs.getTab(1).title").toString(), QStringLiteral("Mon B"));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(1).ipAddress").toString(), QStringLiteral("127.0.0.22"));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("dark"));
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,QUORBEL,127.0.0.21,Box B,dark\n1,MONITOR,127.0.0.22,Mon B,dark\n"));

    // The new window's keys work: the old one no longer takes them.
    QVERIFY(rig->activate());
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("light"));

    // And what it exports reads back as the same tabs.
    const QString again = dir.filePath("again.txt");
    QVERIFY(rig->eval(QStringLiteral("profileDialogs.exportTabs('%1')").arg(QUrl::fromLocalFile(again).toString()))
                .toBool());
    QCOMPARE(readFile(again), QStringLiteral("QUORBEL/Box B/127.0.0.21/light,MONITOR/Mon B/127.0.0.22/light,"));
}

void TestProfiles::refusedImportKeepsTheWindow()
{
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,Grade 1,dark\n"));
    QVERIFY(rig->start());
    const QString bad = dir.filePath("bad.txt");
    QVERIFY(writeFile(bad, "MONITOR/Grade 2/127.0.0.6/dark"));
    QVERIFY(!rig->eval(QStringLiteral("profileDialogs.importTabs('%1')").arg(QUrl::fromLocalFile(bad).toString()))
                 .toBool());
    QVERIFY(rig->eval("profileDialogs.errorFileStruct.visible").toBool());
    rig->eval("profileDialogs.errorFileStruct.close()");
    QCOMPARE(rig->currentWindow(), rig->window());
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("Grade 1"));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("0,MONITOR,127.0.0.5,Grade 1,dark\n"));
}

TESSALINE_GUI_TEST_MAIN(TestProfiles)
#include "gui_profiles.moc"
