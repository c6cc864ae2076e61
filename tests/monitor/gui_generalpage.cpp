// The monitor's General page in the whole application, against the
// simulated monitor: the menu keys' exact bytes on the wire, the firmware
// update from the button to the tab's notice, and the page in both looks.
#include "drawn.h"
#include "mainwindowrig.h"
#include "mncpsim.h"
#include "testsupport.h"

#include <QFile>
#include <QPointer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestMonitorGeneralPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuKeysOnTheWire_data();
    void menuKeysOnTheWire();
    void firmwareUpdate();
    void unreadableFirmwareFile();
    void looks();
    void launchers_data();
    void launchers();

private:
    // Starts the application with one monitor tab at the simulator's address
    // and connects it with the tab's own key.
    bool startConnected(const QString& model, const QString& serial);
    // The tab's pages are delegates of its page list, which owns them: they
    // are found through the item tree, not through QObject children.
    QObject* page(const char* objectName) const { return findIn(tab, QString::fromLatin1(objectName)); }
    static QObject* findIn(QObject* scope, const QString& objectName);
    void click(const char* objectName);
    // The headers of the commands of one protocol, hex with blanks.
    QStringList headers(quint16 protocol) const;
    QList<mncpsim::Command> firmwareCommands() const;
    // Picks the file in the header's dialog and confirms; `beforeConfirm`
    // runs while the confirmation is shown.
    void chooseFirmware(const QString& path, const std::function<void()>& beforeConfirm = {});
    // Waits until the dialog's window is on the display, where a user
    // answers it: one answered before has its window asked for the focus
    // once the display shows it, after it has gone (an X error).
    static bool onScreen(QObject* dialog);

    MainWindowRig* rig = nullptr;
    mncpsim::Simulator* sim = nullptr;
    QObject* tab = nullptr;
};

void TestMonitorGeneralPage::init()
{
    MainWindowRig::resetStores();
    sim = new mncpsim::Simulator;
    QVERIFY(testsupport::serveSimulated(*sim, QStringLiteral("monitor")));
    rig = new MainWindowRig;
}

void TestMonitorGeneralPage::cleanup()
{
    delete rig;
    rig = nullptr;
    tab = nullptr;
    delete sim;
    sim = nullptr;
}

bool TestMonitorGeneralPage::startConnected(const QString& model, const QString& serial)
{
    sim->setOption(QStringLiteral("model"), model);
    sim->setOption(QStringLiteral("serial"), serial);
    tab = rig->startWithSavedTab(QStringLiteral("MONITOR"), sim->addressText());
    return tab && rig->connectWithKey(tab, [&] {
        return rig->eval(tab, QStringLiteral("monitor.model")).toString() == model
            && rig->eval(tab, QStringLiteral("monitor.serial")).toString() == serial;
    });
}

QObject* TestMonitorGeneralPage::findIn(QObject* scope, const QString& objectName)
{
    if (!scope)
        return nullptr;
    if (scope->objectName() == objectName)
        return scope;
    if (QObject* child = scope->findChild<QObject*>(objectName))
        return child;
    if (auto* item = qobject_cast<QQuickItem*>(scope)) {
        const auto items = item->childItems();
        for (QQuickItem* child : items)
            if (QObject* found = findIn(child, objectName))
                return found;
    }
    return nullptr;
}

void TestMonitorGeneralPage::click(const char* objectName)
{
    auto* item = qobject_cast<QQuickItem*>(page(objectName));
    // A row follows the model once the burst of replies that set it is done.
    QVERIFY2(item && waitUntil([&] { return item->isVisible(); }), objectName);
    rig->activate();
    // Rows that just appeared are laid out over the next frames.
    QVERIFY2(testsupport::waitUntilStill(item), objectName);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

QStringList TestMonitorGeneralPage::headers(quint16 protocol) const
{
    QStringList out;
    for (const auto& c : sim->commands())
        if (c.protocol == protocol)
            out << QString::fromLatin1(c.header.toHex(' '));
    return out;
}

QList<mncpsim::Command> TestMonitorGeneralPage::firmwareCommands() const
{
    QList<mncpsim::Command> out;
    for (const auto& c : sim->commands())
        if (c.protocol == MNCP_PROTOCOL_FIRMWARE)
            out << c;
    return out;
}

void TestMonitorGeneralPage::menuKeysOnTheWire_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("header");
    QTest::newRow("Up") << int(Qt::Key_Up) << "upArrow" << "01 06 e4 fc 00 01 00 21 00 00 00 00";
    QTest::newRow("Left is Menu") << int(Qt::Key_Left) << "menuButton" << "01 06 ef b8 00 01 00 20 00 00 00 00";
    QTest::newRow("Right is Enter") << int(Qt::Key_Right) << "enterButton" << "01 06 c9 ec 00 01 00 25 00 00 00 00";
    QTest::newRow("Down") << int(Qt::Key_Down) << "downButton" << "01 06 f9 30 00 01 00 22 00 00 00 00";
}

// One key press or one click: one 12-byte header and nothing else.
void TestMonitorGeneralPage::menuKeysOnTheWire()
{
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(QString, header);
    QVERIFY(startConnected(QStringLiteral("PL613"), QStringLiteral("PL0001")));
    sim->clearCommands();

    rig->keyClick(key);
    QVERIFY(waitUntil([&] { return headers(MNCP_PROTOCOL_KEY).size() == 1; }));
    click(button.toLatin1().constData());
    // Anything the key or the click sent arrives before a later command (a
    // tally command, which no page sends).
    rig->eval(tab, QStringLiteral("monitor.setTally(false, false)"));
    QVERIFY(waitUntil([&] { return !headers(MNCP_PROTOCOL_TALLY).isEmpty(); }));
    QCOMPARE(headers(MNCP_PROTOCOL_KEY), (QStringList{header, header}));
    for (const auto& c : sim->commands())
        QVERIFY(c.payload.isEmpty());
}

bool TestMonitorGeneralPage::onScreen(QObject* dialog)
{
    return waitUntil([dialog] {
        auto* content = dialog->property("contentItem").value<QQuickItem*>();
        return content && content->window() && content->window()->isExposed();
    });
}

void TestMonitorGeneralPage::chooseFirmware(const QString& path, const std::function<void()>& beforeConfirm)
{
    click("updateFirmwareBtn");
    QObject* dialog = nullptr;
    QVERIFY(waitUntil([&] { return (dialog = rig->shown(QStringLiteral("update_firmware_dialog"), tab)) != nullptr; }));
    QVERIFY(onScreen(dialog));
    QVERIFY(QMetaObject::invokeMethod(dialog, "clearSelection"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "addSelection", Q_ARG(QUrl, QUrl::fromLocalFile(path))));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QObject* confirmation = nullptr;
    QVERIFY(waitUntil([&] { return (confirmation = rig->shown(QStringLiteral("update_firmware_message"), tab)) != nullptr; }));
    QVERIFY(onScreen(confirmation));
    QCOMPARE(confirmation->property("text").toString(),
             QStringLiteral("Firmware file: ") + QUrl::fromLocalFile(path).toString());
    if (beforeConfirm)
        beforeConfirm();
    QVERIFY(QMetaObject::invokeMethod(confirmation, "accept"));
}

// From the button to the tab's notice: the whole file, as a ".brec" upload.
void TestMonitorGeneralPage::firmwareUpdate()
{
    QVERIFY(startConnected(QStringLiteral("WZ784"), QStringLiteral("WZ000007")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor 2.BREC"));
    QByteArray image(300000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + (i >> 9));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(image), qint64(image.size()));
    }
    sim->clearCommands();
    chooseFirmware(path);
    if (QTest::currentTestFailed())
        return;

    // The upload goes out as fast as the device reads it, and the notice
    // comes with the device's answer.
    QObject* notice = nullptr;
    QVERIFY(waitUntil([&] { return (notice = rig->shown(QStringLiteral("error_message"), tab)) != nullptr; },
                      [&] {
                          return QStringLiteral("no notice; %1 firmware commands and %2 of %3 bytes in, the monitor %4")
                              .arg(firmwareCommands().size())
                              .arg(sim->bytesReceived())
                              .arg(image.size())
                              .arg(testsupport::describeLink(*rig->deviceOf(tab)));
                      }));
    QCOMPARE(notice->property("title").toString(), QStringLiteral("Wait for Firmware Update"));
    QCOMPARE(notice->property("text").toString(),
             QStringLiteral("Firmware received! Please wait 2 minutes then power cycle the monitor."));
    const auto uploads = firmwareCommands();
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().request, MNCP_FIRMWARE_BREC);
    QVERIFY(uploads.first().payload == image);
    QVERIFY(!rig->shown(QStringLiteral("firmware_file_error"), tab));
}

// A file that is gone by the time the user confirms: nothing goes out, no
// completion notice, and the header says why.
void TestMonitorGeneralPage::unreadableFirmwareFile()
{
    QVERIFY(startConnected(QStringLiteral("TQ293"), QStringLiteral("wz0009")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.img"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("image");
    }
    sim->clearCommands();
    chooseFirmware(path, [&] { QVERIFY(QFile::remove(path)); });
    if (QTest::currentTestFailed())
        return;

    QObject* error = nullptr;
    QVERIFY(waitUntil([&] { return (error = rig->shown(QStringLiteral("firmware_file_error"), tab)) != nullptr; }));
    QVERIFY(error->property("text").toString().contains(QUrl::fromLocalFile(path).toString()));
    QVERIFY(onScreen(error));
    QVERIFY(QMetaObject::invokeMethod(error, "accept"));
    // Anything sent before would arrive before a later command (a tally
    // command, which no page sends).
    rig->eval(tab, QStringLiteral("monitor.setTally(false, false)"));
    QVERIFY(waitUntil([&] { return !headers(MNCP_PROTOCOL_TALLY).isEmpty(); }));
    QVERIFY(firmwareCommands().isEmpty());
    QVERIFY(!rig->shown(QStringLiteral("error_message"), tab));
}

// The connected TQ page in both looks: drawn, and drawn differently.
void TestMonitorGeneralPage::looks()
{
    QVERIFY(startConnected(QStringLiteral("TQ293"), QStringLiteral("TQ0003")));
    QVERIFY(waitUntil([&] { return page("componentRow")->property("visible").toBool(); }));
    const QImage dark = testsupport::grabSettled(rig->currentWindow());
    QVERIFY(!MainWindowRig::isBlank(dark));

    rig->keyClick(Qt::Key_L, Qt::ShiftModifier);
    QCOMPARE(rig->eval(QStringLiteral("mainAppWindow.mode")).toString(), QStringLiteral("light"));
    const QImage light = testsupport::grabSettled(rig->currentWindow());
    QVERIFY(!MainWindowRig::isBlank(light));

    // The page's own area: below the header, to the right of the side bar.
    auto* osd = qobject_cast<QQuickItem*>(page("menuButtons"));
    QVERIFY(osd);
    const QRectF area = osd->mapRectToScene(QRectF(0, 0, osd->width(), osd->height()));
    const qreal dpr = dark.devicePixelRatio();
    const QRect pixels(QPointF(area.topLeft() * dpr).toPoint(), QPointF(area.bottomRight() * dpr).toPoint());
    QVERIFY(!MainWindowRig::isBlank(dark.copy(pixels)));
    QVERIFY2(MainWindowRig::difference(dark.copy(pixels), light.copy(pixels)) > 0.3,
             qPrintable(QString::number(MainWindowRig::difference(dark.copy(pixels), light.copy(pixels)))));
    QVERIFY(MainWindowRig::difference(dark, light) > 0.3);
}

// A launcher pressed again brings back the window it made rather than a
// second one; the launchers answer only for the TQ series. (Closing and
// destroying on Disconnect: gui_page_windows.)
void TestMonitorGeneralPage::launchers_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("launches");
    QTest::newRow("TQ293") << "TQ293" << true;
    QTest::newRow("older series") << "PL824" << false;
    QTest::newRow("WZ series") << "WZ784" << false;
}

void TestMonitorGeneralPage::launchers()
{
    QFETCH(QString, model);
    QFETCH(bool, launches);
    QVERIFY(startConnected(model, QString()));
    QObject* general = page("general");
    QVERIFY(general);
    auto window = [&](const char* property) {
        return qobject_cast<QQuickWindow*>(general->property(property).value<QObject*>());
    };

    for (int press = 0; press < 2; ++press) {
        rig->keyClick(Qt::Key_W, Qt::ShiftModifier);
        rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
    }
    QCOMPARE(tab->findChildren<QQuickWindow*>().size(), launches ? 2 : 0);
    if (!launches) {
        QVERIFY(!window("sStream_WaveformWindow") && !window("cFrameWindow"));
        return;
    }
    QPointer<QQuickWindow> wave = window("sStream_WaveformWindow");
    QVERIFY(wave && window("cFrameWindow"));
    QCOMPARE(wave->title(), QStringLiteral("Grade 1"));

    // Closed by the user: the same window, with its first title, comes back.
    rig->eval(QStringLiteral("mainTabs.getTab(0).title = 'Renamed'"));
    wave->close();
    QVERIFY(waitUntil([&] { return !wave->isVisible(); }));
    rig->keyClick(Qt::Key_W, Qt::ShiftModifier);
    QVERIFY(waitUntil([&] { return wave && wave->isVisible(); }));
    QCOMPARE(window("sStream_WaveformWindow"), wave.data());
    QCOMPARE(wave->title(), QStringLiteral("Grade 1"));
    QCOMPARE(tab->findChildren<QQuickWindow*>().size(), 2);
}

// The program runs on a QGuiApplication: its dialogs are the QML ones, and so
// are the test's.
int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);
    QGuiApplication app(argc, argv);
    TestMonitorGeneralPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_generalpage.moc"
