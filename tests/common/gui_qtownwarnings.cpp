// Warnings of Qt's own documents that the QML warning filter lets pass
// (tests/support/qmlwarnings.cpp): each passes only from its own document,
// line and text, and each comes as its entry says it does.
//
// Qt's plain file dialog (the one shown where a desktop offers none of its
// own) makes the rows of its listing asynchronously, and a row let go while
// it is half made, as the listing changes under it, makes Qt print the row's
// first binding's error. The listing changes as the dialog opens (it reads
// the folder, then again with the dialog's name filters) and whenever its
// folder changes, by the user's hand or on disk. The engine makes a row in
// the slices of time a window gives it, so the row is half made when a
// slice runs out inside it: on a busy machine, now and then. Here the engine
// makes objects only when told, one step at a time, and the folder changes
// after each number of steps in turn, so that the warning comes on any
// machine.
#include "mncptypes.h"
#include "drawn.h"
#include "qmlwarnings.h"
#include "waits.h"

#include <QFile>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQmlIncubationController>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using testsupport::waitUntil;

namespace {

// Makes QML objects only when told, one step at a time.
class OneStepAtATime : public QQmlIncubationController
{
public:
    void step()
    {
        std::atomic<bool> more{false};
        incubateWhile(&more);
    }
};

QQmlError warning(const QUrl& url, int line, const QString& text)
{
    QQmlError e;
    e.setUrl(url);
    e.setLine(line);
    e.setDescription(text);
    e.setMessageType(QtWarningMsg);
    return e;
}

// The table of a file dialog's listing.
QObject* tableOf(QObject* dialog)
{
    auto* content = dialog->property("contentItem").value<QObject*>();
    const QList<QObject*> all = content ? content->findChildren<QObject*>() : QList<QObject*>();
    for (QObject* o : all) {
        if (QByteArray(o->metaObject()->className()).startsWith("TableView_QMLTYPE"))
            return o;
    }
    return nullptr;
}

const char kActiveFocus[] = "TypeError: Cannot read property 'activeFocus' of null";

} // namespace

class TestQtOwnWarnings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passOnlyFromTheirOwnPlace_data();
    void passOnlyFromTheirOwnPlace();
    void fileDialogRowLetGoHalfMade();
};

void TestQtOwnWarnings::initTestCase()
{
    // The file dialog keeps its size and places in the settings store.
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    registerMncpTypes();
}

void TestQtOwnWarnings::passOnlyFromTheirOwnPlace_data()
{
    const QString qtQml = QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath);
    const QUrl table = QUrl::fromLocalFile(qtQml + QStringLiteral("/QtQuick/Controls/Private/BasicTableView.qml"));
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("Qt's table, its line and text") << table << 524 << QString::fromLatin1(kActiveFocus) << true;
    QTest::newRow("another line") << table << 525 << QString::fromLatin1(kActiveFocus) << false;
    QTest::newRow("another text") << table << 524 << QStringLiteral("TypeError: Cannot read property 'width' of null")
                                  << false;
    QTest::newRow("a document of ours") << QUrl(QStringLiteral("qrc:/common/OnDemandDialog.qml")) << 524
                                        << QString::fromLatin1(kActiveFocus) << false;
    QTest::newRow("the same name outside Qt's folder")
        << QUrl::fromLocalFile(QStringLiteral("/tmp/QtQuick/Controls/Private/BasicTableView.qml")) << 524
        << QString::fromLatin1(kActiveFocus) << false;
    QTest::newRow("a name that only ends like it")
        << QUrl::fromLocalFile(qtQml + QStringLiteral("/QtQuick/Controls/Private/MyBasicTableView.qml")) << 524
        << QString::fromLatin1(kActiveFocus) << false;
}

void TestQtOwnWarnings::passOnlyFromTheirOwnPlace()
{
    QFETCH(QUrl, url);
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QCOMPARE(testsupport::isQtOwnWarning(warning(url, line, text)), passes);
}

void TestQtOwnWarnings::fileDialogRowLetGoHalfMade()
{
    // Two folders of more files than the dialog shows at once, one of them
    // so many that its listing is still being read as rows are made.
    const int files[2] = {150, 3000};
    QTemporaryDir folders[2];
    for (int f = 0; f < 2; ++f) {
        QVERIFY(folders[f].isValid());
        for (int i = 0; i < files[f]; ++i) {
            QFile file(folders[f].filePath(QStringLiteral("scene-%1.cube").arg(i, 4, 10, QLatin1Char('0'))));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    QQmlEngine engine;
    testsupport::failOnQmlWarnings(&engine);
    OneStepAtATime slow;
    engine.setIncubationController(&slow);
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.15\n"
                      "import QtQuick.Dialogs 1.3\n"
                      "import \"qrc:/common\"\n"
                      "OnDemandDialog { FileDialog { nameFilters: [\"3D LUT files (*.cube)\"] } }\n",
                      QUrl(QStringLiteral("qrc:/tests/filedialog.qml")));
    std::unique_ptr<QObject> holder(component.create());
    QVERIFY2(holder, qPrintable(component.errorString()));

    const int passedBefore = testsupport::qtOwnWarningsPassed();
    const QVariant properties = QVariantMap{{QStringLiteral("folder"), QUrl::fromLocalFile(folders[0].path())}};
    QVariant made;
    QMetaObject::invokeMethod(holder.get(), "open", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, properties));
    QObject* dialog = made.value<QObject*>();
    QVERIFY(dialog);
    QObject* listing = tableOf(dialog);
    QVERIFY(listing);
    // A row takes some tens of steps; its warning comes only where it is
    // let go between two particular ones. Twice over, as the listing is read
    // in its own time.
    for (int turn = 0; turn < 160; ++turn) {
        const int steps = turn % 80;
        // A row being made, or else the whole folder listed with every row
        // it shows made already.
        QVERIFY(waitUntil([&] {
            slow.step();
            return slow.incubatingObjectCount() > 0 || listing->property("rowCount").toInt() == files[turn % 2];
        }));
        for (int i = 0; i < steps; ++i)
            slow.step();
        dialog->setProperty("folder", QUrl::fromLocalFile(folders[(turn + 1) % 2].path()));
        // The listing is read again in a thread of its own; the row is let
        // go once it is, with no step taken meanwhile.
        testsupport::settle(50);
    }
    QMetaObject::invokeMethod(holder.get(), "close");
    // What is still being made is let go with the dialog.
    holder.reset();
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY2(testsupport::qtOwnWarningsPassed() > passedBefore,
             "no half-made row was let go: the test no longer shows what it is for");
}

QTEST_MAIN(TestQtOwnWarnings)
#include "gui_qtownwarnings.moc"
