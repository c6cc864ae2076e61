// The link against a plain blocking client, both talking to the same
// simulated device in the same run: many small answered commands, a large
// upload, a large download, and the reader's cost against the reply size.
// Each runs five times, the repetitions of all of them interleaved, and its
// fastest repetition counts; --benchmark_repetitions and
// --benchmark_enable_random_interleaving override these defaults.
#include "devicebase.h"
#include "mncp.h"
#include "mncpsim.h"
#include "simthread.h"

#include "benchratio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using mncpsim::SimThread;

namespace {

// Each small-command iteration sends this many commands, and items processed is iterations times
// this count, so the per-item time is the cost of one answered command.
constexpr int kSmallCommands = 10000;
constexpr int kUploadBytes = 8 * 1024 * 1024;
// Must equal the reply length set for kDownloadRequest in main, because downloadPlain treats any
// other length as a short reply: 12 * 1024 * 1024 = 12582912 bytes.
constexpr int kDownloadBytes = 12 * 1024 * 1024;
constexpr quint16 kDownloadRequest = 0x0001; // frame capture, after LUTs

// Set in main only after the simulator has started, before any benchmark runs; the devices and the
// plain client both take its address from here.
SimThread* g_sim = nullptr;

// ---- the application's path ----------------------------------------------

class BenchDevice : public DeviceBase
{
public:
    BenchDevice()
        : DeviceBase(nullptr, MNCP_TCP_PORT)
    {
    }
    // Counts each reply handed to the model along with its bytes; once the count reaches target
    // while waitReplies is running, it ends that wait's loop.
    void processData(const QByteArray& data, const transport_header&) override
    {
        ++replies;
        bytes += data.size();
        if (loop && replies >= target)
            loop->quit();
    }
    // The base class handles the state first, so its own bookkeeping stays intact; only then does
    // a connection end the loop in waitConnected.
    void socketStateChanged(QAbstractSocket::SocketState state) override
    {
        DeviceBase::socketStateChanged(state);
        if (loop && state == QAbstractSocket::ConnectedState)
            loop->quit();
    }
    // Runs a local event loop until replies reaches n. The check before exec covers replies that
    // have already arrived; without it, the loop would wait for a quit that never comes. Callers
    // reset replies before each batch.
    void waitReplies(int n)
    {
        target = n;
        QEventLoop l;
        loop = &l;
        if (replies < target)
            l.exec();
        loop = nullptr;
    }
    // Waits with no time limit: if the connection never comes up, exec does not return.
    void waitConnected()
    {
        QEventLoop l;
        loop = &l;
        if (getState() != QAbstractSocket::ConnectedState)
            l.exec();
        loop = nullptr;
    }

    int replies = 0;
    qint64 bytes = 0;
    int target = 0;
    // Non-null only while a wait is running, so callbacks outside a wait quit nothing.
    QEventLoop* loop = nullptr;
};

// Uploads are answered with no payload, which reaches no model; watch the
// queue instead.
void waitIdle(BenchDevice& dev)
{
    // WaitForMoreEvents blocks until something arrives, so the loop does not spin. It returns once
    // nothing is in flight and nothing is queued.
    while (dev.handler()->commandInFlight() || dev.handler()->queuedCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Each benchmark builds and connects its own device before its timed loop, so connection time is
// never measured.
std::unique_ptr<BenchDevice> connectedDevice()
{
    auto dev = std::make_unique<BenchDevice>();
    dev->setAddress(g_sim->addressText());
    dev->deviceConnect();
    dev->waitConnected();
    return dev;
}

// ---- the plain client: blocking POSIX sockets ----------------------------

class PlainClient
{
public:
    // A blocking socket with Nagle's algorithm off, so each small command leaves at once instead
    // of being held back to merge with the next. A failed connect is only printed.
    PlainClient()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(MNCP_TCP_PORT);
        a.sin_addr.s_addr = htonl(g_sim->address().toIPv4Address());
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            std::perror("connect");
    }
    ~PlainClient() { ::close(m_fd); }

    // Writes the header and the payload as two separate writes; an empty payload sends the header
    // alone.
    void send(quint16 protocol, quint16 request, const QByteArray& payload)
    {
        // The same framed bytes the link writes.
        transport_header h;
        h.version = MNCP_PROTOCOL_VERSION;
        h.protocol = protocol;
        h.request = request;
        h.length = quint32(payload.size());
        h.crc = 0;
        const QByteArray bytes = framed(h);
        writeAll(bytes.constData(), bytes.size());
        if (!payload.isEmpty())
            writeAll(payload.constData(), payload.size());
    }

    // Reads one reply; returns its payload size.
    qint64 receive()
    {
        uchar header[MNCP_HEADER_SIZE];
        readAll(header, MNCP_HEADER_SIZE);
        // The length field is the big-endian word at byte offset 8 of the header.
        const quint32 length = qFromBigEndian<quint32>(header + 8);
        // A zero length, or one at or above MNCP_ERROR_STATUS_MARK, is taken to carry no payload:
        // only the header is consumed, and the result is 0.
        if (length == 0 || length >= MNCP_ERROR_STATUS_MARK)
            return 0;
        m_buffer.resize(int(length));
        readAll(reinterpret_cast<uchar*>(m_buffer.data()), int(length));
        return length;
    }

private:
    // Works on a copy taken by value. The CRC is computed after the other fields are already in
    // network order, so it sees them as they go on the wire.
    static QByteArray framed(transport_header h)
    {
        // Built by hand so the baseline does not print the header.
        h.version = qToBigEndian(h.version);
        h.protocol = qToBigEndian(h.protocol);
        h.request = qToBigEndian(h.request);
        h.length = qToBigEndian(h.length);
        h.crc = qToBigEndian(h.get_crc());
        return QByteArray(h.bytes(), MNCP_HEADER_SIZE);
    }
    // Loops because send may write fewer bytes than asked. On an error or a closed peer it stops
    // silently and leaves the rest unsent; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    void writeAll(const char* p, int n)
    {
        while (n > 0) {
            const ssize_t w = ::send(m_fd, p, size_t(n), MSG_NOSIGNAL);
            if (w <= 0)
                return;
            p += w;
            n -= int(w);
        }
    }
    // Loops over partial reads; an error or a closed peer stops it and leaves the buffer partly
    // filled.
    void readAll(uchar* p, int n)
    {
        while (n > 0) {
            const ssize_t r = ::recv(m_fd, p, size_t(n), 0);
            if (r <= 0)
                return;
            p += r;
            n -= int(r);
        }
    }

    int m_fd = -1;
    QByteArray m_buffer;
};

// ---- benchmarks ------------------------------------------------------------

void BM_SmallCommands_Link(benchmark::State& state)
{
    auto dev = connectedDevice();
    for (auto _ : state) {
        // Reset each iteration so waitReplies counts only this iteration's answers.
        dev->replies = 0;
        // All 10000 commands are queued before any wait, so the time covers the link's queue as
        // well as the round trips. The plain client, by contrast, waits for each answer before
        // sending the next.
        for (int i = 0; i < kSmallCommands; ++i)
            dev->appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS);
        dev->waitReplies(kSmallCommands);
    }
    state.SetItemsProcessed(state.iterations() * kSmallCommands);
}

void BM_SmallCommands_Plain(benchmark::State& state)
{
    PlainClient client;
    for (auto _ : state) {
        for (int i = 0; i < kSmallCommands; ++i) {
            client.send(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS, QByteArray());
            benchmark::DoNotOptimize(client.receive());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallCommands);
}

void BM_Upload8MiB_Link(benchmark::State& state)
{
    auto dev = connectedDevice();
    const QByteArray lut(kUploadBytes, 'L');
    for (auto _ : state) {
        // The LUT send is answered with no payload, so completion is judged by the handler's queue
        // going idle rather than by counting replies.
        dev->appendCmd(MNCP_PROTOCOL_DIT_3DLUT, MNCP_LUT_OP_SEND, lut);
        waitIdle(*dev);
    }
    state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

void BM_Upload8MiB_Plain(benchmark::State& state)
{
    PlainClient client;
    const QByteArray lut(kUploadBytes, 'L');
    for (auto _ : state) {
        client.send(MNCP_PROTOCOL_DIT_3DLUT, MNCP_LUT_OP_SEND, lut);
        // Reading the empty answer makes the next upload start only after the device has
        // acknowledged this one.
        client.receive();
    }
    state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

void downloadLink(benchmark::State& state, quint16 request, qint64 size)
{
    auto dev = connectedDevice();
    for (auto _ : state) {
        dev->replies = 0;
        dev->appendCmd(MNCP_PROTOCOL_FRAME_CAPTURE, request);
        dev->waitReplies(1);
        // Checks only that some payload arrived, not its length; size only scales the bytes
        // processed.
        if (dev->bytes <= 0)
            state.SkipWithError("no payload");
        dev->bytes = 0;
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void downloadPlain(benchmark::State& state, quint16 request, qint64 size)
{
    PlainClient client;
    for (auto _ : state) {
        client.send(MNCP_PROTOCOL_FRAME_CAPTURE, request, QByteArray());
        // Requires an exact length match with the reply the simulator was given in main.
        if (client.receive() != size)
            state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Download12MiB_Link(benchmark::State& s) { downloadLink(s, kDownloadRequest, kDownloadBytes); }
void BM_Download12MiB_Plain(benchmark::State& s) { downloadPlain(s, kDownloadRequest, kDownloadBytes); }
// Requests 2 and 3 are answered with 1 MiB and 16 MiB by the simulator set up in main; comparing
// the two shows whether the reader's time per byte grows with reply size.
void BM_Download1MiB_Link(benchmark::State& s) { downloadLink(s, 2, 1024 * 1024); }
void BM_Download16MiB_Link(benchmark::State& s) { downloadLink(s, 3, 16 * 1024 * 1024); }
void BM_Download1MiB_Plain(benchmark::State& s) { downloadPlain(s, 2, 1024 * 1024); }
void BM_Download16MiB_Plain(benchmark::State& s) { downloadPlain(s, 3, 16 * 1024 * 1024); }

// Wall time in milliseconds, because much of each iteration is spent waiting on the socket and the
// simulator thread rather than using this thread's CPU.
BENCHMARK(BM_SmallCommands_Link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallCommands_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload8MiB_Link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload8MiB_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download12MiB_Link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download12MiB_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download1MiB_Link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download1MiB_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download16MiB_Link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download16MiB_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The application object provides the event dispatching that the link devices' local loops and
    // processEvents rely on.
    QCoreApplication app(argc, argv);
    // No logging rules of our own: the link is measured with the logging the
    // program ships with (and with whatever QT_LOGGING_RULES the caller sets).
    // The simulator lives on its own thread so that the blocking client can use it.
    SimThread sim([](mncpsim::Simulator& s) {
        // Commands are not recorded, since no benchmark reads them back.
        s.setRecordCommands(false);
        // Small commands get a 4-byte answer so the model sees each one.
        s.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS, mncpsim::be32(4));
        s.setReply(MNCP_PROTOCOL_FRAME_CAPTURE, kDownloadRequest, QByteArray(kDownloadBytes, 'f'));
        s.setReply(MNCP_PROTOCOL_FRAME_CAPTURE, 2, QByteArray(1024 * 1024, 'g'));
        s.setReply(MNCP_PROTOCOL_FRAME_CAPTURE, 3, QByteArray(16 * 1024 * 1024, 'h'));
    });
    // Without a running simulator no benchmark can connect, so the run ends here.
    if (!sim.ok()) {
        std::fprintf(stderr, "cannot start the simulator on loopback\n");
        return 1;
    }
    // Published only after the check, so every benchmark sees a running simulator.
    g_sim = &sim;

    // Repetitions of the link and of the plain client take turns, in a
    // random order, so that a burst of load lands on both sides alike.
    std::vector<char*> args = withDefaults(argc, argv,
                                           {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // As in the capture benchmarks, a ratio is 0 when either benchmark did not run, for instance
    // when excluded by --benchmark_filter.
    auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
    std::printf("\n");
    std::printf("ratio small commands link/plain: %.2f (goal <= 1.5)\n",
                ratio("BM_SmallCommands_Link", "BM_SmallCommands_Plain"));
    std::printf("ratio 8 MiB upload link/plain: %.2f (goal <= 1.2)\n",
                ratio("BM_Upload8MiB_Link", "BM_Upload8MiB_Plain"));
    std::printf("ratio 12 MiB download link/plain: %.2f (goal <= 1.2)\n",
                ratio("BM_Download12MiB_Link", "BM_Download12MiB_Plain"));
    std::printf("ratio 1 MiB download link/plain: %.2f\n", ratio("BM_Download1MiB_Link", "BM_Download1MiB_Plain"));
    std::printf("ratio 16 MiB download link/plain: %.2f (about the 1 MiB ratio = the reader stays linear)\n",
                ratio("BM_Download16MiB_Link", "BM_Download16MiB_Plain"));
    // Dividing by 16, the size ratio, compares time per byte at 16 MiB with time per byte at 1
    // MiB. For example, 32 ms against 2 ms gives 16 / 16 = 1.00, meaning cost grows linearly with
    // size.
    std::printf("ratio link time per byte, 16 MiB / 1 MiB: %.2f\n",
                ratio("BM_Download16MiB_Link", "BM_Download1MiB_Link") / 16.0);
    // The same figure for the plain client shows how much of any growth comes from the machine
    // itself rather than from the link.
    std::printf("ratio plain client time per byte, 16 MiB / 1 MiB: %.2f (the machine's own growth)\n",
                ratio("BM_Download16MiB_Plain", "BM_Download1MiB_Plain") / 16.0);
    return 0;
}
