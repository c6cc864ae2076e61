// Devices that flood the link with replies, over real loopback TCP: what the
// process may hold meanwhile, what is left to do once the device stops, and
// how much reply work all connections together may do before input is
// handled. The simulator runs on a thread of its own, as a device runs apart
// from us, and writes as fast as TCP flow control lets it.
#include "devicebase.h"
#include "mncp.h"
#include "mncpsim.h"
#include "simthread.h"
#include "sockethandlertestaccess.h"
#include "testsupport.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

using mncpsim::SimThread;
using testsupport::waitUntil;

// AddressSanitizer keeps freed blocks in quarantine: the process then grows
// by them whatever the link holds, and only the handler's own count tells.
constexpr bool kProcessGrowthTells = !testsupport::kAddressSanitizer;

namespace {

// Counts the flood's replies and checks that they come whole and in order;
// keeps none of them.
class CountingDevice : public DeviceBase
{
public:
    CountingDevice()
        : DeviceBase(nullptr, MNCP_TCP_PORT)
    {
    }
    void processData(const QByteArray& data, const transport_header& header) override
    {
        if (header.length != quint32(data.size()) || data.size() < 4
            || qFromBigEndian<quint32>(data.constData()) != quint32(replies))
            ++outOfOrder;
        if (check)
            check(data, header);
        ++replies;
        if (onReply)
            onReply();
    }
    qint64 replies = 0;
    int outOfOrder = 0;
    std::function<void()> onReply;
    std::function<void(const QByteArray&, const transport_header&)> check;
};

qint64 statusField(const char* name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The most a TCP socket buffer of the kernel may grow to, as configured
// (/proc/sys/net/ipv4/tcp_rmem or tcp_wmem: min, default, max).
qint64 kernelBufferMax(const char* which)
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(which));
    if (!f.open(QIODevice::ReadOnly))
        return 32 * 1024 * 1024;
    return f.readAll().simplified().split(' ').value(2).toLongLong();
}

// Makes VmHWM start again from the present VmRSS (Linux 4.0 and later).
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

constexpr qint64 MiB = 1024 * 1024;

} // namespace

class TestLinkFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodStaysWithinBound_data();
    void floodStaysWithinBound();
    void manyConnectionsShareOneSlice();
    void headerAcrossTheWindowsEndIsRead();
    void everyConnectionIsReadToTheEnd_data();
    void everyConnectionIsReadToTheEnd();
};

// The growth the process may show: the largest reply of the flood gathered
// whole, the socket's read window, the simulator's own write window, and
// 16 MiB for what the allocator and Qt keep around (free lists, ring buffer
// chunks). What the kernel's socket buffers hold is not in the process.
// Once the device stops, what is left to read is only what was on its way:
// both windows and the kernel's socket buffers on both sides, at most as
// large as the kernel lets them grow.
void TestLinkFlood::floodStaysWithinBound_data()
{
    QTest::addColumn<quint32>("payloadSize");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("stopAfter");
    // 400 MB of channel-count-sized replies; the device stops once 300000
    // have been handled (handling all would take minutes, and prove nothing more).
    QTest::newRow("small replies") << quint32(4) << qint64(25000000) << qint64(300000);
    // 384 MiB in replies of the largest legal size, each of which must
    // arrive whole although it never fits the socket's window.
    QTest::newRow("largest replies") << MNCP_MAX_PAYLOAD_LENGTH << qint64(6) << qint64(6);
}

void TestLinkFlood::floodStaysWithinBound()
{
    QFETCH(quint32, payloadSize);
    QFETCH(qint64, count);
    QFETCH(qint64, stopAfter);
    SimThread device([](mncpsim::Simulator& sim) { sim.setRecordCommands(false); });
    QVERIFY(device.ok());
    CountingDevice dev;
    QVERIFY(testsupport::connectDevice(dev, device.addressText()));
    QVERIFY(waitUntil([&] { return device.clientCount() == 1; }));

    const qint64 heldBound = SocketHandler::kReadWindow + MNCP_HEADER_SIZE + payloadSize;
    const qint64 growthBound = heldBound + mncpsim::Simulator::kFloodWindow + 16 * MiB;
    const qint64 backlogBound = SocketHandler::kReadWindow + mncpsim::Simulator::kFloodWindow
        + kernelBufferMax("tcp_rmem") + kernelBufferMax("tcp_wmem") + MiB;

    qint64 held = 0;
    qint64 sampledRss = 0;
    auto sample = [&] {
        held = qMax(held, SocketHandlerTestAccess::heldBytes(*dev.handler()));
        sampledRss = qMax(sampledRss, statusField("VmRSS"));
    };
    dev.onReply = [&] {
        if (dev.replies % 4096 == 0 || payloadSize > 4096)
            sample();
    };
    const qint64 before = statusField("VmRSS");
    QVERIFY(before > 0);
    const bool peakReset = resetPeak();

    auto* sim = device.sim();
    device.run([&] { sim->flood(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_CHANNELS, payloadSize, count); });
    const bool stopped = waitUntil(
        [&] {
            sample();
            // A safety valve for a link that buffers all: beyond its bound it
            // has failed, and reading on would only eat more memory.
            return dev.replies >= stopAfter || (kProcessGrowthTells && sampledRss - before > 2 * growthBound);
        },
        120000);
    qint64 written = 0;
    device.run([&] {
        sim->stopFlood();
        written = sim->floodWritten();
    });
    const qint64 unit = MNCP_HEADER_SIZE + qint64(payloadSize);
    const qint64 backlog = (written - dev.replies) * unit;
    qInfo("stopped after %lld replies, %lld written: %lld bytes left to read", dev.replies, written, backlog);
    QVERIFY(stopped);
    QVERIFY2(!kProcessGrowthTells || sampledRss - before <= 2 * growthBound, "the process grew past twice its bound");
    QVERIFY2(backlog <= backlogBound, qPrintable(QStringLiteral("%1 bytes still to read once the device stopped")
                                                      .arg(backlog)));

    QVERIFY(waitUntil([&] { return dev.replies == written; }, 60000));
    sample();
    QCOMPARE(dev.outOfOrder, 0);
    QCOMPARE(dev.getState(), QAbstractSocket::ConnectedState);
    QVERIFY2(held <= heldBound, qPrintable(QStringLiteral("the handler held %1 bytes").arg(held)));

    const qint64 peak = peakReset ? qMax(sampledRss, statusField("VmHWM")) : sampledRss;
    qInfo("VmRSS %lld MiB before, peak %lld MiB: growth %lld MiB (bound %lld MiB); handler held at most %lld KiB",
          before / MiB, peak / MiB, (peak - before) / MiB, growthBound / MiB, held / 1024);
    if (kProcessGrowthTells)
        QVERIFY2(peak - before <= growthBound,
                 qPrintable(QStringLiteral("the process grew by %1 MiB").arg((peak - before) / MiB)));
}

// Thirty tabs, each connected to a device that floods replies: together they
// do at most one slice of reply work between the moment an event is posted
// (as input is) and the moment it runs, and every connection gets its turn.
void TestLinkFlood::manyConnectionsShareOneSlice()
{
    constexpr int kTabs = 30;
    constexpr qint64 kPerTab = 4000;
    SimThread device([](mncpsim::Simulator& sim) { sim.setRecordCommands(false); });
    QVERIFY(device.ok());
    std::vector<std::unique_ptr<CountingDevice>> tabs;
    qint64 total = 0;
    QObject context;
    bool probePosted = false;
    qint64 postedAt = 0;
    qint64 mostBeforeProbe = 0;
    for (int i = 0; i < kTabs; ++i) {
        tabs.push_back(std::make_unique<CountingDevice>());
        CountingDevice& tab = *tabs.back();
        QVERIFY(testsupport::connectDevice(tab, device.addressText()));
        tab.onReply = [&] {
            ++total;
            if (probePosted)
                return;
            probePosted = true;
            postedAt = total;
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    mostBeforeProbe = qMax(mostBeforeProbe, total - postedAt);
                    probePosted = false;
                },
                Qt::QueuedConnection);
        };
    }
    QVERIFY(waitUntil([&] { return device.clientCount() == kTabs; }));

    auto* sim = device.sim();
    device.run([&] { sim->flood(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_CHANNELS, 4, kPerTab); });
    QVERIFY(waitUntil([&] { return total == kTabs * kPerTab; }, 120000));
    QVERIFY(waitUntil([&] { return !probePosted; }));
    qInfo("at most %lld replies handed on between posting an event and its delivery", mostBeforeProbe);
    QVERIFY2(mostBeforeProbe <= SocketHandler::kRepliesPerSlice,
             qPrintable(QStringLiteral("%1 replies were handed on before a posted event ran").arg(mostBeforeProbe)));
    for (const auto& tab : tabs) {
        QCOMPARE(tab->replies, kPerTab);
        QCOMPARE(tab->outOfOrder, 0);
    }
}

// The socket's window fills up while the reader is held, and its end falls
// inside a header. A socket whose window was full reads on only once a read
// empties it: if the reader left the header's first bytes in it to wait for
// the rest, the connection would never be read again.
void TestLinkFlood::headerAcrossTheWindowsEndIsRead()
{
    // Replies of 23 bytes: after the first one, the window's 1 MiB ends
    // 6 bytes into a header.
    constexpr quint32 kPayload = 11;
    constexpr qint64 kUnit = MNCP_HEADER_SIZE + kPayload;
    static_assert((kUnit + SocketHandler::kReadWindow) % kUnit > 0
                      && (kUnit + SocketHandler::kReadWindow) % kUnit < MNCP_HEADER_SIZE,
                  "the window must end inside a header");
    const qint64 count = (SocketHandler::kReadWindow + 512 * 1024) / kUnit;
    SimThread device([](mncpsim::Simulator& sim) { sim.setRecordCommands(false); });
    QVERIFY(device.ok());
    CountingDevice dev;
    QVERIFY(testsupport::connectDevice(dev, device.addressText()));
    QVERIFY(waitUntil([&] { return device.clientCount() == 1; }));
    // The model is busy with the first reply until the socket's window is
    // full and the socket has found it so.
    bool filled = false;
    dev.onReply = [&] {
        if (dev.replies != 1)
            return;
        filled = waitUntil([&] { return SocketHandlerTestAccess::heldBytes(*dev.handler()) == SocketHandler::kReadWindow; });
        testsupport::settle(50);
    };
    auto* sim = device.sim();
    device.run([&] { sim->flood(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, kPayload, count); });
    QVERIFY2(testsupport::waitWhileProgressing(
                 [&] { return dev.replies == count && SocketHandlerTestAccess::heldBytes(*dev.handler()) == 0; },
                 [&] { return dev.replies; }),
             qPrintable(QStringLiteral("%1 of %2 replies handed on; %3 bytes held")
                            .arg(dev.replies)
                            .arg(count)
                            .arg(SocketHandlerTestAccess::heldBytes(*dev.handler()))));
    QVERIFY(filled);
    QCOMPARE(dev.outOfOrder, 0);
}

// Several connections flood at once, faster than their replies are handed on:
// each spends slices and waits for turns while its socket's window is full.
// Once the devices stop, every connection must be read to its last byte, all
// its replies handed on whole and in order, and it must still answer: a
// connection that is never read again leaves its tab silent for good.
// The replies mix sizes so that the window's end falls inside headers and
// payloads alike, and one reply is larger than the window.
void TestLinkFlood::everyConnectionIsReadToTheEnd_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<QList<quint32>>("sizes");
    QTest::addColumn<qint64>("count");
    QList<quint32> mixed;
    for (int i = 0; i < 200; ++i)
        mixed << 0 << 12;
    mixed << 100 * 1024;
    for (int i = 0; i < 200; ++i)
        mixed << 12 << 0 << 5;
    mixed << quint32(SocketHandler::kReadWindow + 4093);
    const qint64 cycles = 4; // about 4.6 MiB per connection
    for (int n : {2, 3, 4})
        QTest::addRow("%d connections, mixed", n) << n << mixed << cycles * mixed.size();
    QTest::newRow("2 connections, 12-byte") << 2 << QList<quint32>{12} << qint64(300000);
    QTest::newRow("3 connections, 100 kB") << 3 << QList<quint32>{100000} << qint64(60);
    QTest::newRow("4 connections, header only") << 4 << QList<quint32>{0} << qint64(400000);
}

void TestLinkFlood::everyConnectionIsReadToTheEnd()
{
    QFETCH(int, connections);
    QFETCH(QList<quint32>, sizes);
    QFETCH(qint64, count);
    SimThread device([](mncpsim::Simulator& sim) { sim.setRecordCommands(false); });
    QVERIFY(device.ok());

    // The replies with a number (4 bytes of payload or more) each tab must
    // see, in order.
    QList<qint64> numbered;
    for (qint64 n = 0; n < count; ++n) {
        if (sizes.at(int(n % sizes.size())) >= 4)
            numbered << n;
    }
    struct Tab
    {
        CountingDevice dev;
        qint64 next = 0; // index in `numbered` of the reply expected next
        int wrong = 0;
    };
    std::vector<std::unique_ptr<Tab>> tabs;
    for (int i = 0; i < connections; ++i) {
        tabs.push_back(std::make_unique<Tab>());
        Tab* tab = tabs.back().get();
        QVERIFY(testsupport::connectDevice(tab->dev, device.addressText()));
        tab->dev.check = [tab, &numbered, &sizes](const QByteArray& data, const transport_header&) {
            const qint64 expected = tab->next < numbered.size() ? numbered.at(int(tab->next)) : -1;
            if (expected < 0 || data.size() < 4 || qFromBigEndian<quint32>(data.constData()) != quint32(expected)
                || quint32(data.size()) != sizes.at(int(expected % sizes.size())))
                ++tab->wrong;
            ++tab->next;
        };
    }
    QVERIFY(waitUntil([&] { return device.clientCount() == connections; }));

    auto* sim = device.sim();
    device.run([&] { sim->flood(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, sizes, count); });
    // Every reply the devices write counts, those without a number too (the
    // link hands those on to no one): the flood has been read to its end
    // once all of it has been written, none of it is on its way, and no
    // connection holds any of it.
    const qint64 total = count * connections;
    struct Left
    {
        qint64 written = 0;
        qint64 undelivered = 0; // written, not yet at the connection's end
        qint64 unread = 0; // at the connection's end, not yet read by the socket
        qint64 held = 0;
        qint64 handedOn = 0;
        int behind = 0; // connections that have not handed on every numbered reply
    };
    const auto left = [&] {
        Left l;
        device.run([&] {
            l.written = sim->floodWritten();
            l.undelivered = sim->undeliveredToClients();
        });
        for (const auto& tab : tabs) {
            l.unread += SocketHandlerTestAccess::unreadInKernel(*tab->dev.handler());
            l.held += SocketHandlerTestAccess::heldBytes(*tab->dev.handler());
            l.handedOn += tab->dev.replies;
            if (tab->dev.replies < numbered.size())
                ++l.behind;
        }
        return l;
    };
    const auto drained = [&] {
        const Left l = left();
        return l.written == total && l.undelivered == 0 && l.unread == 0 && l.held == 0 && l.behind == 0;
    };
    // Each reply written, and each byte read on this end, is progress.
    const auto progress = [&] {
        const Left l = left();
        return l.written + l.handedOn - l.undelivered - l.unread - l.held;
    };
    const auto report = [&] {
        const Left l = left();
        QStringList lines;
        lines << QStringLiteral("%1 of %2 flood replies written; %3 bytes on their way, %4 unread in the kernel")
                     .arg(l.written)
                     .arg(total)
                     .arg(l.undelivered)
                     .arg(l.unread);
        for (size_t i = 0; i < tabs.size(); ++i)
            lines << QStringLiteral("connection %1: %2 of %3 replies handed on, %4 bytes held")
                         .arg(i)
                         .arg(tabs[i]->dev.replies)
                         .arg(numbered.size())
                         .arg(SocketHandlerTestAccess::heldBytes(*tabs[i]->dev.handler()));
        return lines.join(QLatin1Char('\n'));
    };
    QVERIFY2(testsupport::waitWhileProgressing(drained, progress),
             qPrintable(QStringLiteral("the link stopped reading:\n") + report()));
    for (const auto& tab : tabs) {
        QCOMPARE(tab->wrong, 0);
        QCOMPARE(tab->dev.getState(), QAbstractSocket::ConnectedState);
    }

    // Each connection still answers: a command queued now is written and
    // its reply (the echo of it) releases it.
    device.run([&] { sim->setRecordCommands(true); });
    for (const auto& tab : tabs)
        tab->dev.handler()->appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY2(waitUntil([&] {
                 return std::none_of(tabs.cbegin(), tabs.cend(),
                                     [](const auto& tab) { return tab->dev.handler()->commandInFlight(); });
             }),
             qPrintable(report()));
    int answered = 0;
    device.run([&] { answered = sim->commandCount(); });
    QCOMPARE(answered, connections);
}

QTEST_GUILESS_MAIN(TestLinkFlood)
#include "tst_link_flood.moc"
