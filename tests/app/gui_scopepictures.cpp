// The scopes of the whole application against a simulated monitor showing
// colour bars: the window's drawn vector puts the six bars in the six target
// boxes of its graticule, and the drawn waveform puts every bar's level on
// its height against the graticule's 0 and 100 lines. The screenshots of
// both are written to screenshots/ beside the test program.
#include "colourbars.h"
#include "mainwindowrig.h"
#include "mncp.h"
#include "mncpsim.h"
#include "pagehost.h"
#include "scopestream.h"
#include "testsupport.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestScopePictures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pictures();

private:
    QQuickWindow* pageWindow(const char* property) const;
    QString saveShot(const QImage& image, const QString& name) const;

    MainWindowRig* rig = nullptr;
    mncpsim::Simulator* sim = nullptr;
    QObject* tab = nullptr;
};

void TestScopePictures::initTestCase()
{
    MainWindowRig::resetStores();
    sim = new mncpsim::Simulator;
    sim->setRecordPayloads(false);
    QVERIFY(testsupport::serveSimulated(*sim, QStringLiteral("monitor"),
                                        {{QStringLiteral("model"), QStringLiteral("TQ293")}}));

    rig = new MainWindowRig;
    QVERIFY(rig->start());
    rig->eval("mainTabs.newMonitorTab()");
    tab = rig->tabItem(rig->eval("mainTabs.count - 1").toInt());
    QVERIFY(tab);
    rig->eval(tab, QStringLiteral("ipAddress.text = '%1'; deviceName.text = 'Bars'").arg(sim->addressText()));
    QVERIFY(rig->click(rig->find("btn_Connect", tab)));
    QVERIFY(waitUntil([&] { return rig->eval(tab, "statusLabel.text").toString() == QLatin1String("Connected"); }));
}

void TestScopePictures::cleanupTestCase()
{
    delete rig;
    rig = nullptr;
    delete sim;
    sim = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

QQuickWindow* TestScopePictures::pageWindow(const char* property) const
{
    QObject* general = rig->find(QStringLiteral("general"), tab);
    return general ? qobject_cast<QQuickWindow*>(general->property(property).value<QObject*>()) : nullptr;
}

QString TestScopePictures::saveShot(const QImage& image, const QString& name) const
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

namespace {

// The graticule and the grid: half-transparent yellow over the black plot.
bool isGraticule(QRgb c)
{
    return qRed(c) > 40 && qAbs(qRed(c) - qGreen(c)) < 24 && qBlue(c) < qRed(c) / 2;
}

// The trace where it is bright: green, with no yellow of the graticule in it.
bool isTrace(QRgb c)
{
    return qGreen(c) > 100 && qRed(c) < qGreen(c) / 2 && qBlue(c) < qGreen(c) / 2;
}

// The positions (rows or columns) where at least `least` pixels of a run
// across the area are graticule, each run of neighbouring positions taken as
// one line at its middle.
QList<double> gridLines(const QImage& image, const QRect& area, bool horizontal, int least)
{
    QList<double> lines;
    const int from = horizontal ? area.top() : area.left();
    const int to = horizontal ? area.bottom() : area.right();
    int runStart = -1;
    for (int at = from; at <= to + 1; ++at) {
        int count = 0;
        if (at <= to) {
            const int span = horizontal ? area.width() : area.height();
            for (int k = 0; k < span; ++k) {
                const QPoint p = horizontal ? QPoint(area.left() + k, at) : QPoint(at, area.top() + k);
                count += isGraticule(image.pixel(p));
            }
        }
        if (count >= least && runStart < 0)
            runStart = at;
        if (count < least && runStart >= 0) {
            lines.append((runStart + at - 1) / 2.0);
            runStart = -1;
        }
    }
    return lines;
}

struct Blob
{
    double x = 0;
    double y = 0;
    double weight = 0;
};

// Connected regions of trace pixels, with their green-weighted middles.
QList<Blob> traceBlobs(const QImage& image, const QRect& area)
{
    QList<Blob> blobs;
    QVector<bool> seen(area.width() * area.height(), false);
    auto index = [&](int x, int y) { return (y - area.top()) * area.width() + (x - area.left()); };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen[index(x, y)] || !isTrace(image.pixel(x, y)))
                continue;
            Blob blob;
            QList<QPoint> todo{QPoint(x, y)};
            seen[index(x, y)] = true;
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                const double g = qGreen(image.pixel(p));
                blob.x += g * p.x();
                blob.y += g * p.y();
                blob.weight += g;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint n(p.x() + dx, p.y() + dy);
                        if (area.contains(n) && !seen[index(n.x(), n.y())] && isTrace(image.pixel(n))) {
                            seen[index(n.x(), n.y())] = true;
                            todo.append(n);
                        }
                    }
                }
            }
            blob.x /= blob.weight;
            blob.y /= blob.weight;
            blobs.append(blob);
        }
    }
    std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.weight > b.weight; });
    return blobs;
}

QRect plotArea(QQuickWindow* window)
{
    QQuickItem* graph = testsupport::findItem(window, QStringLiteral("surfaceGraph"));
    return graph ? graph->mapRectToScene(QRectF(0, 0, graph->width(), graph->height())).toRect() & QRect(QPoint(), window->size())
                 : QRect();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? qQNaN() : values.at(values.size() / 2);
}

} // namespace

// The vector: the graticule's full-scale circle (a colour difference of 0.5)
// and its centre give the scale, from which the six 75 % target boxes follow
// (BT.709, Cb to the right, Cr up, boxes 0.018 / 0.444 of the radius across
// half); the six brightest trace regions away from the centre lie one in
// each box. The waveform: the graticule's 13 level lines run from row 127
// at the top to row 0, "100" the second, "0" the second last; each bar's
// trace lies at its BT.709 level between those two.
void TestScopePictures::pictures()
{
    // The launchers show once the monitor has reported a TQ model.
    QVERIFY(waitUntil([&] {
        auto* button = qobject_cast<QQuickItem*>(rig->find(QStringLiteral("waveformButton"), tab));
        return button && button->isVisible() && button->isEnabled();
    }));
    QVERIFY(rig->click(rig->find(QStringLiteral("waveformButton"), tab)));
    QVERIFY(rig->click(rig->find(QStringLiteral("vectorButton"), tab)));
    QPointer<QQuickWindow> waveform = pageWindow("sStream_WaveformWindow");
    QPointer<QQuickWindow> vector = pageWindow("sStream_VectorWindow");
    QVERIFY(waveform && vector);
    QVERIFY(QTest::qWaitForWindowExposed(waveform, testsupport::kWaitMs));
    QVERIFY(QTest::qWaitForWindowExposed(vector, testsupport::kWaitMs));

    // The graticules alone, before any frame.
    const QRect vectorPlot = plotArea(vector);
    const QRect wavePlot = plotArea(waveform);
    QVERIFY(!vectorPlot.isEmpty() && !wavePlot.isEmpty());
    QImage vectorGraticule, waveGraticule;
    QList<double> levelLines, edges;
    QVERIFY(waitUntil([&] {
        waveGraticule = waveform->grabWindow();
        levelLines = gridLines(waveGraticule, wavePlot, true, wavePlot.width() / 3);
        edges = gridLines(waveGraticule, wavePlot, false, wavePlot.height() / 3);
        return levelLines.size() == 13 && edges.size() == 2;
    }));
    QVERIFY(waitUntil([&] {
        vectorGraticule = vector->grabWindow();
        return testsupport::countPixels(vectorGraticule, vectorPlot, isGraticule) > 500;
    }));

    // Centre: where the two axes cross. Radius: where the circle crosses the
    // diagonal down to the right, which nothing else does.
    const QList<double> rows = gridLines(vectorGraticule, vectorPlot, true, vectorPlot.height() / 3);
    const QList<double> columns = gridLines(vectorGraticule, vectorPlot, false, vectorPlot.height() / 3);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(columns.size(), 1);
    const QPointF centre(columns.first(), rows.first());
    QList<double> ring;
    for (int d = 20; centre.x() + d < vectorPlot.right() && centre.y() + d < vectorPlot.bottom(); ++d) {
        if (isGraticule(vectorGraticule.pixel(int(centre.x()) + d, int(centre.y()) + d)))
            ring.append(d * std::sqrt(2.0));
    }
    QVERIFY(!ring.isEmpty() && ring.last() - ring.first() < 5);
    const double radius = (ring.first() + ring.last()) / 2;
    const double half = radius * 0.018 / (64.0 / 144.0);
    QVector<QPointF> boxes;
    for (int k = 1; k < 7; ++k) {
        double luma, cb, cr;
        mncpsim::rgbToYcc(mncpsim::barColours().at(k), &luma, &cb, &cr);
        boxes.append(centre + QPointF(cb, -cr) * (radius / 0.5));
    }
    // Each box is drawn where it was worked out: its outline is graticule.
    for (const QPointF& box : boxes) {
        int on = 0, all = 0;
        for (double t = -half; t <= half; t += 1.0) {
            for (const QPointF& p : {box + QPointF(t, -half), box + QPointF(t, half), box + QPointF(-half, t),
                                     box + QPointF(half, t)}) {
                ++all;
                bool near = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        near = near || isGraticule(vectorGraticule.pixel(qRound(p.x()) + dx, qRound(p.y()) + dy));
                on += near;
            }
        }
        QVERIFY2(on > all * 3 / 4, qPrintable(QStringLiteral("no box outline at (%1, %2)").arg(box.x()).arg(box.y())));
    }

    // Both play: the stream asks for combined frames.
    QVERIFY(testsupport::clickItem(waveform, QStringLiteral("startStop")));
    QVERIFY(testsupport::clickItem(vector, QStringLiteral("startStop")));
    TRY_COMPARE(int(rig->find(QStringLiteral("monitor"), tab)->property("cScopeStream").value<ScopeStream*>()->getPlaybackState()), 3);

    QImage vectorShot;
    QList<Blob> spots;
    const bool sixSpots = waitUntil([&] {
        vectorShot = vector->grabWindow();
        spots.clear();
        for (const Blob& b : traceBlobs(vectorShot, vectorPlot)) {
            if (std::hypot(b.x - centre.x(), b.y - centre.y()) > 3 * half)
                spots.append(b);
        }
        return spots.size() >= 6;
    });
    QVERIFY2(sixSpots, qPrintable(QStringLiteral("%1 bright regions away from the centre").arg(spots.size())));
    QVector<bool> hit(6, false);
    for (int s = 0; s < 6; ++s) {
        int inside = -1;
        for (int k = 0; k < 6; ++k) {
            if (qAbs(spots[s].x - boxes[k].x()) <= half && qAbs(spots[s].y - boxes[k].y()) <= half)
                inside = k;
        }
        QVERIFY2(inside >= 0 && !hit[inside], qPrintable(QStringLiteral("bright region at (%1, %2) in no box of its own")
                                                             .arg(spots[s].x).arg(spots[s].y)));
        hit[inside] = true;
    }

    // The waveform: row 8 is 0 %, row 118 is 100 %, 11 rows every 10 %.
    const double zero = levelLines.at(11), full = levelLines.at(1);
    QVERIFY(zero > full);
    for (int i = 1; i < 11; ++i)
        QVERIFY(qAbs((levelLines.at(i + 1) - levelLines.at(i)) - (zero - full) / 10) < 1.5);
    const double left = edges.first(), right = edges.last();
    const mncpsim::ColourBars picture(640, 360);
    QImage waveShot;
    QStringList misplaced;
    const bool placed = waitUntil([&] {
        waveShot = waveform->grabWindow();
        misplaced.clear();
        for (int k = 0; k < 7; ++k) {
            double luma, cb, cr;
            mncpsim::rgbToYcc(mncpsim::barColours().at(k), &luma, &cb, &cr);
            const double want = zero + (full - zero) * luma;
            QList<double> found;
            const double from = left + (right - left) * (picture.barEdge(k) * 240.0 / 640 + 2) / 240;
            const double to = left + (right - left) * (picture.barEdge(k + 1) * 240.0 / 640 - 2) / 240;
            for (int x = int(std::ceil(from)); x <= int(to); ++x) {
                // Where the ramp below the bars crosses this level, it shares the rows.
                const double rampLevel = (x - left) / (right - left);
                if (qAbs(rampLevel - luma) < 0.08)
                    continue;
                int best = -1;
                for (int y = int(full) - 10; y <= int(zero) + 10; ++y) {
                    const QRgb c = waveShot.pixel(x, y);
                    if (isTrace(c) && (best < 0 || qGreen(c) > qGreen(waveShot.pixel(x, best))))
                        best = y;
                }
                if (best < 0)
                    continue;
                double sum = 0, weight = 0;
                for (int y = best - 3; y <= best + 3; ++y) {
                    const QRgb c = waveShot.pixel(x, y);
                    if (isTrace(c)) {
                        sum += y * double(qGreen(c));
                        weight += qGreen(c);
                    }
                }
                found.append(sum / weight);
            }
            const double at = median(found);
            if (found.size() < 5 || !(qAbs(at - want) <= 2.0))
                misplaced.append(QStringLiteral("bar %1 at %2 from %3 columns, want %4").arg(k).arg(at).arg(found.size()).arg(want));
        }
        return misplaced.isEmpty();
    });
    QVERIFY2(placed, qPrintable(misplaced.join(QStringLiteral("; "))));

    qInfo("Screenshots: %s, %s", qPrintable(saveShot(waveShot, QStringLiteral("scope-waveform.png"))),
          qPrintable(saveShot(vectorShot, QStringLiteral("scope-vector.png"))));

    vector->close();
    waveform->close();
    TRY_COMPARE(int(rig->find(QStringLiteral("monitor"), tab)->property("cScopeStream").value<ScopeStream*>()->getPlaybackState()), 0);
}

TESSALINE_GUI_TEST_MAIN(TestScopePictures)

#include "gui_scopepictures.moc"
