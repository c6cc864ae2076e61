// The box tab's second page in the whole application, against the simulated
// box: reached through the header's page switch, drawn in both looks, and a
// network change from typed fields to the bytes on the wire and the
// disconnect for the reconnection.
#include "drawn.h"
#include "mainwindowrig.h"
#include "mncpsim.h"
#include "testsupport.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

// One slot walks the second page from the connection to the network change; init builds a fresh
// rig, simulator and tab pointer for it and cleanup drops them, so no state carries over between
// runs.
class TestBoxInfoPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondPageLooksAndAddressChange();

private:
    // Searches under the given scope, or under the tab when none is given; tab stays null until
    // the test slot has started the tab.
    QObject* find(const char* objectName, QObject* scope = nullptr) const
    {
        return rig->find(QString::fromLatin1(objectName), scope ? scope : tab);
    }
    // A missing item counts as not visible, so checking visible(find(...)) also fails when the
    // name is not found.
    bool visible(QObject* item) const { return item && item->property("visible").toBool(); }
    QImage pageArea(const QImage& shot, QObject* item) const;
    void typeInto(const char* field, const QString& digits);

    MainWindowRig* rig = nullptr;
    mncpsim::Simulator* sim = nullptr;
    QObject* tab = nullptr;
};

void TestBoxInfoPage::init()
{
    MainWindowRig::resetStores();
    sim = new mncpsim::Simulator;
    // The reported version is what the connection wait below checks for.
    QVERIFY(testsupport::serveSimulated(*sim, QStringLiteral("box"),
                                        {{QStringLiteral("model"), QStringLiteral("Quorbel")},
                                         {QStringLiteral("version"), QStringLiteral("1.6.0")}}));
    rig = new MainWindowRig;
}

void TestBoxInfoPage::cleanup()
{
    // The rig goes before the simulator it talks to, and every pointer is reset so the next init
    // starts from nothing.
    delete rig;
    rig = nullptr;
    tab = nullptr;
    delete sim;
    sim = nullptr;
}

// The item's rectangle in scene coordinates, clipped to the window, scaled by the shot's device
// pixel ratio; an item at 10,20 sized 100x50 with ratio 2 gives the pixels 20,40 to 220,140. A
// non-Quick object gives a null image, which the callers reject.
QImage TestBoxInfoPage::pageArea(const QImage& shot, QObject* item) const
{
    auto* quick = qobject_cast<QQuickItem*>(item);
    if (!quick)
        return QImage();
    const QRectF area = quick->mapRectToScene(QRectF(0, 0, quick->width(), quick->height()))
                            .intersected(QRectF(QPointF(0, 0), QSizeF(quick->window()->size())));
    const qreal dpr = shot.devicePixelRatio();
    return shot.copy(QRect(QPointF(area.topLeft() * dpr).toPoint(), QPointF(area.bottomRight() * dpr).toPoint()));
}

// Clicks the field for the focus, then presses one key per character; the final compare needs the
// field to hold exactly those digits afterwards.
void TestBoxInfoPage::typeInto(const char* field, const QString& digits)
{
    QObject* item = find(field);
    QVERIFY2(visible(item), field);
    QVERIFY(rig->click(item));
    QVERIFY(waitUntil([&] { return item->property("activeFocus").toBool(); }));
    for (const QChar c : digits)
        QVERIFY(rig->keyClick(Qt::Key_0 + (c.unicode() - '0')));
    QCOMPARE(item->property("text").toString(), digits);
}

void TestBoxInfoPage::secondPageLooksAndAddressChange()
{
    tab = rig->startWithSavedTab(QStringLiteral("QUORBEL"), sim->addressText());
    QVERIFY(tab);
    // Version 1.6.0 in the device shows that the box's answers to the connection's queries have
    // arrived.
    QVERIFY(rig->connectWithKey(tab, [&] {
        return rig->eval(tab, QStringLiteral("deviceInstance.version")).toString() == QLatin1String("1.6.0");
    }));

    // The General page's header leads to the second page.
    QObject* toggle = find("settingsToggleBtn");
    QVERIFY(visible(toggle));
    // The header that just appeared is laid out over the next frames: the
    // toggle is clicked once it stays where it is.
    QVERIFY(testsupport::waitUntilStill(qobject_cast<QQuickItem*>(toggle)));
    QVERIFY(rig->click(toggle));
    QVERIFY(waitUntil([&] { return rig->eval(tab, QStringLiteral("primaryListView.currentIndex")).toInt() == 1; }));
    QObject* page = find("infoPage");
    QVERIFY(visible(page));
    // The page list scrolls to the page it was moved to.
    QVERIFY(waitUntil([&] {
        return rig->eval(tab, QStringLiteral("primaryListView.contentX === primaryListView.currentItem.x")).toBool()
            && rig->eval(tab, QStringLiteral("primaryListView.currentItem.x")).toDouble() > 0;
    }));
    QVERIFY(visible(find("interpolationGroup", page)));
    // Opens the row whose attribute area is among those compared between the two looks.
    QVERIFY(rig->click(find("button1row", page)));
    QVERIFY(waitUntil([&] { return visible(find("mode1attr", page)); }));

    // Taken in the starting look, before Shift+L turns it light.
    const QImage dark = testsupport::grabSettled(rig->currentWindow());
    QVERIFY(!MainWindowRig::isBlank(dark));
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(rig->eval(QStringLiteral("mainAppWindow.mode")).toString(), QStringLiteral("light"));
    const QImage light = testsupport::grabSettled(rig->currentWindow());
    QVERIFY(!MainWindowRig::isBlank(light));
    // Each area must have something drawn and change by more than 0.2 between looks; the whole
    // window must change by more than 0.3.
    for (const char* name : {"mode1attr", "setIpButton", "cubePrecisionGroup"}) {
        const QImage a = pageArea(dark, find(name, page));
        const QImage b = pageArea(light, find(name, page));
        QVERIFY2(!a.isNull() && !MainWindowRig::isBlank(a), name);
        QVERIFY2(MainWindowRig::difference(a, b) > 0.2, name);
    }
    QVERIFY(MainWindowRig::difference(dark, light) > 0.3);

    // The gateway typed in, then one click: the three addresses in one
    // 12-byte command, and the tab lets the box go for the reconnection.
    typeInto("gate1", QStringLiteral("127"));
    typeInto("gate2", QStringLiteral("0"));
    typeInto("gate3", QStringLiteral("0"));
    typeInto("gate4", QStringLiteral("1"));
    // Cleared just before the click, so the list holds only what the click sent: exactly one
    // command.
    sim->clearCommands();
    QVERIFY(rig->click(find("setIpButton", page)));
    // State 0 means the tab has let the connection go after sending the change.
    QVERIFY(waitUntil([&] { return rig->eval(tab, QStringLiteral("deviceInstance.state")).toInt() == 0; }));
    QVERIFY(waitUntil([&] { return sim->commandCount() >= 1; }));
    const QList<mncpsim::Command> cmds = sim->commands();
    QCOMPARE(cmds.size(), 1);
    QCOMPARE(cmds.at(0).protocol, quint16(0x0500));
    QCOMPARE(cmds.at(0).request, quint16(1));
    QByteArray expected;
    for (const QString& part : sim->addressText().split(QLatin1Char('.')))
        expected.append(char(part.toInt()));
    expected.append(QByteArray::fromHex("ffffff007f000001"));
    QCOMPARE(cmds.at(0).payload.toHex(), expected.toHex());
    QCOMPARE(cmds.at(0).header.mid(8).toHex(), QByteArray("0000000c"));

    // The confirmation dialog shows while the second page is no longer visible.
    QObject* dialog = find("update_ip_address", page);
    QVERIFY(dialog);
    QVERIFY(waitUntil([&] { return dialog->property("visible").toBool(); }));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("IP Address Updated"));
    QVERIFY(!visible(page));
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

TESSALINE_GUI_TEST_MAIN(TestBoxInfoPage)
#include "gui_info.moc"
