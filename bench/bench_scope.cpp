// Scope frames into the surface arrays, against a plain copy of as many
// surface items, in the same run; and the heap allocations each frame costs
// once a scope plays (counted by the replaced global operator new).
#include "scopestream.h"
#include "simscope.h"

#include "benchratio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMap>

#include <cstdio>
#include <cstdlib>
#include <new>

using QtDataVisualization::QSurface3DSeries;
using QtDataVisualization::QSurfaceDataArray;
using QtDataVisualization::QSurfaceDataItem;
using QtDataVisualization::QSurfaceDataRow;

namespace {
// Counts every scalar and array allocation made through the replaced operators below, from any
// code in the process; the frame benchmarks read only its growth across their timed loop.
unsigned long long g_allocations = 0;
}

// Zero-byte requests are raised to one byte so that each call still returns a distinct non-null
// block; a failed malloc throws as the standard operator new does.
void* operator new(std::size_t size)
{
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Blocks come from malloc, so every delete form, the sized ones included, must hand them to free.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Two different frames, alternated so that every frame really changes data.
struct Frames
{
    QByteArray waveform[2] = {mncpsim::makeScopeFrame(1, 3, 0), mncpsim::makeScopeFrame(1, 3, 1)};
    QByteArray vector[2] = {mncpsim::makeScopeFrame(2, 3, 0), mncpsim::makeScopeFrame(2, 3, 1)};
};

// The frames are built once, on first call; main calls this before any benchmark so that building
// them is neither timed nor counted.
const Frames& frames()
{
    static const Frames f;
    return f;
}

// Fills x with the column, z with the row and y with seed plus ((r*31+j) & 0xFF), so y stays
// within seed..seed+255; for example r=1, j=2 gives seed+33. The caller owns the returned array.
QSurfaceDataArray* makeArray(int rows, int columns, float seed)
{
    auto* a = new QSurfaceDataArray;
    for (int r = 0; r < rows; ++r) {
        auto* row = new QSurfaceDataRow(columns);
        for (int j = 0; j < columns; ++j)
            (*row)[j].setPosition(QVector3D(float(j), seed + float((r * 31 + j) & 0xFF), float(r)));
        a->append(row);
    }
    return a;
}

// The baseline: copy the positions of as many surface items as a frame
// produces from one grid into another of the same shape.
void copyItems(benchmark::State& state, int columns)
{
    // Two sources with different seeds are alternated, so every pass writes values that differ
    // from what dst already holds.
    std::unique_ptr<QSurfaceDataArray> src[2] = {std::unique_ptr<QSurfaceDataArray>(makeArray(128, columns, 0)),
                                                  std::unique_ptr<QSurfaceDataArray>(makeArray(128, columns, 1))};
    std::unique_ptr<QSurfaceDataArray> dst(makeArray(128, columns, 2));
    int k = 0;
    for (auto _ : state) {
        // k toggles between 1 and 0, so the first pass reads src[1].
        const QSurfaceDataArray& from = *src[k ^= 1];
        for (int r = 0; r < 128; ++r) {
            const QSurfaceDataItem* in = from.at(r)->constData();
            QSurfaceDataItem* out = (*dst)[r]->data();
            for (int j = 0; j < columns; ++j)
                out[j].setPosition(in[j].position());
        }
        // Keeps the compiler from dropping the copies, since nothing else reads dst.
        benchmark::DoNotOptimize(dst->at(0)->constData());
        benchmark::ClobberMemory();
    }
    // Each pass touches 128 rows of `columns` items; 240 and 128 match the item counts the
    // waveform and vector benchmarks report.
    state.SetItemsProcessed(state.iterations() * 128 * columns);
}

void BM_WaveformCopyBaseline(benchmark::State& state)
{
    copyItems(state, 240);
}

void BM_VectorCopyBaseline(benchmark::State& state)
{
    copyItems(state, 128);
}

void BM_WaveformFrame(benchmark::State& state)
{
    ScopeStream stream(nullptr);
    QSurface3DSeries series;
    stream.setDataSeries_Wave(&series);
    // One untimed frame first, so one-off allocations from the first frame fall outside the count;
    // the loop then starts with waveform[0], which differs from the frame just composed.
    stream.composeWaveform(frames().waveform[1]); // the first frame of a playing scope
    int k = 0;
    const unsigned long long before = g_allocations;
    for (auto _ : state) {
        stream.composeWaveform(frames().waveform[k ^= 1]);
        benchmark::ClobberMemory();
    }
    // Average over the timed frames: a value of 0.00 means a playing scope allocates nothing per
    // frame.
    state.counters["allocs_per_frame"] = double(g_allocations - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * 128 * 240);
}

void BM_VectorFrame(benchmark::State& state)
{
    ScopeStream stream(nullptr);
    QSurface3DSeries series;
    stream.setDataSeries_Vector(&series);
    // The gain comes from the benchmark's argument, 1 or 4.
    stream.setVectorGain(uchar(state.range(0)));
    stream.composeVector(frames().vector[1]);
    int k = 0;
    const unsigned long long before = g_allocations;
    for (auto _ : state) {
        stream.composeVector(frames().vector[k ^= 1]);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = double(g_allocations - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}

BENCHMARK(BM_WaveformCopyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaveformFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorCopyBaseline)->Unit(benchmark::kMicrosecond);
// Registers two runs, named BM_VectorFrame/1 and BM_VectorFrame/4; main's ratio lines look them up
// under these names.
BENCHMARK(BM_VectorFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // No logging rules of our own: frames are composed with the logging the
    // program ships with (and with whatever QT_LOGGING_RULES the caller sets).
    frames();

    // Removes the flags it recognises from argc and argv.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The reporter returns 0 when either benchmark did not run, for instance when a filter left it
    // out.
    auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
    std::printf("\n");
    std::printf("ratio waveform frame / plain copy of 128x240 items: %.2f\n",
                ratio("BM_WaveformFrame", "BM_WaveformCopyBaseline"));
    std::printf("ratio vector frame (1x) / plain copy of 128x128 items: %.2f\n",
                ratio("BM_VectorFrame/1", "BM_VectorCopyBaseline"));
    std::printf("ratio vector frame (4x) / plain copy of 128x128 items: %.2f\n",
                ratio("BM_VectorFrame/4", "BM_VectorCopyBaseline"));
    // Counters are kept per full benchmark name; only the frame benchmarks set allocs_per_frame,
    // so only their lines are printed.
    for (auto it = reporter.counters.constBegin(); it != reporter.counters.constEnd(); ++it) {
        if (it->contains(QStringLiteral("allocs_per_frame")))
            std::printf("allocations per frame, %s: %.2f\n", qPrintable(it.key()),
                        it->value(QStringLiteral("allocs_per_frame")));
    }
    return 0;
}
