// The whole application in the test process: the main window document
// loaded as the program loads it (same start-up steps), with helpers to
// find its objects, evaluate expressions where its ids are visible, press
// keys, wait and take screenshots. Run under tests/support/xvfb-run-one.sh,
// which gives every test program its own display and private folders.
//
//   testsupport::MainWindowRig rig;
//   QVERIFY(rig.start());
//   QCOMPARE(rig.eval("mainTabs.count").toInt(), 2);
//   QObject* tab = rig.tabItem(0);                // a device tab's root
//   rig.eval(tab, "ipAddress.text = '127.0.0.9'"); // ids of that document
#ifndef MAINWINDOWRIG_H
#define MAINWINDOWRIG_H

#include "waits.h"

#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QTest>
#include <QVariant>

#include <functional>
#include <memory>

class DeviceBase;
class QQmlApplicationEngine;
class QQuickWindow;

namespace testsupport {

class MainWindowRig
{
public:
    MainWindowRig();
    ~MainWindowRig();

    // Loads the document (the main window by default) and waits until its
    // window is shown and active. False when it gives no window.
    bool start(const QUrl& url = QUrl());
    // Destroys the engine and every window it made (the tabs write their
    // settings on the way out).
    void stop();
    // Starts with one saved tab, of this type ("QUORBEL" or "MONITOR") at
    // this address, named "Grade 1" in the dark look, and returns its root;
    // null when the window does not come or the tab shows another address.
    QObject* startWithSavedTab(const QString& type, const QString& address);
    // Connects the tab shown with its key (Ctrl+C) and waits until its device
    // is connected and `ready` holds (the replies a test needs are in).
    // A wait that runs out says where the device's link stood.
    bool connectWithKey(QObject* tab, const std::function<bool()>& ready = {}, int timeoutMs = kWaitMs);

    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    // The window loaded by start(), null once it is gone: a profile import
    // replaces it by a new main window, which currentWindow() finds.
    QQuickWindow* window() const;
    QQuickWindow* currentWindow() const;
    QObject* root() const { return m_root; }

    // The first object with this objectName inside scope (default: the
    // current window): its QObject children and, for items, the items they
    // show (tab contents and list delegates are reachable only that way).
    QObject* find(const QString& objectName, QObject* scope = nullptr) const;
    // The object as find() gives it when it is shown, otherwise null: dialogs
    // exist only while shown, and a closed one lingers until it is deleted.
    QObject* shown(const QString& objectName, QObject* scope = nullptr) const;
    // Every object inside scope, as find() walks them.
    QList<QObject*> objectsIn(QObject* scope = nullptr) const;
    // Evaluates a QML expression in the context of scope (default: the
    // current window), so the ids of scope's document are visible.
    QVariant eval(const QString& expression) const;
    QVariant eval(QObject* scope, const QString& expression) const;
    // The root of device tab i (its content is created when it is first
    // shown: this makes the tab current when it has no content yet).
    QObject* tabItem(int index) const;
    // The device of a tab: the box's "deviceInstance" or the "monitor".
    DeviceBase* deviceOf(QObject* tab) const;

    // Keys go to the current window, made the focus window first (shortcuts
    // act only there); false, with nothing sent, when it never got the focus.
    bool keyClick(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    bool activate(QQuickWindow* window = nullptr) const;
    // A left click in the middle of a visible item of the current window, once
    // its layouts have placed it (see waitForPlacement).
    bool click(QObject* item) const;

    QImage grab() const;
    // True when every pixel has the colour of the first.
    static bool isBlank(const QImage& image);
    // Fraction (0..1) of pixels that differ between two pictures of one size.
    static double difference(const QImage& a, const QImage& b);

    // The tab list file and the settings store of the private folders.
    static QString tabListPath();
    static QString readTabList(); // "<missing>" when there is no file
    static bool writeTabList(const QString& text);
    // Removes the tab list file and every key of the settings store, so a
    // test function starts as a first start would.
    static void resetStores();
    // Waits until the settings store holds what every Settings object of
    // the current window holds, then writes the store out. A Settings object
    // stores its values half a second after it is made or changed: a test
    // that makes writes fail (a full disk) waits for this first, or a store
    // falls due inside and the next Settings object made fails to start.
    bool waitForStoredSettings(int timeoutMs = kWaitMs) const;

    // Every connection the process opens to a host outside 127.0.0.0/8 is
    // sent to a dead proxy on loopback instead (it fails at once and never
    // leaves the machine) and recorded here. A test that sees an entry has
    // connected somewhere it must not.
    static QStringList offLoopbackAttempts();

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QObject> m_root;
};

} // namespace testsupport

// The test program's main: the application object the program itself uses
// (a QGuiApplication, so dialogs are the QML ones the user sees) with the
// program's start-up attribute. Use instead of QTEST_MAIN.
#define TESSALINE_GUI_TEST_MAIN(TestObject)                                      \
    int main(int argc, char* argv[])                                             \
    {                                                                            \
        QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);     \
        QGuiApplication app(argc, argv);                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                 \
        TestObject tc;                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                               \
        return QTest::qExec(&tc, argc, argv);                                    \
    }

#endif // MAINWINDOWRIG_H
