// Every page and window the user can reach, in both looks, at the main
// window's default size, against the simulated box and monitors: each is
// photographed into the build folder (screenshots/<page>-<look>[-n].png, one
// picture per screenful) for a reviewer, and each visible text and control is
// checked the way a user would see it:
//  - text reads: its colour against what is really painted behind it (the
//    item tree walked down to the window's colour, styles' backgrounds and
//    gradients included) has a contrast ratio of at least 4.5:1; disabled
//    text (a button's caption, a label, a field) is dimmed instead, to at
//    most half of what the look's text colour would have there, yet legible
//    (2:1);
//  - the graphical parts of controls read: a spin box's arrows, a list's
//    drop-down arrow, a checked box's mark and a selected radio's dot stand
//    at least 3:1 against the face they are drawn on, and are drawn at all;
//  - nothing is cut: no text, control or group box lies outside its page's
//    scrollable content, outside a group box that holds it or outside an
//    ancestor that clips, and no text is elided, clipped or spills out of
//    its own box.
// Every dialog those pages and windows open is opened too, in both looks, and
// photographed (screenshots/dialog-<document>-<id>-<look>.png): its window
// must hold its content's implicit size with its buttons, and every text and
// control in it is checked as on a page (a file dialog's listing scrolls, and
// the user's file names in it may be elided).
// So is every menu of the menu bar, the key listing's included.
// Besides, every button style shown enabled and disabled side by side.
#include "captureframe.h"
#include "drawn.h"
#include "mainwindowrig.h"
#include "mncpsim.h"
#include "pagehost.h"
#include "qmlwarnings.h"
#include "quorbel.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <memory>

using testsupport::MainWindowRig;
using testsupport::findInItems;
using testsupport::waitForPlacement;
using testsupport::waitUntil;

namespace {

// ---- colours ---------------------------------------------------------------

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& below, const QColor& above, double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    return QColor::fromRgbF(below.redF() * (1 - alpha) + above.redF() * alpha,
                            below.greenF() * (1 - alpha) + above.greenF() * alpha,
                            below.blueF() * (1 - alpha) + above.blueF() * alpha);
}

// ---- the item tree as it is painted ----------------------------------------

bool inheritsType(const QObject* o, const char* qmlTypePrefix)
{
    for (const QMetaObject* m = o->metaObject(); m; m = m->superClass()) {
        if (qstrncmp(m->className(), qmlTypePrefix, qstrlen(qmlTypePrefix)) == 0)
            return true;
    }
    return false;
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// Controls 1 controls, by the QML types they are made from.
bool isControl(const QQuickItem* item)
{
    for (const char* type : {"Button_QMLTYPE", "SpinBox_QMLTYPE", "ComboBox_QMLTYPE", "TextField_QMLTYPE",
                             "Switch_QMLTYPE", "CheckBox_QMLTYPE", "RadioButton_QMLTYPE", "Slider_QMLTYPE",
                             "TextArea_QMLTYPE", "ToolButton_QMLTYPE"}) {
        if (inheritsType(item, type))
            return true;
    }
    return false;
}

bool isButton(const QQuickItem* item)
{
    return inheritsType(item, "Button_QMLTYPE") || inheritsType(item, "ToolButton_QMLTYPE");
}

bool isGroupBox(const QQuickItem* item)
{
    return inheritsType(item, "GroupBox_QMLTYPE");
}

// Children in the order they are painted: negative z below the parent, then
// by z, ties in document order.
void paintOrder(QQuickItem* item, QList<QQuickItem*>& out)
{
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    int i = 0;
    for (; i < children.size() && children[i]->z() < 0; ++i)
        paintOrder(children[i], out);
    out << item;
    for (; i < children.size(); ++i)
        paintOrder(children[i], out);
}

double effectiveOpacity(const QQuickItem* item)
{
    double o = 1;
    for (; item; item = item->parentItem())
        o *= item->opacity();
    return o;
}

QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Whether the item scrolls in a list, table or scroll view inside content.
bool scrollsIn(const QQuickItem* item, const QQuickItem* content)
{
    for (const QQuickItem* a = item->parentItem(); a && a != content; a = a->parentItem()) {
        if (a->inherits("QQuickFlickable"))
            return true;
    }
    return false;
}

// The part of the scene where the item can be seen: its window, cut by every
// ancestor that clips.
QRectF visibleRect(const QQuickItem* item)
{
    QRectF r = item->window() ? QRectF(QPointF(), item->window()->size()) : QRectF();
    for (const QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
        if (a->clip())
            r = r.intersected(sceneRect(a));
    }
    return r;
}

// A rectangle as the walks below read it: its place, what clips it, its
// opacity and its fill. A window's are read once for all its texts and
// controls, not once for every point of each: the property reads are what
// the walks spent most of their time on.
struct Fill
{
    const QQuickItem* item;
    int position; // in paint order
    QRectF rect;
    QList<QPair<const QQuickItem*, QRectF>> clippers; // ancestors that clip, and where
    double opacity;
    QColor colour;                      // a plain fill; invalid for none
    QList<QPair<double, QColor>> stops; // a gradient's, when it has one
    bool horizontal;
};

Fill fillOf(const QQuickItem* item, int position)
{
    Fill f{item, position, sceneRect(item), {}, effectiveOpacity(item), {}, {}, false};
    for (const QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
        if (a->clip())
            f.clippers.append({a, sceneRect(a)});
    }
    if (QObject* gradient = item->property("gradient").value<QJSValue>().toQObject()) {
        QQmlListReference stops(gradient, "stops");
        f.horizontal = gradient->property("orientation").toInt() == Qt::Horizontal;
        for (int i = 0; i < stops.count(); ++i)
            f.stops.append(
                {stops.at(i)->property("position").toDouble(), stops.at(i)->property("color").value<QColor>()});
    } else {
        const QColor c = item->property("color").value<QColor>();
        f.colour = c.alpha() > 0 ? c : QColor();
    }
    return f;
}

// The colour a fill paints point p (scene coordinates) with; invalid when it
// paints nothing there.
QColor fillColourAt(const Fill& f, const QPointF& p)
{
    if (f.stops.isEmpty())
        return f.colour;
    const QPointF local = f.item->mapFromScene(p);
    const double t = f.horizontal ? local.x() / std::max(1.0, f.item->width())
                                  : local.y() / std::max(1.0, f.item->height());
    QColor before, after;
    double pb = -1, pa = 2;
    for (const auto& stop : f.stops) {
        if (stop.first <= t && stop.first > pb) {
            pb = stop.first;
            before = stop.second;
        }
        if (stop.first >= t && stop.first < pa) {
            pa = stop.first;
            after = stop.second;
        }
    }
    if (!before.isValid())
        return after;
    if (!after.isValid() || pa <= pb)
        return before;
    const double k = (t - pb) / (pa - pb);
    QColor c = over(before, after, k);
    c.setAlphaF(before.alphaF() * (1 - k) + after.alphaF() * k);
    return c;
}

// The colour a rectangle fills point p (scene coordinates) with; invalid
// when it fills nothing there.
QColor fillAt(const QQuickItem* item, const QPointF& p)
{
    return item->inherits("QQuickRectangle") ? fillColourAt(fillOf(item, 0), p) : QColor();
}

struct Window
{
    QQuickWindow* window;
    QList<QQuickItem*> order;
    QColor lookText; // the look's own text colour
    QList<Fill> fills;
    QHash<const QQuickItem*, int> position;
};

// The window as it is painted: its items in paint order and the fills of its
// visible rectangles, read at once (nothing moves while they are walked: no
// event loop runs meanwhile).
Window paintedWindow(QQuickWindow* window, const QColor& lookText)
{
    Window w{window, {}, lookText, {}, {}};
    paintOrder(window->contentItem(), w.order);
    for (int i = 0; i < w.order.size(); ++i) {
        const QQuickItem* item = w.order.at(i);
        w.position.insert(item, i);
        if (item->isVisible() && item->inherits("QQuickRectangle"))
            w.fills.append(fillOf(item, i));
    }
    return w;
}

// What is painted at p below `subject`, composed from the window's colour up.
QColor backgroundAt(const Window& w, const QQuickItem* subject, const QPointF& p)
{
    QColor c = w.window->color();
    c.setAlpha(255);
    const int end = w.position.value(subject, int(w.order.size()));
    for (const Fill& f : w.fills) {
        if (f.position >= end)
            break;
        if (!f.rect.contains(p) || subject->isAncestorOf(f.item))
            continue;
        const QColor fill = fillColourAt(f, p);
        if (!fill.isValid())
            continue;
        // Where it can paint: cut by the ancestors that clip and that
        // `subject` does not share (what clips both moves both alike).
        QRectF paintable = f.rect;
        for (const auto& clipper : f.clippers) {
            if (!clipper.first->isAncestorOf(subject))
                paintable = paintable.intersected(clipper.second);
        }
        if (!paintable.contains(p))
            continue;
        c = over(c, fill, fill.alphaF() * f.opacity);
    }
    return c;
}

// The text as painted: its colour and where its glyphs are (scene).
QColor textColour(const QQuickItem* t)
{
    return t->property("color").value<QColor>();
}

QString textOf(const QQuickItem* t)
{
    return t->property("text").toString();
}

QRectF paintedTextRect(const QQuickItem* t)
{
    if (t->inherits("QQuickText")) {
        // Where the laid-out lines are, alignment included.
        const QRectF r = t->boundingRect();
        return t->mapRectToScene(r);
    }
    const QRectF r(0, 0, std::min(t->width(), t->property("contentWidth").toReal()),
                   std::min(t->height(), std::max(t->property("contentHeight").toReal(), 1.0)));
    return t->mapRectToScene(r);
}

// ---- the graphical parts of controls ---------------------------------------

// What a control's style draws (Controls 1 keeps it as __panel).
QQuickItem* panelOf(const QQuickItem* control)
{
    return control->property("__panel").value<QQuickItem*>();
}

// The colour of an image's ink: its opaque pixels averaged, with their mean
// opacity. Images are read once.
QColor imageInk(const QQuickItem* image)
{
    static QHash<QUrl, QColor> inks;
    const QUrl source = image->property("source").toUrl();
    if (inks.contains(source))
        return inks.value(source);
    const QString path = source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path()
                                                                 : source.toLocalFile();
    const QImage picture = QImage(path).convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, a = 0;
    int n = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            a += c.alphaF();
            ++n;
        }
    }
    QColor ink;
    if (n > 0) {
        ink = QColor::fromRgbF(r / n, g / n, b / n);
        ink.setAlphaF(a / n);
    }
    inks.insert(source, ink);
    return ink;
}

// The colour an item paints its glyph in, alpha included; invalid when it
// paints none the walk can read.
QColor glyphColour(const QQuickItem* item)
{
    if (isText(item))
        return textOf(item).trimmed().isEmpty() ? QColor() : item->property("color").value<QColor>();
    if (item->inherits("QQuickImage"))
        return imageInk(item);
    if (item->inherits("QQuickRectangle")) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        return fillAt(item, centre);
    }
    return QColor();
}

void descendants(QQuickItem* item, QList<QQuickItem*>& out)
{
    for (QQuickItem* child : item->childItems()) {
        out << child;
        descendants(child, out);
    }
}

// The items shown: the item and those of its descendants that are visible.
void shownParts(QQuickItem* item, QList<QQuickItem*>& out)
{
    out << item;
    for (QQuickItem* child : item->childItems()) {
        if (child->isVisible())
            shownParts(child, out);
    }
}

// The objects of the QML type `className` in the item or anything shown in
// it: animations, say (the controls' styles fade colours and check marks and
// slide a switch's handle), or timers. What is hidden (the other tabs, a
// closed section) moves nothing on screen, and walking it was most of the
// walk's cost.
QList<QPointer<QObject>> objectsOfType(QQuickItem* root, const char* className)
{
    QList<QPointer<QObject>> out;
    QList<QQuickItem*> parts;
    shownParts(root, parts);
    for (QQuickItem* part : qAsConst(parts)) {
        QList<QObject*> pending = part->findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly);
        while (!pending.isEmpty()) {
            QObject* o = pending.takeLast();
            if (qobject_cast<QQuickItem*>(o))
                continue; // a part of its own
            if (o->inherits(className))
                out << o;
            pending << o->children();
        }
    }
    return out;
}

bool anyRunning(const QList<QPointer<QObject>>& objects)
{
    return std::any_of(objects.cbegin(), objects.cend(),
                       [](const QPointer<QObject>& o) { return o && o->property("running").toBool(); });
}

bool animating(QQuickItem* root)
{
    return anyRunning(objectsOfType(root, "QQuickAbstractAnimation"));
}

// Waits until nothing of the type runs in the item. The objects are looked
// for once, and only they are watched while the event loop turns: walking
// the whole tree at every turn was most of what a wait cost, and on a busy
// machine it took the processor the drawing waited for.
bool waitUntilStopped(QQuickItem* root, const char* className, int timeoutMs)
{
    const QList<QPointer<QObject>> objects = objectsOfType(root, className);
    return waitUntil([&] { return !anyRunning(objects); }, timeoutMs);
}

// The window's picture once nothing in it moves any more: no animation runs
// and new frames show the same picture (layouts settle over frames). Two
// frames alike alone do not show it: animations move on with their own
// clock, not with every frame; and an animation started meanwhile is found
// by the walk after the pictures. Null when it never comes to rest.
QImage atRest(QQuickWindow* window)
{
    const QDeadlineTimer deadline(testsupport::kWaitMs);
    while (window && !deadline.hasExpired()) {
        if (!waitUntilStopped(window->contentItem(), "QQuickAbstractAnimation", int(deadline.remainingTime())))
            break;
        const QImage shot = testsupport::grabSettled(window, int(deadline.remainingTime()));
        if (shot.isNull() || !animating(window->contentItem()))
            return shot;
    }
    return QImage();
}

// Where a control shows its state or what its arrows do, in scene
// coordinates, and the item whose parts may draw it: a spin box's arrows,
// a list's drop-down arrow, a checked box's mark, a selected radio's dot.
struct GlyphArea
{
    QString what;
    QRectF area;
    QQuickItem* within;
};

QList<GlyphArea> glyphAreas(QQuickItem* control)
{
    QQuickItem* panel = panelOf(control);
    if (!panel)
        return {};
    QList<GlyphArea> out;
    if (inheritsType(control, "SpinBox_QMLTYPE")) {
        out << GlyphArea{QStringLiteral("up arrow"), panel->mapRectToScene(panel->property("upRect").toRectF()), panel}
            << GlyphArea{QStringLiteral("down arrow"), panel->mapRectToScene(panel->property("downRect").toRectF()),
                         panel};
    } else if (inheritsType(control, "ComboBox_QMLTYPE")) {
        // The drop-down button's column at the right end.
        const qreal w = panel->property("dropDownButtonWidth").toReal();
        out << GlyphArea{QStringLiteral("drop-down arrow"),
                         panel->mapRectToScene(QRectF(panel->width() - w, 0, w, panel->height())), panel};
    } else if ((inheritsType(control, "CheckBox_QMLTYPE") || inheritsType(control, "RadioButton_QMLTYPE"))
               && control->property("checked").toBool()) {
        // The style's panel: a background, then a row of the indicator and
        // the label.
        const QList<QQuickItem*> parts = panel->childItems();
        QQuickItem* indicator = nullptr;
        if (parts.size() >= 2 && !parts.at(1)->childItems().isEmpty())
            indicator = parts.at(1)->childItems().constFirst();
        if (indicator)
            out << GlyphArea{inheritsType(control, "CheckBox_QMLTYPE") ? QStringLiteral("check mark")
                                                                       : QStringLiteral("selection dot"),
                             sceneRect(indicator), indicator};
    }
    return out;
}

QString describe(const QQuickItem* item)
{
    QStringList path;
    for (const QQuickItem* a = item; a && path.size() < 4; a = a->parentItem()) {
        if (!a->objectName().isEmpty())
            path.prepend(a->objectName());
    }
    QString name = QString::fromLatin1(item->metaObject()->className());
    name = name.left(name.indexOf(QLatin1String("_QML")));
    const QString text = isText(item) ? QStringLiteral(" \"%1\"").arg(textOf(item).left(40)) : QString();
    return QStringLiteral("%1%2 [%3]").arg(name, text, path.join(QLatin1Char('/')));
}

} // namespace

class TestLooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyPageReadsAndFits_data();
    void everyPageReadsAndFits();
    void everyDialogShowsWhole_data();
    void everyDialogShowsWhole();
    void everyMenuReads_data();
    void everyMenuReads();
    void disabledButtonsLookDisabled_data();
    void disabledButtonsLookDisabled();
    void connectionStateInColour();

private:
    struct Sim
    {
        std::unique_ptr<mncpsim::Simulator> sim;
        QString address;
    };
    Sim makeSim(const char* personality, const QString& model, const QString& serial);
    bool connectTab(int index, const QString& model);
    QObject* inTab(int index, const char* objectName) const
    {
        return rig->find(QString::fromLatin1(objectName), rig->tabItem(index));
    }
    bool showTab(int index);
    bool setBoxMode(int mode, int channel);
    bool openWindow(int tab, int key, const char* property);
    QQuickWindow* pageWindow(int tab, const char* property) const;
    // listingMayElide: the entries of a list or table may end in an ellipsis
    // (a file dialog's listing of the user's files).
    QStringList check(QQuickWindow* window, QQuickItem* content, QQuickItem* page, const QColor& lookText,
                      bool listingMayElide = false);
    QString contrastFault(const Window& w, const QQuickItem* item, const QColor& fg, const QRectF& glyphs,
                          bool disabled) const;
    QStringList glyphFaults(const Window& w, QQuickItem* control) const;
    void shoot(QQuickWindow* window, const QString& name);
    QQuickWindow* openList(QQuickWindow* window, QObject* scope, const QString& objectName);
    QQuickWindow* popupFrom(QQuickItem* item);
    QQuickWindow* submenuFrom(QQuickWindow* menu, const QString& title);
    QQuickWindow* shownSince(const QList<QWindow*>& before, QQuickWindow* from);
    QQuickItem* menuEntry(QQuickWindow* window, const QString& title) const;
    static QStringList prefixed(const QString& prefix, const QStringList& lines)
    {
        QStringList out;
        for (const QString& line : lines)
            out << prefix + QStringLiteral(": ") + line;
        return out;
    }

    QStringList checkDialog(QObject* holder, const QString& name, const QColor& lookText);

    MainWindowRig* rig = nullptr;
    std::vector<Sim> sims;
    Quorbel* box = nullptr;
    // Dialogs already walked, by document and id: each is walked once, from
    // the first page or window that holds it.
    QSet<QString> walkedDialogs;
};

TestLooks::Sim TestLooks::makeSim(const char* personality, const QString& model, const QString& serial)
{
    Sim s;
    s.sim = std::make_unique<mncpsim::Simulator>();
    QVariantMap options{{QStringLiteral("model"), model},
                        {QStringLiteral("frame_width"), 160},
                        {QStringLiteral("frame_height"), 90}};
    if (!serial.isEmpty())
        options.insert(QStringLiteral("serial"), serial);
    if (testsupport::serveSimulated(*s.sim, QString::fromLatin1(personality), options))
        s.address = s.sim->addressText();
    return s;
}

// Tabs, in order: the box, three monitors (TQ, WZ and an older series), and
// a box and a monitor tab left unconnected, at loopback addresses where
// nothing listens.
void TestLooks::initTestCase()
{
    MainWindowRig::resetStores();
    sims.push_back(makeSim("box", QStringLiteral("Quorbel"), QString()));
    sims.push_back(makeSim("monitor", QStringLiteral("TQ293"), QStringLiteral("TQ0001")));
    sims.push_back(makeSim("monitor", QStringLiteral("WZ784"), QStringLiteral("WZ0002")));
    sims.push_back(makeSim("monitor", QStringLiteral("PL613"), QStringLiteral("PL0003")));
    for (const Sim& s : sims)
        QVERIFY(!s.address.isEmpty());
    const QString list = QStringLiteral("0,QUORBEL,%1,Grade box,dark\n"
                                        "1,MONITOR,%2,Grade TQ,dark\n"
                                        "2,MONITOR,%3,Grade WZ,dark\n"
                                        "3,MONITOR,%4,Grade PL,dark\n"
                                        "4,QUORBEL,127.0.0.1,Spare box,dark\n"
                                        "5,MONITOR,127.0.0.1,Spare monitor,dark\n")
                             .arg(sims[0].address, sims[1].address, sims[2].address, sims[3].address);
    QVERIFY(MainWindowRig::writeTabList(list));
    rig = new MainWindowRig;
    QVERIFY(rig->start());
    QCOMPARE(rig->eval(QStringLiteral("mainTabs.count")).toInt(), 6);
    box = qobject_cast<Quorbel*>(inTab(0, "deviceInstance"));
    QVERIFY(box);
    QVERIFY(connectTab(0, QStringLiteral("Quorbel")));
    QVERIFY(connectTab(1, QStringLiteral("TQ293")));
    QVERIFY(connectTab(2, QStringLiteral("WZ784")));
    QVERIFY(connectTab(3, QStringLiteral("PL613")));
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

void TestLooks::cleanupTestCase()
{
    delete rig;
    rig = nullptr;
    sims.clear();
}

bool TestLooks::showTab(int index)
{
    rig->eval(QStringLiteral("mainTabs.selectTab(%1)").arg(index));
    return rig->tabItem(index) && rig->eval(QStringLiteral("mainTabs.currentIndex")).toInt() == index;
}

bool TestLooks::connectTab(int index, const QString& model)
{
    if (!showTab(index))
        return false;
    QObject* tab = rig->tabItem(index);
    if (rig->eval(tab, QStringLiteral("ipAddress.text")).toString() != sims[index].address)
        return false;
    return rig->connectWithKey(
        tab, [&] { return rig->deviceOf(tab)->property("model").toString() == model; });
}

bool TestLooks::setBoxMode(int mode, int channel)
{
    if (!showTab(0))
        return false;
    if (box->boxMode() != mode) {
        rig->keyClick(Qt::Key_0 + mode);
        if (!waitUntil([&] { return box->boxMode() == mode; }))
            return false;
    }
    if (mode == 2 && box->boxCh() != channel) {
        rig->keyClick(channel == 1 ? Qt::Key_4 : Qt::Key_5);
        if (!waitUntil([&] { return box->boxCh() == channel; }))
            return false;
    }
    // The mode read back asks for the state of its channels in turn, and the
    // page shows the mode's rows as the answers come: once the link has
    // nothing left to send or hear, the page has them all, and once it is at
    // rest they are laid out and their switches have turned.
    if (!waitUntil([&] { return !box->handler()->commandInFlight() && box->handler()->queuedCount() == 0; }))
        return false;
    return testsupport::deliverPostedEvents() && !atRest(rig->window()).isNull();
}

QQuickWindow* TestLooks::pageWindow(int tab, const char* property) const
{
    QObject* general = rig->find(QStringLiteral("general"), rig->tabItem(tab));
    return general ? qobject_cast<QQuickWindow*>(general->property(property).value<QObject*>()) : nullptr;
}

bool TestLooks::openWindow(int tab, int key, const char* property)
{
    if (!showTab(tab))
        return false;
    // The page is found once: looking it up walks the whole tab.
    QObject* general = rig->find(QStringLiteral("general"), rig->tabItem(tab));
    if (!general || !rig->keyClick(key, Qt::ShiftModifier))
        return false;
    QQuickWindow* w = nullptr;
    if (!waitUntil([&] { return (w = qobject_cast<QQuickWindow*>(general->property(property).value<QObject*>())); }))
        return false;
    return QTest::qWaitForWindowExposed(w, testsupport::kWaitMs);
}

// Clicks the list named so (the first shown inside scope) and waits for the
// window its entries open in.
QQuickWindow* TestLooks::openList(QQuickWindow* window, QObject* scope, const QString& objectName)
{
    QQuickItem* combo = nullptr;
    for (QObject* o : rig->objectsIn(scope)) {
        auto* item = qobject_cast<QQuickItem*>(o);
        if (!combo && item && item->objectName() == objectName && item->isVisible())
            combo = item;
    }
    if (!combo || !testsupport::activate(window))
        return nullptr;
    return popupFrom(combo);
}

// Clicks the item and waits for the window that opens (a list's entries, a
// menu's items).
QQuickWindow* TestLooks::popupFrom(QQuickItem* item)
{
    const auto before = QGuiApplication::topLevelWindows();
    if (!item || !rig->click(item))
        return nullptr;
    return shownSince(before, item->window());
}

// Opens the menu that a menu's entry holds with the key underlined in its
// title, as a user may, and waits for it. Not with a click: a press on the
// entry starts the menu's popup delay, and when that runs out after the
// click has opened the menu, the toolkit's menu closes it again.
QQuickWindow* TestLooks::submenuFrom(QQuickWindow* menu, const QString& title)
{
    const auto before = QGuiApplication::topLevelWindows();
    QQuickItem* entry = menu ? menuEntry(menu, title) : nullptr;
    const int underlined = title.indexOf(QLatin1Char('&'));
    if (!entry || underlined < 0 || underlined + 1 >= title.size())
        return nullptr;
    QTest::keyClick(menu, title.at(underlined + 1).toLower().toLatin1());
    QQuickWindow* shown = shownSince(before, menu);
    // The menu of that entry, not another.
    QObject* held = entry->property("__menuItem").value<QObject*>();
    return held && held->property("__popupVisible").toBool() ? shown : nullptr;
}

// The window that a click or a key in `from` opened, once the timers of
// `from` have run out (a menu opens the menus it holds on a delay) and it is
// at rest.
QQuickWindow* TestLooks::shownSince(const QList<QWindow*>& before, QQuickWindow* from)
{
    if (!waitUntilStopped(from->contentItem(), "QQmlTimer", testsupport::kWaitMs))
        return nullptr;
    QQuickWindow* popup = nullptr;
    waitUntil([&] {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (!before.contains(w) && w->isVisible() && w->isExposed() && qobject_cast<QQuickWindow*>(w))
                popup = qobject_cast<QQuickWindow*>(w);
        }
        return popup != nullptr;
    });
    // Its entries laid out and drawn.
    if (popup && atRest(popup).isNull())
        return nullptr;
    return popup;
}

// The entry of a menu bar or menu that stands for the menu titled so.
QQuickItem* TestLooks::menuEntry(QQuickWindow* window, const QString& title) const
{
    for (QObject* o : rig->objectsIn(window)) {
        auto* item = qobject_cast<QQuickItem*>(o);
        if (!item || !item->isVisible() || item->metaObject()->indexOfProperty("__menuItem") < 0)
            continue;
        QObject* menu = item->property("__menuItem").value<QObject*>();
        if (menu && menu->metaObject()->indexOfProperty("title") >= 0 && menu->property("title").toString() == title)
            return item;
    }
    return nullptr;
}

// The window as the user sees it; a page taller than the main window's view
// is shown from top to bottom, one picture per screenful (name-2, name-3...).
void TestLooks::shoot(QQuickWindow* window, const QString& name)
{
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QObject* flickable = window == rig->window()
        ? rig->eval(QStringLiteral("scrollVeiw.flickableItem")).value<QObject*>()
        : nullptr;
    const qreal end = flickable ? flickable->property("contentHeight").toReal() - flickable->property("height").toReal()
                                : 0;
    int n = 1;
    const qreal step = flickable ? flickable->property("height").toReal() - 40 : 0;
    for (qreal y = 0;; y += step, ++n) {
        if (flickable)
            flickable->setProperty("contentY", std::min(y, std::max<qreal>(end, 0)));
        const QImage shot = atRest(window);
        QVERIFY2(!shot.isNull(), "the window never came to rest");
        QVERIFY(!MainWindowRig::isBlank(shot));
        const QString file = n == 1 ? name : name + QLatin1Char('-') + QString::number(n);
        QVERIFY2(shot.save(dir + QLatin1Char('/') + file + QStringLiteral(".png")), qPrintable(file));
        if (!flickable || y >= end)
            break;
    }
    if (flickable)
        flickable->setProperty("contentY", 0);
}

// The contrast rule. Disabled text (a button's caption, a label, a field's
// text) must look dimmed: at most half the contrast the look's own text
// colour has on the same face, and at least 2:1, so that it can still be read.
QString TestLooks::contrastFault(const Window& w, const QQuickItem* item, const QColor& fg, const QRectF& glyphs,
                                 bool disabled) const
{
    double worst = 1e9;
    double ownWorst = 1e9;
    QColor worstBg;
    for (double fx : {0.1, 0.5, 0.9}) {
        const QPointF p(glyphs.left() + fx * glyphs.width(), glyphs.center().y());
        const QColor bg = backgroundAt(w, item, p);
        const double ratio = contrast(over(bg, fg, fg.alphaF() * effectiveOpacity(item)), bg);
        if (ratio < worst) {
            worst = ratio;
            worstBg = bg;
        }
        ownWorst = std::min(ownWorst, contrast(w.lookText, bg));
    }
    const bool fault = disabled ? (worst > ownWorst / 2 || worst < 2.0) : worst < 4.5;
    if (!fault)
        return QString();
    return QStringLiteral("contrast %1:1 (%2 on %3%4): %5")
        .arg(worst, 0, 'f', 2)
        .arg(fg.name(), worstBg.name(), disabled ? QStringLiteral(", disabled") : QString(),
             describe(item));
}

// The graphical parts of an enabled control read at 3:1 against what is
// painted behind them: the strongest of the parts drawn in each place counts
// (an arrow's ink, not its shadow), and a place with nothing drawn is a fault.
QStringList TestLooks::glyphFaults(const Window& w, QQuickItem* control) const
{
    QStringList faults;
    if (!control->isEnabled())
        return faults;
    for (const GlyphArea& area : glyphAreas(control)) {
        QList<QQuickItem*> parts;
        descendants(area.within, parts);
        double best = 0;
        QString seen;
        for (QQuickItem* part : qAsConst(parts)) {
            // A glyph is centred in its place and does not cover it (what
            // covers it is the face it is drawn on).
            const QRectF r = sceneRect(part);
            if (!part->isVisible() || effectiveOpacity(part) < 0.01 || r.isEmpty()
                || !area.area.contains(r.center()) || r.adjusted(-1, -1, 1, 1).contains(area.area))
                continue;
            const QColor ink = glyphColour(part);
            if (!ink.isValid() || ink.alpha() == 0)
                continue;
            const QColor bg = backgroundAt(w, part, r.center());
            const double ratio = contrast(over(bg, ink, ink.alphaF() * effectiveOpacity(part)), bg);
            if (ratio > best) {
                best = ratio;
                seen = QStringLiteral("%1 at %2 on %3").arg(ink.name(QColor::HexArgb)).arg(effectiveOpacity(part)).arg(bg.name());
            }
        }
        if (best == 0)
            faults << QStringLiteral("no %1: %2").arg(area.what, describe(control));
        else if (best < 3.0)
            faults << QStringLiteral("%1 contrast %2:1 (%3): %4")
                          .arg(area.what)
                          .arg(best, 0, 'f', 2)
                          .arg(seen, describe(control));
    }
    return faults;
}

QStringList TestLooks::check(QQuickWindow* window, QQuickItem* content, QQuickItem* page, const QColor& lookText,
                             bool listingMayElide)
{
    QStringList faults;
    const Window w = paintedWindow(window, lookText);
    const QRectF contentRect = sceneRect(content);
    for (QQuickItem* item : qAsConst(w.order)) {
        if (!item->isVisible() || effectiveOpacity(item) < 0.01 || item->width() <= 0 || item->height() <= 0)
            continue;
        // Only what belongs to the page shown (the tab's other page is
        // beside it, out of sight).
        if (page && page->parentItem() && page->parentItem()->isAncestorOf(item) && !page->isAncestorOf(item))
            continue;
        const QRectF r = sceneRect(item);

        // The capture item draws the ANC view's text itself.
        if (auto* capture = qobject_cast<CaptureFrame*>(item); capture && capture->paintMode() == 1) {
            const QFontMetricsF metrics{QFont()};
            for (const CaptureFrame::TextLine& line : capture->anciViewLines(capture->width())) {
                const QRectF glyphs = capture->mapRectToScene(
                    QRectF(line.baseline.x(), line.baseline.y() - metrics.ascent(),
                           metrics.horizontalAdvance(line.text), metrics.height()));
                if (!r.contains(glyphs))
                    faults << QStringLiteral("ANC line cut (%1 of %2 wide): \"%3\"")
                                  .arg(glyphs.right() - r.left())
                                  .arg(r.width())
                                  .arg(line.text);
                const QString fault = contrastFault(w, capture, capture->textColor(), glyphs, false);
                if (!fault.isEmpty())
                    faults << fault + QStringLiteral(" \"%1\"").arg(line.text);
            }
            continue;
        }

        const bool text = isText(item) && !textOf(item).trimmed().isEmpty();
        if (!text && !isControl(item) && !isGroupBox(item))
            continue;
        // What scrolls in a list or table is shown by scrolling: only the
        // part in view counts, and an edge cuts it by design.
        const bool scrolls = scrollsIn(item, content);
        if (scrolls && !visibleRect(item).intersects(r))
            continue;
        if (text) {
            const QRectF glyphs = paintedTextRect(item);
            // Disabled: the text itself or a control or group around it.
            const QString fault = contrastFault(w, item, textColour(item), glyphs, !item->isEnabled());
            if (!fault.isEmpty())
                faults << fault;
            if (item->property("truncated").toBool() && !(scrolls && listingMayElide))
                faults << QStringLiteral("elided: %1").arg(describe(item));
            const qreal contentWidth = item->property("contentWidth").toReal();
            if (!item->inherits("QQuickText") && contentWidth > item->width() + 0.5)
                faults << QStringLiteral("clipped (%1 wide, text %2): %3")
                              .arg(item->width())
                              .arg(contentWidth)
                              .arg(describe(item));
            // A symbol's advance is wider than its ink; words must fit.
            const bool words = textOf(item).contains(QRegularExpression(QStringLiteral("[\\p{L}\\p{N}]")));
            if (words && !r.adjusted(-1, -1, 1, 1).contains(glyphs))
                faults << QStringLiteral("spills out of its box (%1 wide, text %2): %3")
                              .arg(r.width())
                              .arg(glyphs.width())
                              .arg(describe(item));
        }
        if (isControl(item))
            faults += glyphFaults(w, item);
        if (scrolls)
            continue;
        if (content->isAncestorOf(item) && !contentRect.adjusted(-1, -1, 1, 1).contains(r))
            faults << QStringLiteral("outside the page (%1,%2 %3x%4 of %5x%6): %7")
                          .arg(r.x() - contentRect.x())
                          .arg(r.y() - contentRect.y())
                          .arg(r.width())
                          .arg(r.height())
                          .arg(contentRect.width())
                          .arg(contentRect.height())
                          .arg(describe(item));
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
            if (a == content || a->isAncestorOf(content))
                break;
            if ((a->clip() || isGroupBox(a)) && !sceneRect(a).adjusted(-1, -1, 1, 1).contains(r)) {
                faults << QStringLiteral("cut by %1: %2").arg(describe(a), describe(item));
                break;
            }
        }
    }
    faults.removeDuplicates();
    return faults;
}

// The pages and windows a user can reach, each in the state that shows the
// most: the tab, the box's mode and channel (0: not a box page), the box's
// input format, its second page, the window a launcher opens (by the page's
// property for it), an ANC capture in that window, a list opened, and the
// capture window's quick-save folder chosen (its file name enabled).
void TestLooks::everyPageReadsAndFits_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("secondPage");
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("anc");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("folder");
    const QString none;
    const QString capture = QStringLiteral("cFrameWindow");
    // Unconnected tabs: the name, address and Connect row.
    QTest::newRow("box-tab") << 4 << 0 << 0 << 0 << false << none << false << none << false;
    QTest::newRow("monitor-tab") << 5 << 0 << 0 << 0 << false << none << false << none << false;
    // The box's pages.
    QTest::newRow("box-single") << 0 << 1 << 1 << 0 << false << none << false << none << false;
    QTest::newRow("box-single-dl-sdi") << 0 << 1 << 1 << 0x100 << false << none << false << none << false;
    QTest::newRow("box-dual-ch2") << 0 << 2 << 2 << 0 << false << none << false << none << false;
    QTest::newRow("box-pattern") << 0 << 3 << 1 << 0 << false << none << false << none << false;
    QTest::newRow("box-info") << 0 << 1 << 1 << 0 << true << none << false << none << false;
    // The monitors' pages (the WZ page with all its slots shown).
    QTest::newRow("monitor-tq") << 1 << 0 << 0 << 0 << false << none << false << none << false;
    QTest::newRow("monitor-wz") << 2 << 0 << 0 << 0 << false << none << false << none << false;
    QTest::newRow("monitor-wz-colour-spaces") << 2 << 0 << 0 << 0 << false << none << false << "save_cal3DCombo" << false;
    QTest::newRow("monitor-older") << 3 << 0 << 0 << 0 << false << none << false << none << false;
    // Windows.
    QTest::newRow("box-capture") << 0 << 1 << 1 << 0 << false << capture << false << none << false;
    QTest::newRow("box-capture-folder") << 0 << 1 << 1 << 0 << false << capture << false << none << true;
    QTest::newRow("box-capture-anc") << 0 << 1 << 1 << 0 << false << capture << true << none << false;
    QTest::newRow("box-capture-anc-ids") << 0 << 1 << 1 << 0 << false << capture << true << "anciID" << false;
    QTest::newRow("monitor-capture") << 1 << 0 << 0 << 0 << false << capture << false << none << false;
    QTest::newRow("monitor-capture-folder") << 1 << 0 << 0 << 0 << false << capture << false << none << true;
    QTest::newRow("scope-waveform") << 0 << 1 << 1 << 0 << false << "sStream_WaveformWindow" << false << none << false;
    QTest::newRow("scope-vector") << 0 << 1 << 1 << 0 << false << "sStream_VectorWindow" << false << none << false;
}

void TestLooks::everyPageReadsAndFits()
{
    QFETCH(int, tab);
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(int, format);
    QFETCH(bool, secondPage);
    QFETCH(QString, window);
    QFETCH(bool, anc);
    QFETCH(QString, list);
    QFETCH(bool, folder);
    const QString page = QString::fromLatin1(QTest::currentDataTag());

    QVERIFY(showTab(tab));
    QObject* tabRoot = rig->tabItem(tab);
    if (mode) {
        QVERIFY(setBoxMode(mode, channel));
        if (mode == 1 && box->boxmode1_ch1_signal() != format) {
            box->setInputSignal(format);
            QVERIFY(waitUntil([&] { return box->boxmode1_ch1_signal() == format; }));
        }
    }
    rig->eval(tabRoot, QStringLiteral("primaryListView.currentIndex = %1").arg(secondPage ? 1 : 0));
    if (secondPage) {
        rig->eval(rig->find(QStringLiteral("infoPage"), tabRoot),
                  QStringLiteral("statusSection.singleOpen = statusSection.dualOpen = statusSection.tpgOpen = true"));
    }
    if (QObject* wz = rig->find(QStringLiteral("lutPageWZ"), tabRoot))
        wz->setProperty("showAdvanced", true);

    QQuickWindow* shown = rig->window();
    QQuickItem* content = qobject_cast<QQuickItem*>(rig->find(QStringLiteral("mainTabs")));
    QQuickItem* pageItem = rig->eval(tabRoot, QStringLiteral("primaryListView.currentItem")).value<QQuickItem*>();
    if (!window.isEmpty()) {
        const int key = window == QLatin1String("cFrameWindow") ? Qt::Key_C
                        : window == QLatin1String("sStream_WaveformWindow") ? Qt::Key_W
                                                                           : Qt::Key_V;
        QVERIFY(openWindow(tab, key, window.toLatin1().constData()));
        shown = pageWindow(tab, window.toLatin1().constData());
        content = shown->contentItem();
        pageItem = nullptr;
        if (auto* capture = shown->findChild<CaptureFrame*>()) {
            QVERIFY(testsupport::clickItem(shown, QStringLiteral("btn_captureImage")));
            QVERIFY(waitUntil([&] { return !capture->image().isNull() && capture->paintMode() == 0; }));
            if (folder) {
                QVERIFY(testsupport::clickItem(shown, QStringLiteral("quickSaveButton")));
                QObject* location = nullptr;
                QVERIFY(waitUntil([&] {
                    return (location = testsupport::shownObject(shown, QStringLiteral("captureLocation"))) != nullptr;
                }));
                QVERIFY(testsupport::acceptFileDialog(location, QUrl::fromLocalFile(QDir::tempPath())));
                QQuickItem* field = findInItems(shown->contentItem(), QStringLiteral("captureFileName"));
                QVERIFY(field);
                QVERIFY(waitUntil([&] { return field->isEnabled(); }));
            }
            if (anc) {
                QVERIFY(testsupport::clickItem(shown, QStringLiteral("btn_scanId")));
                QVERIFY(waitUntil([&] { return capture->anciList().size() > 0; }));
                // Capture Select takes the entry the id list shows.
                QQuickItem* ids = findInItems(shown->contentItem(), QStringLiteral("anciID"));
                QVERIFY(ids);
                QVERIFY(waitUntil([&] {
                    return ids->property("count").toInt() == capture->anciList().size()
                        && ids->property("currentIndex").toInt() >= 0;
                }));
                QVERIFY(testsupport::clickItem(shown, QStringLiteral("btn_captureSelect")));
                QVERIFY(waitUntil([&] { return capture->paintMode() == 1; }));
            }
        }
    }
    // Slot ids at their widest.
    for (QObject* o : rig->objectsIn(window.isEmpty() ? tabRoot : shown)) {
        if (inheritsType(o, "SpinBox_QMLTYPE"))
            o->setProperty("value", o->property("maximumValue"));
    }

    QStringList faults;
    for (const QString& look : {QStringLiteral("dark"), QStringLiteral("light")}) {
        rig->eval(QStringLiteral("mainAppWindow.switchLook('%1')").arg(look));
        const QColor lookText = look == QLatin1String("dark") ? QColor(Qt::white) : QColor(Qt::black);
        const QString name = page + QLatin1Char('-') + look;
        // What the checks read and the clicks aim at is what is on screen
        // once the window has come to rest in the new look (the pictures
        // wait for that themselves).
        if (list.isEmpty()) {
            shoot(shown, name);
            faults += prefixed(name, check(shown, content, pageItem, lookText));
            continue;
        }
        QVERIFY2(!atRest(shown).isNull(), "the window never came to rest");
        // A list's entries open in a window of their own, closed again
        // before the look changes.
        QPointer<QQuickWindow> popup = openList(shown, window.isEmpty() ? tabRoot : shown, list);
        QVERIFY2(popup, qPrintable(list));
        shoot(popup, name);
        if (popup)
            faults += prefixed(name, check(popup, popup->contentItem(), nullptr, lookText));
        // The press closes and destroys it: no release goes after it.
        if (popup)
            QTest::keyPress(popup, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !popup || !popup->isVisible(); }));
    }
    if (shown != rig->window())
        shown->close();
    for (const QString& fault : qAsConst(faults))
        qWarning().noquote() << fault;
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(faults.size())));
}

namespace {

// The holder of one dialog of a page (common/OnDemandDialog): the dialog
// itself exists only while it is open.
bool isDialogHolder(const QObject* o)
{
    return inheritsType(o, "OnDemandDialog_QMLTYPE");
}

// "quorbel-Lut-sendbitDialog": the holder's document and id.
QString dialogKey(QObject* holder)
{
    QQmlContext* context = qmlContext(holder);
    if (!context)
        return QString();
    QString document = context->baseUrl().path();
    document = document.mid(1, document.lastIndexOf(QLatin1Char('.')) - 1).replace(QLatin1Char('/'), QLatin1Char('-'));
    return document + QLatin1Char('-') + context->nameForObject(holder);
}

// The window a QtQuick.Dialogs dialog shows in (it has one only while shown,
// where the platform offers no native dialog).
QQuickWindow* dialogWindow(QObject* dialog)
{
    auto* content = dialog ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
    return content ? content->window() : nullptr;
}

} // namespace

// Opens the dialog, checks it as a page is checked and more: its window holds
// its content's implicit size, its buttons within, and shows every text and
// control of it whole and legible; photographs it and closes it again.
QStringList TestLooks::checkDialog(QObject* holder, const QString& name, const QColor& lookText)
{
    const auto open = [&](const QVariant& properties) {
        QVariant made;
        QMetaObject::invokeMethod(holder, "open", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, properties));
        return made.value<QObject*>();
    };
    const auto close = [&] {
        QMetaObject::invokeMethod(holder, "close");
        return waitUntil([&] { return !holder->property("dialog").value<QObject*>(); });
    };
    // A message whose words the page gives as it opens it gets some as long
    // as the pages give (a file's URL in a sentence). Which dialogs those
    // are is read from one made and never shown: a dialog opened and closed
    // again at once has its window asked for the focus once the display has
    // shown it, after it has gone, and the display refuses (an X error).
    QVariant words;
    auto* component = holder->property("component").value<QQmlComponent*>();
    if (!component)
        return {QStringLiteral("holds no dialog")};
    {
        const std::unique_ptr<QObject> unshown(component->create(component->creationContext()));
        if (!unshown)
            return {QStringLiteral("cannot be made: ") + component->errorString()};
        if (unshown->metaObject()->indexOfProperty("informativeText") >= 0
            && unshown->property("text").toString().isEmpty())
            words = QVariantMap{
                {QStringLiteral("text"),
                 QStringLiteral("The file cannot be read: file:///home/grading/show/reel-04/luts/scene-12-day.cube")},
                {QStringLiteral("informativeText"),
                 QStringLiteral("Nothing was sent to the device. Choose a file that exists, can be read and is not empty.")}};
    }
    QObject* dialog = open(words);
    if (!dialog)
        return {QStringLiteral("does not open")};
    QQuickWindow* window = nullptr;
    if (!waitUntil([&] { return (window = dialogWindow(dialog)) && window->isExposed(); })) {
        close();
        return {QStringLiteral("shows no window")};
    }
    QQuickItem* content = dialog->property("contentItem").value<QQuickItem*>();
    // The window takes its size from its content once shown: what is
    // measured below is what is on screen once it has come to rest.
    waitForPlacement(content);
    if (atRest(window).isNull()) {
        close();
        return {QStringLiteral("never comes to rest")};
    }

    QStringList faults;
    const QSizeF wanted(content->implicitWidth(), content->implicitHeight());
    if (window->width() < std::floor(wanted.width()) || window->height() < std::floor(wanted.height()))
        faults << QStringLiteral("window %1x%2 does not hold its content (%3x%4)")
                      .arg(window->width())
                      .arg(window->height())
                      .arg(wanted.width())
                      .arg(wanted.height());
    int buttons = 0;
    QList<QQuickItem*> order;
    paintOrder(window->contentItem(), order);
    for (QQuickItem* item : qAsConst(order))
        buttons += isButton(item) && item->isVisible();
    if (buttons == 0)
        faults << QStringLiteral("shows no button");
    // Check boxes checked for the walk, so that their marks are seen too;
    // put back before the dialog closes, so that nothing is answered.
    QList<QQuickItem*> checked;
    for (QQuickItem* item : qAsConst(order)) {
        if (inheritsType(item, "CheckBox_QMLTYPE") && item->isVisible() && !item->property("checked").toBool()) {
            item->setProperty("checked", true);
            checked << item;
        }
    }
    // Their marks fade in.
    if (!checked.isEmpty() && atRest(window).isNull())
        faults << QStringLiteral("never comes to rest with its boxes checked");
    shoot(window, name);
    const bool fileDialog = dialog->metaObject()->indexOfProperty("nameFilters") >= 0;
    faults += check(window, window->contentItem(), nullptr, lookText, fileDialog);
    for (QQuickItem* item : qAsConst(checked))
        item->setProperty("checked", false);
    if (!close())
        faults << QStringLiteral("does not close");
    return faults;
}

// Every dialog the pages and windows open, in both looks, each from the
// first page or window that holds it.
void TestLooks::everyDialogShowsWhole_data()
{
    QTest::addColumn<int>("tab");         // -1: the main window's own
    QTest::addColumn<QString>("window");  // a window the page opens, if any
    QTest::newRow("main-window") << -1 << QString();
    QTest::newRow("box") << 0 << QString();
    QTest::newRow("box-capture") << 0 << QStringLiteral("cFrameWindow");
    QTest::newRow("monitor-tq") << 1 << QString();
    QTest::newRow("monitor-wz") << 2 << QString();
    QTest::newRow("monitor-capture") << 1 << QStringLiteral("cFrameWindow");
}

void TestLooks::everyDialogShowsWhole()
{
    QFETCH(int, tab);
    QFETCH(QString, window);
    QObject* scope = nullptr;
    QQuickWindow* shown = nullptr;
    if (tab < 0) {
        scope = rig->find(QStringLiteral("profileDialogs"));
    } else if (window.isEmpty()) {
        QVERIFY(showTab(tab));
        scope = rig->tabItem(tab);
    } else {
        QVERIFY(setBoxMode(1, 1));
        QVERIFY(openWindow(tab, Qt::Key_C, window.toLatin1().constData()));
        scope = shown = pageWindow(tab, window.toLatin1().constData());
    }
    QVERIFY(scope);

    QList<QObject*> holders;
    for (QObject* o : rig->objectsIn(scope)) {
        if (isDialogHolder(o) && !walkedDialogs.contains(dialogKey(o))) {
            walkedDialogs.insert(dialogKey(o));
            holders << o;
        }
    }
    QStringList faults;
    for (const QString& look : {QStringLiteral("dark"), QStringLiteral("light")}) {
        rig->eval(QStringLiteral("mainAppWindow.switchLook('%1')").arg(look));
        // Whatever the change posted has run before a dialog opens. The
        // dialogs are the platform's: they read in its colours, whatever
        // the look.
        QVERIFY(testsupport::deliverPostedEvents());
        const QColor lookText(Qt::black);
        for (QObject* holder : qAsConst(holders)) {
            const QString name = QStringLiteral("dialog-%1-%2").arg(dialogKey(holder), look);
            faults += prefixed(name, checkDialog(holder, name, lookText));
        }
    }
    if (shown)
        shown->close();
    for (const QString& fault : qAsConst(faults))
        qWarning().noquote() << fault;
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(faults.size())));
}

// The menus of the menu bar, the key listing's among them, in both looks:
// each opened from its title as the user opens it, photographed
// (screenshots/menu-<name>-<look>.png) and checked as a page is; the listing
// shows its keys disabled, yet they must read as any text. The title of the
// open menu reads on its highlight too.
void TestLooks::everyMenuReads_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("submenu");
    QTest::newRow("file") << "&File" << "";
    QTest::newRow("manage") << "&Manage" << "";
    QTest::newRow("profiles") << "&Profiles" << "";
    QTest::newRow("shortcuts") << "&Shortcuts" << "";
    QTest::newRow("shortcuts-general") << "&Shortcuts" << "&General";
    QTest::newRow("shortcuts-monitor") << "&Shortcuts" << "&Monitor";
    QTest::newRow("shortcuts-quorbel") << "&Shortcuts" << "&Quorbel";
    QTest::newRow("theme") << "&Theme" << "";
}

void TestLooks::everyMenuReads()
{
    QFETCH(QString, menu);
    QFETCH(QString, submenu);
    const QString name = QStringLiteral("menu-") + QString::fromLatin1(QTest::currentDataTag());
    QQuickWindow* main = rig->window();
    QStringList faults;
    for (const QString& look : {QStringLiteral("dark"), QStringLiteral("light")}) {
        rig->eval(QStringLiteral("mainAppWindow.switchLook('%1')").arg(look));
        // The menu bar in the new look, laid out and at rest before its
        // title is clicked.
        QVERIFY2(!atRest(main).isNull(), "the window never came to rest");
        const QColor lookText = look == QLatin1String("dark") ? QColor(Qt::white) : QColor(Qt::black);
        QVERIFY(rig->activate(main));
        QQuickItem* title = menuEntry(main, menu);
        QVERIFY2(title, qPrintable(menu));
        QPointer<QQuickWindow> popup = popupFrom(title);
        QVERIFY2(popup, qPrintable(menu));
        QList<QPointer<QQuickWindow>> open{popup};
        if (!submenu.isEmpty()) {
            popup = submenuFrom(popup, submenu);
            QVERIFY2(popup, qPrintable(submenu));
            open << popup;
        }
        // The first entry that can be chosen is the current one, as the
        // arrow keys or the pointer make it: its highlight is seen too (the
        // picture is taken once it is drawn).
        QObject* shownMenu = nullptr;
        for (QObject* o : rig->objectsIn(popup)) {
            if (!shownMenu && o->metaObject()->indexOfProperty("__menu") >= 0)
                shownMenu = o->property("__menu").value<QObject*>();
            QObject* item = o->property("__menuItem").value<QObject*>();
            if (shownMenu && item && item->property("enabled").toBool()
                && item->metaObject()->indexOfProperty("text") >= 0) {
                shownMenu->setProperty("__currentIndex", o->property("__menuItemIndex"));
                break;
            }
        }
        const QString shot = name + QLatin1Char('-') + look;
        shoot(popup, shot);
        faults += prefixed(shot, check(popup, popup->contentItem(), nullptr, lookText));

        const Window bar = paintedWindow(main, lookText);
        QList<QQuickItem*> parts;
        descendants(title, parts);
        for (QQuickItem* part : qAsConst(parts)) {
            if (isText(part) && part->isVisible() && !textOf(part).isEmpty()) {
                const QString fault = contrastFault(bar, part, textColour(part), paintedTextRect(part), false);
                if (!fault.isEmpty())
                    faults << shot + QStringLiteral(": open title: ") + fault;
            }
        }

        // Escape closes the menus one by one, the innermost first; the
        // press destroys the menu's window, so no release goes after it.
        while (!open.isEmpty()) {
            QPointer<QQuickWindow> last = open.takeLast();
            if (last && last->isVisible())
                QTest::keyPress(last, Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !last || !last->isVisible(); }));
        }
    }
    for (const QString& fault : qAsConst(faults))
        qWarning().noquote() << fault;
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(faults.size())));
}

namespace {

// A window of the look's colour in which the button documents are made, with
// the two names they read from the main window.
const char kStage[] = R"QML(
import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    width: 400
    height: 120
    visible: true
    color: mainAppWindow.mode === "dark" ? "#222222" : "#ececec"

    QtObject { id: mainAppWindow; property string mode: "dark" }
    QtObject { id: mainTabs; property int count: 1; property int currentIndex: 0 }

    function setLook(look) { mainAppWindow.mode = look }

    // Made in this document's context, so that they find the names above.
    function make(url, properties) {
        var c = Qt.createComponent(url)
        if (c.status !== Component.Ready) {
            console.warn(c.errorString())
            return null
        }
        return c.createObject(stage, properties)
    }
    function makeFrom(qml) { return Qt.createQmlObject(qml, stage) }

    Row { id: stage; x: 20; y: 20; spacing: 20 }
}
)QML";

struct Looks
{
    double frame;   // the outermost column against the face inside it
    double caption; // the strongest contrast against the face mid-button
};

Looks measure(const QImage& shot, const QRect& r, int border)
{
    const int y = r.center().y();
    const QColor face = shot.pixelColor(r.left() + border + 3, y);
    double caption = 1;
    for (int py = r.top() + r.height() / 4; py < r.top() + r.height() * 3 / 4; ++py)
        for (int px = r.left() + r.width() / 4; px < r.left() + r.width() * 3 / 4; ++px)
            caption = std::max(caption, contrast(shot.pixelColor(px, py), face));
    return {contrast(shot.pixelColor(r.left(), y), face), caption};
}

} // namespace

// Every button style of the application, enabled and disabled side by side on
// its look's window colour: a disabled one must look it, its frame fainter
// against its face and its caption dimmed to at most half the enabled one's
// contrast, yet legible (2:1 at least).
void TestLooks::disabledButtonsLookDisabled_data()
{
    QTest::addColumn<QString>("qml");    // a document, or a button made from text
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<QString>("part");   // the button inside what is made, if any
    QTest::addColumn<int>("border");
    QTest::addColumn<bool>("caption");
    const QString tabButton = QStringLiteral(
        "import QtQuick 2.15; import QtQuick.Controls 1.4; import \"qrc:/\"; import \"qrc:/common/ButtonLook.js\" as "
        "ButtonLook; Button { id: b; implicitWidth: 75; implicitHeight: 35; style: TabButtonStyle {}\n"
        "Text { anchors.centerIn: parent; text: \"Connect\"; color: ButtonLook.caption(mainAppWindow.mode === "
        "\"dark\", b.enabled, mainAppWindow.mode === \"dark\" ? \"#ffffff\" : \"#000000\") } }");
    for (const char* look : {"dark", "light"}) {
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(look))));
        };
        *row("BoxButton") << "qrc:/quorbel/BoxButton.qml" << QVariantMap{{"label", "Ch 1"}} << "" << 1 << true;
        *row("PageButton") << "qrc:/monitor/PageButton.qml" << QVariantMap{{"label", "Push"}} << "" << 1 << true;
        *row("NewButton") << "qrc:/common/NewButton.qml" << QVariantMap{{"text", "Apply"}, {"width", 80}} << "" << 1
                          << true;
        *row("TabButtonStyle") << tabButton << QVariantMap() << "" << 1 << true;
        *row("side bar entry") << "qrc:/LeftTabBar.qml" << QVariantMap{{"height", 60}} << "selectButton" << 1 << true;
        *row("side bar close") << "qrc:/LeftTabBar.qml" << QVariantMap{{"height", 60}} << "closeButton" << 1 << true;
        *row("Indicator") << "qrc:/quorbel/Indicator.qml" << QVariantMap() << "" << 2 << false;
        *row("PatternSelector") << "qrc:/quorbel/PatternSelector.qml"
                                << QVariantMap{{"objectName", "pattern"}, {"label", "IRE Field"}} << "patternButton" << 2
                                << false;
    }
}

void TestLooks::disabledButtonsLookDisabled()
{
    QFETCH(QString, qml);
    QFETCH(QVariantMap, properties);
    QFETCH(QString, part);
    QFETCH(int, border);
    QFETCH(bool, caption);
    const QString look = QString::fromLatin1(QTest::currentDataTag()).section(QStringLiteral(", "), -1);

    QQmlEngine engine;
    testsupport::failOnQmlWarnings(&engine);
    QQmlComponent stageComponent(&engine);
    stageComponent.setData(kStage, QUrl(QStringLiteral("qrc:/tests/stage.qml")));
    std::unique_ptr<QObject> stageObject(stageComponent.create());
    auto* stage = qobject_cast<QQuickWindow*>(stageObject.get());
    QVERIFY2(stage, qPrintable(stageComponent.errorString()));
    QMetaObject::invokeMethod(stage, "setLook", Q_ARG(QVariant, look));

    QList<QQuickItem*> buttons;
    for (int i = 0; i < 2; ++i) {
        QVariant made;
        if (qml.startsWith(QLatin1String("qrc:")))
            QMetaObject::invokeMethod(stage, "make", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, qml),
                                      Q_ARG(QVariant, properties));
        else
            QMetaObject::invokeMethod(stage, "makeFrom", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, qml));
        auto* item = qobject_cast<QQuickItem*>(made.value<QObject*>());
        QVERIFY(item);
        if (qml.endsWith(QLatin1String("LeftTabBar.qml"))) {
            QMetaObject::invokeMethod(item, "newDevice", Q_ARG(QVariant, QStringLiteral("Grade 1")),
                                      Q_ARG(QVariant, look));
            QObject* list = findInItems(item, QStringLiteral("leftListView"));
            QVERIFY(list);
            QQuickItem* entry = nullptr;
            QVERIFY(waitUntil([&] {
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, 0));
                return entry != nullptr;
            }));
            item = entry->property(part.toLatin1().constData()).value<QQuickItem*>();
        } else if (!part.isEmpty()) {
            item = findInItems(item, part);
        }
        QVERIFY(item);
        item->setEnabled(i == 0);
        buttons << item;
    }
    QVERIFY(QTest::qWaitForWindowExposed(stage, testsupport::kWaitMs));
    const QImage shot = atRest(stage);
    QVERIFY(!shot.isNull());
    const auto area = [&](QQuickItem* b) { return sceneRect(b).toAlignedRect(); };
    const Looks on = measure(shot, area(buttons[0]), border);
    const Looks off = measure(shot, area(buttons[1]), border);
    QVERIFY2(off.frame < on.frame, qPrintable(QStringLiteral("frame %1:1, enabled %2:1").arg(off.frame).arg(on.frame)));
    if (caption) {
        QVERIFY2(off.caption <= on.caption / 2 && off.caption >= 2,
                 qPrintable(QStringLiteral("caption %1:1, enabled %2:1").arg(off.caption).arg(on.caption)));
    }
}

// The connection state in colour, in both looks: "Connected" in a green on
// the connected tabs' headers, "Disconnected" in a red on the tabs left
// unconnected, each reading at 4.5:1 on what is painted behind it.
void TestLooks::connectionStateInColour()
{
    const struct
    {
        int tab;
        const char* text;
        bool green;
    } cases[] = {{0, "Connected", true}, {1, "Connected", true}, {4, "Disconnected", false}, {5, "Disconnected", false}};
    QStringList faults;
    for (const QString& look : {QStringLiteral("dark"), QStringLiteral("light")}) {
        rig->eval(QStringLiteral("mainAppWindow.switchLook('%1')").arg(look));
        for (const auto& c : cases) {
            QVERIFY(showTab(c.tab));
            rig->eval(rig->tabItem(c.tab), QStringLiteral("primaryListView.currentIndex = 0"));
            // The first page in view and at rest in the look.
            QVERIFY2(!atRest(rig->window()).isNull(), "the window never came to rest");
            QQuickItem* label = nullptr;
            for (QObject* o : rig->objectsIn(rig->tabItem(c.tab))) {
                auto* item = qobject_cast<QQuickItem*>(o);
                const QString name = item ? item->objectName() : QString();
                if (!label && (name == QLatin1String("statusLabel") || name == QLatin1String("connectedLabel"))
                    && item->isVisible())
                    label = item;
            }
            QVERIFY2(label, c.text);
            QCOMPARE(textOf(label), QString::fromLatin1(c.text));
            const QColor colour = textColour(label);
            const double hue = colour.hslHueF() * 360;
            const bool green = hue >= 90 && hue <= 150;
            const bool red = hue >= 0 && (hue <= 15 || hue >= 345);
            const QString where = QStringLiteral("%1 tab %2 \"%3\" %4").arg(look).arg(c.tab).arg(c.text, colour.name());
            if ((c.green ? !green : !red) || colour.hslSaturationF() < 0.4)
                faults << where + (c.green ? QStringLiteral(": not a green") : QStringLiteral(": not a red"));
            const Window w =
                paintedWindow(rig->window(), look == QLatin1String("dark") ? QColor(Qt::white) : QColor(Qt::black));
            const QString fault = contrastFault(w, label, colour, paintedTextRect(label), false);
            if (!fault.isEmpty())
                faults << where + QStringLiteral(": ") + fault;
        }
    }
    rig->eval(QStringLiteral("mainAppWindow.switchLook('dark')"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The program's start, with one change: every window is drawn from one
// OpenGL context on this thread, by this thread. The threaded loop the program takes gives
// each window a thread and a context of its own, and this test opens some
// sixty (each dialog in both looks, every menu and list): each new context
// compiles the scene graph's shaders again in the software rasteriser, and
// each frame is handed between threads, which on a busy machine waits for
// the scheduler every time. What the test reads (places, sizes, colours,
// pictures) is the same either way.
int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    // The software rasteriser's own threads likewise: each frame waits for
    // all of them, and on a busy machine there is no processor to spare.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestLooks tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "gui_looks.moc"
