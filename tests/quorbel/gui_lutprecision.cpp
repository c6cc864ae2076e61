// "Ask on LUT Upload" in the whole application, against the simulated box:
// the precision is chosen on the second page, a cube file is previewed or
// stored from the 3D slot of the General page, and the question comes up in a
// window that shows it whole; the user answers it with the mouse, inside that
// window, and the box receives the file at the precision chosen.
#include "mainwindowrig.h"
#include "mncpsim.h"
#include "pagehost.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

namespace {

QQuickItem* buttonNamed(QQuickItem* root, const QString& text)
{
    if (!root)
        return nullptr;
    if (root->isVisible() && root->metaObject()->indexOfProperty("checkable") >= 0
        && root->property("text").toString() == text)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = buttonNamed(child, text))
            return found;
    }
    return nullptr;
}

} // namespace

class TestLutPrecision : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void askedInAWindowThatShowsIt_data();
    void askedInAWindowThatShowsIt();

private:
    QObject* find(const QString& objectName, QObject* scope = nullptr) const
    {
        return rig->find(objectName, scope ? scope : tab);
    }
    // A click where the user can click: inside the window, on the item.
    bool clickInside(QQuickItem* item) const;
    // Every command the box got so far, closed by a tally command queued
    // now and a second queued once the first has arrived: whatever the
    // replies to the commands before made the model send comes before it.
    QList<mncpsim::Command> sentSoFar() const;

    MainWindowRig* rig = nullptr;
    mncpsim::Simulator* sim = nullptr;
    QObject* tab = nullptr;
    QTemporaryDir files;
};

void TestLutPrecision::initTestCase()
{
    QVERIFY(files.isValid());
    MainWindowRig::resetStores();
    sim = new mncpsim::Simulator;
    QVERIFY(testsupport::serveSimulated(*sim, QStringLiteral("box"), {{QStringLiteral("model"), QStringLiteral("Quorbel")}}));
    rig = new MainWindowRig;
    tab = rig->startWithSavedTab(QStringLiteral("QUORBEL"), sim->addressText());
    QVERIFY(tab);
    QVERIFY(rig->connectWithKey(
        tab, [&] { return rig->eval(tab, QStringLiteral("deviceInstance.box_mode")).toInt() == 1; }));
}

void TestLutPrecision::cleanupTestCase()
{
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
    delete rig;
    rig = nullptr;
    delete sim;
    sim = nullptr;
}

bool TestLutPrecision::clickInside(QQuickItem* item) const
{
    if (!item || !item->isVisible() || !item->window() || !testsupport::waitForPlacement(item))
        return false;
    QQuickWindow* window = item->window();
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (!QRectF(QPointF(), window->size()).contains(r)) {
        qWarning("%s lies at %g,%g %gx%g, outside its %dx%d window", item->metaObject()->className(), r.x(), r.y(),
                 r.width(), r.height(), window->width(), window->height());
        return false;
    }
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, r.center().toPoint());
    return true;
}

QList<mncpsim::Command> TestLutPrecision::sentSoFar() const
{
    const auto tallies = [this] {
        int n = 0;
        for (const mncpsim::Command& c : sim->commands())
            n += c.protocol == MNCP_PROTOCOL_TALLY;
        return n;
    };
    const int before = tallies();
    for (int marker = 1; marker <= 2; ++marker) {
        rig->eval(tab, QStringLiteral("deviceInstance.setTally(false, false)"));
        // The commands before the marker may be many (the queries of a
        // connection): it is waited for as long as they keep coming.
        if (!testsupport::waitWhileProgressing([&] { return tallies() == before + marker; },
                                               [this] { return qint64(sim->commandCount()); })) {
            mncpsim::Command lost;
            lost.protocol = 0xFFFF;
            return {lost};
        }
    }
    QList<mncpsim::Command> out;
    for (const mncpsim::Command& c : sim->commands())
        if (c.protocol != MNCP_PROTOCOL_TALLY)
            out << c;
    return out;
}

void TestLutPrecision::askedInAWindowThatShowsIt_data()
{
    QTest::addColumn<QString>("button");   // the slot's button that opens the file dialog
    QTest::addColumn<QString>("files");    // that file dialog
    QTest::addColumn<QString>("question"); // the precision dialog
    QTest::addColumn<QString>("choice");   // the precision clicked in it
    QTest::addColumn<int>("request");
    QTest::newRow("preview at 8 bits") << "previewButton" << "sendDialog" << "sendbitDialog" << "sendbit1" << 0x0210;
    QTest::newRow("store in Id 3 at 10 bits") << "saveButton" << "saveDialog" << "savebitDialog" << "savebit2"
                                              << 0x0322;
}

void TestLutPrecision::askedInAWindowThatShowsIt()
{
    QFETCH(QString, button);
    QFETCH(QString, files);
    QFETCH(QString, question);
    QFETCH(QString, choice);
    QFETCH(int, request);

    // "Ask on LUT Upload", clicked on the second page.
    QVERIFY(rig->keyClick(Qt::Key_S, Qt::ShiftModifier));
    QVERIFY(waitUntil([&] { return rig->eval(tab, QStringLiteral("primaryListView.currentIndex")).toInt() == 1; }));
    QVERIFY(waitUntil([&] {
        return rig->eval(tab, QStringLiteral("primaryListView.contentX === primaryListView.currentItem.x")).toBool()
            && rig->eval(tab, QStringLiteral("primaryListView.currentItem.x")).toDouble() > 0;
    }));
    QObject* ask = find(QStringLiteral("cubeButton0"), find(QStringLiteral("infoPage")));
    QVERIFY(ask);
    QVERIFY(rig->click(ask));
    QVERIFY(waitUntil([&] { return rig->eval(tab, QStringLiteral("deviceInstance.cube_bit_def")).toInt() == 0; }));
    rig->eval(tab, QStringLiteral("primaryListView.currentIndex = 0"));

    // The 3D slot of the single-channel row takes a cube file.
    QObject* slot = find(QStringLiteral("lutRow1_cube"));
    QVERIFY(slot);
    QObject* saveSpin = find(QStringLiteral("saveSpin"), slot);
    QVERIFY(saveSpin);
    saveSpin->setProperty("value", 3);
    const QString path = QDir(this->files.path()).filePath(QStringLiteral("%1.cube").arg(question));
    const QByteArray bytes = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    // What the model was still asking for (the queries of the connection,
    // and whatever the steps above caused) is in before the record starts
    // again: only what the file and the question cause may follow.
    const QList<mncpsim::Command> before = sentSoFar();
    QVERIFY(before.isEmpty() || before.first().protocol != 0xFFFF);
    sim->clearCommands();
    QVERIFY(waitUntil([&] { return rig->eval(tab, QStringLiteral("primaryListView.contentX")).toDouble() == 0; }));
    QVERIFY(rig->click(find(button, slot)));
    QObject* fileDialog = nullptr;
    QVERIFY(waitUntil([&] { return (fileDialog = rig->shown(files, slot)) != nullptr; }));
    QVERIFY(testsupport::acceptFileDialog(fileDialog, QUrl::fromLocalFile(path)));

    // The question, in a window that holds it whole.
    QObject* dialog = nullptr;
    QVERIFY(waitUntil([&] { return (dialog = rig->shown(question, slot)) != nullptr; }));
    auto* content = dialog->property("contentItem").value<QQuickItem*>();
    QVERIFY(content);
    QQuickWindow* window = nullptr;
    QVERIFY(waitUntil([&] { return (window = content->window()) && window->isExposed(); }));
    QVERIFY(testsupport::activate(window));
    QVERIFY2(window->width() >= std::floor(content->implicitWidth())
                 && window->height() >= std::floor(content->implicitHeight()),
             qPrintable(QStringLiteral("window %1x%2, content %3x%4")
                            .arg(window->width())
                            .arg(window->height())
                            .arg(content->implicitWidth())
                            .arg(content->implicitHeight())));
    QVERIFY(!MainWindowRig::isBlank(window->grabWindow()));
    {
        const QList<mncpsim::Command> early = sentSoFar();
        QStringList sent;
        for (const mncpsim::Command& c : early)
            sent << QStringLiteral("%1-%2").arg(c.protocol, 4, 16, QLatin1Char('0')).arg(c.request, 4, 16, QLatin1Char('0'));
        QVERIFY2(early.isEmpty(), qPrintable(QStringLiteral("sent before the answer: ") + sent.join(QLatin1Char(' '))));
    }

    // Answered with the mouse: the precision, then OK.
    auto* radio = qobject_cast<QQuickItem*>(rig->find(choice, content));
    QVERIFY(clickInside(radio));
    QVERIFY(waitUntil([&] { return radio->property("checked").toBool(); }));
    QVERIFY(clickInside(buttonNamed(window->contentItem(), QStringLiteral("OK"))));
    QVERIFY(waitUntil([&] { return !rig->shown(question, slot); }));

    QVERIFY(waitUntil([&] {
        for (const mncpsim::Command& c : sim->commands()) {
            if (c.protocol == 0x0311)
                return true;
        }
        return false;
    }));
    QList<mncpsim::Command> lut;
    for (const mncpsim::Command& c : sentSoFar()) {
        if (c.protocol == 0x0311 || c.protocol == 0xFFFF)
            lut << c;
    }
    QCOMPARE(lut.size(), 1);
    QCOMPARE(lut.at(0).request, quint16(request));
    QCOMPARE(lut.at(0).payload, bytes);
    // Asked, not made the default.
    QCOMPARE(rig->eval(tab, QStringLiteral("deviceInstance.cube_bit_def")).toInt(), 0);
}

TESSALINE_GUI_TEST_MAIN(TestLutPrecision)
#include "gui_lutprecision.moc"
