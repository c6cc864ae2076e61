// The tab list's troubles as the window shows them: a list that cannot be
// read whole is kept aside and the window says where, the tabs it could read
// come back, and a write that fails is said whoever asked for it.
#include "mainwindowrig.h"
#include "sessionfiles.h"
#include "sessiontab.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestTabList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unreadableListIsKeptAsideAndSaid_data();
    void unreadableListIsKeptAsideAndSaid();
    void readableTabsComeBackTheRestIsKeptAside();
    void failedWritesAreSaid_data();
    void failedWritesAreSaid();

private:
    static QString asidePath() { return MainWindowRig::tabListPath() + ".unreadable"; }
    QString message() const { return rig->eval("profileDialogs.tabListMessage.dialog.text").toString(); }
    bool messageShown() const
    {
        return waitUntil([this] { return rig->eval("profileDialogs.tabListMessage.visible").toBool(); });
    }
    void closeMessage() const
    {
        rig->eval("profileDialogs.tabListMessage.close()");
        QVERIFY(waitUntil([this] { return !rig->eval("profileDialogs.tabListMessage.visible").toBool(); }));
    }
    MainWindowRig* rig = nullptr;
};

void TestTabList::init()
{
    MainWindowRig::resetStores();
    const QFileInfo list(MainWindowRig::tabListPath());
    QDir().mkpath(list.absolutePath());
    const QStringList aside = list.dir().entryList(QStringList{list.fileName() + ".unreadable*"},
                                                   QDir::Files | QDir::System);
    for (const QString& name : aside)
        QFile::remove(list.dir().filePath(name));
    rig = new MainWindowRig;
}

void TestTabList::cleanup()
{
    delete rig;
    rig = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

void TestTabList::unreadableListIsKeptAsideAndSaid_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("larger than any tab list") << false;
    QTest::newRow("a FIFO") << true;
}

void TestTabList::unreadableListIsKeptAsideAndSaid()
{
    QFETCH(bool, fifo);
    const QString path = MainWindowRig::tabListPath();
    QByteArray large;
    for (int i = 0; large.size() <= SessionTab::MaxTabListBytes; ++i)
        large += QStringLiteral("%1,MONITOR,127.0.0.5,Tab %1,dark\n").arg(i).toUtf8();
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(writeFile(path, large));

    FifoProbe probe(path);
    rig->start(); // the message may take the focus from the window
    QVERIFY(rig->currentWindow());
    QVERIFY(messageShown());
    QVERIFY2(message().contains(asidePath()), qPrintable(message()));
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 2); // the first start's tabs
    if (fifo) {
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(asidePath()).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    } else {
        QCOMPARE(readFile(asidePath()), large);
    }
    QVERIFY(!probe.opened());
    closeMessage();

    // The first tab added starts a new list; the old one stays where it was
    // put, and nothing more is said.
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,MONITOR,192.168.1.28,New Monitor,dark\n"));
    if (!fifo)
        QCOMPARE(readFile(asidePath()), large);
    testsupport::settle(200);
    QVERIFY(!rig->eval("profileDialogs.tabListMessage.visible").toBool());
}

void TestTabList::readableTabsComeBackTheRestIsKeptAside()
{
    // A NUL, a Latin-1 name and a hand-edited type that reads like a
    // placeholder of the message itself.
    const QByteArray list = QByteArray("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n2,MONITOR,127.0.0.7,C")
        + '\0'
        + QByteArray("\n3,QUORBEL,127.0.0.8,D,dark\n4,monitor,127.0.0.9,Studio, E,light\n"
                     "5,MONITOR,127.0.0.10,Caf\xe9 Br\xfcssel,dark\n6,%2,127.0.0.11,F,dark\n");
    QVERIFY(writeFile(MainWindowRig::tabListPath(), list));
    rig->start();
    QVERIFY(messageShown());
    QCOMPARE(message(), QStringLiteral("The saved tab list could not be read whole (line 3 holds a NUL byte; line 6 is "
                                       "not UTF-8 text, read with \"\uFFFD\" in place of what is not; line 7 has the "
                                       "unknown device type \"%2\"). It has been kept, as it was, in %1.")
                            .arg(asidePath()));
    QCOMPARE(readFile(asidePath()), list);

    // Every line after the one that could not be read is a tab again.
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 5);
    QCOMPARE(rig->eval("mainTabs.getTab(3).title").toString(), QStringLiteral("Studio, E"));
    QCOMPARE(rig->eval("mainTabs.getTab(4).title").toString(), QStringLiteral("Caf\uFFFD Br\uFFFDssel"));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(2).ipAddress").toString(), QStringLiteral("127.0.0.8"));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n"
                                                          "2,QUORBEL,127.0.0.8,D,dark\n"
                                                          "3,MONITOR,127.0.0.9,Studio\\, E,light\n"
                                                          "4,MONITOR,127.0.0.10,Caf\uFFFD Br\uFFFDssel,dark\n"));
}

void TestTabList::failedWritesAreSaid_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("expression"); // instead of a key
    QTest::newRow("a tab added with the keys") << int(Qt::Key_X) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                               << QString();
    QTest::newRow("the look switched with the keys") << int(Qt::Key_L) << int(Qt::ShiftModifier) << QString();
    QTest::newRow("a tab closed from the side bar") << 0 << 0 << "leftSidebar.sidebarCloseTab(1)";
}

void TestTabList::failedWritesAreSaid()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expression);
    const QString old = QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n");
    QVERIFY(MainWindowRig::writeTabList(old));
    QVERIFY(rig->start());
    QVERIFY(rig->activate());

    // No file may grow past one byte: a full disk, as far as this process
    // goes (root ignores permissions). The old list is left as it was.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool sent = true;
    if (expression.isEmpty())
        sent = rig->keyClick(key, Qt::KeyboardModifiers(modifiers));
    else
        rig->eval(expression);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    QVERIFY(sent);

    QVERIFY(messageShown());
    QVERIFY2(message().startsWith("The tab list could not be saved: ") && message().contains(MainWindowRig::tabListPath()),
             qPrintable(message()));
    QCOMPARE(MainWindowRig::readTabList(), old);
}

TESSALINE_GUI_TEST_MAIN(TestTabList)
#include "gui_tablist.moc"
