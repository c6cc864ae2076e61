// Decoding and converting a captured 1920 x 1080 frame of each pixel format
// on the path the application takes (CaptureFrame::receiveFrame on the GUI
// thread), beside libyuv and libswscale converting the same samples, planar
// and prepared beforehand, to 8-bit ARGB in the same run.
#include "captureframe.h"
#include "simcapture.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMap>
#include <QString>

#include "benchratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#ifdef HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef HAVE_SWSCALE
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr quint32 kSeed = 1;
constexpr unsigned kRange = 1; // video range: the BT.709 limited-range set

// The same samples as the generated frames, as 10-bit planes.
struct Planes
{
    std::vector<uint16_t> y, u, v;
    int chromaWidth = 0;
};

Planes makePlanes(bool subsampled)
{
    Planes p;
    p.chromaWidth = subsampled ? kWidth / 2 : kWidth;
    p.y.resize(size_t(kWidth) * kHeight);
    p.u.resize(size_t(p.chromaWidth) * kHeight);
    p.v.resize(size_t(p.chromaWidth) * kHeight);
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x)
            p.y[size_t(row) * kWidth + x] = uint16_t(mncpsim::frameSample(kSeed, x, row, mncpsim::SampleY));
        for (int c = 0; c < p.chromaWidth; ++c) {
            const int x = subsampled ? 2 * c : c;
            p.u[size_t(row) * p.chromaWidth + c] = uint16_t(mncpsim::frameSample(kSeed, x, row, mncpsim::SampleCb));
            p.v[size_t(row) * p.chromaWidth + c] = uint16_t(mncpsim::frameSample(kSeed, x, row, mncpsim::SampleCr));
        }
    }
    return p;
}

void decodeFormat(benchmark::State& state, quint16 format)
{
    const QByteArray payload = mncpsim::makeFrame(format, kWidth, kHeight, kSeed);
    CaptureFrame item;
    for (auto _ : state) {
        item.receiveFrame(payload, kRange);
        benchmark::DoNotOptimize(item.image().constBits());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Capture_Packed422(benchmark::State& s) { decodeFormat(s, 0x0001); }
void BM_Capture_Word444BE(benchmark::State& s) { decodeFormat(s, 0x0002); }
void BM_Capture_Word444LE(benchmark::State& s) { decodeFormat(s, 0x0102); }
void BM_Capture_RGB(benchmark::State& s) { decodeFormat(s, 0x0103); }
BENCHMARK(BM_Capture_Packed422)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_Word444BE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_Word444LE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_RGB)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef HAVE_LIBYUV
void libyuvPlanar(benchmark::State& state, bool subsampled)
{
    const Planes p = makePlanes(subsampled);
    std::vector<uint8_t> argb(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        if (subsampled)
            libyuv::I210ToARGBMatrix(p.y.data(), kWidth, p.u.data(), p.chromaWidth, p.v.data(), p.chromaWidth,
                                     argb.data(), kWidth * 4, &libyuv::kYuvH709Constants, kWidth, kHeight);
        else
            libyuv::I410ToARGBMatrix(p.y.data(), kWidth, p.u.data(), p.chromaWidth, p.v.data(), p.chromaWidth,
                                     argb.data(), kWidth * 4, &libyuv::kYuvH709Constants, kWidth, kHeight);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Libyuv_I210(benchmark::State& s) { libyuvPlanar(s, true); }
void BM_Libyuv_I410(benchmark::State& s) { libyuvPlanar(s, false); }

// 10-bit packed RGB to 8-bit ARGB: the libyuv counterpart of format 0x0103.
void BM_Libyuv_AR30(benchmark::State& state)
{
    const QByteArray payload = mncpsim::makeFrame(0x0103, kWidth, kHeight, kSeed);
    std::vector<uint8_t> argb(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        libyuv::AR30ToARGB(reinterpret_cast<const uint8_t*>(payload.constData()) + 12, kWidth * 4, argb.data(),
                           kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Libyuv_I210)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libyuv_I410)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libyuv_AR30)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef HAVE_SWSCALE
void swscalePlanar(benchmark::State& state, bool subsampled)
{
    const Planes p = makePlanes(subsampled);
    const AVPixelFormat in = subsampled ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV444P10LE;
    SwsContext* ctx = sws_getContext(kWidth, kHeight, in, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(ctx, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
    const uint8_t* src[3] = {reinterpret_cast<const uint8_t*>(p.y.data()),
                             reinterpret_cast<const uint8_t*>(p.u.data()),
                             reinterpret_cast<const uint8_t*>(p.v.data())};
    const int srcStride[3] = {kWidth * 2, p.chromaWidth * 2, p.chromaWidth * 2};
    uint8_t* dst[1] = {bgra.data()};
    const int dstStride[1] = {kWidth * 4};
    for (auto _ : state) {
        sws_scale(ctx, src, srcStride, 0, kHeight, dst, dstStride);
        benchmark::DoNotOptimize(bgra.data());
    }
    sws_freeContext(ctx);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Swscale_422(benchmark::State& s) { swscalePlanar(s, true); }
void BM_Swscale_444(benchmark::State& s) { swscalePlanar(s, false); }
BENCHMARK(BM_Swscale_422)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_444)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Measure the decoding, not the formatting of trace messages nobody reads.
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.*.debug=false"));

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
    std::printf("\n");
#ifdef HAVE_LIBYUV
    std::printf("ratio packed 4:2:2 capture/libyuv I210ToARGBMatrix: %.2f (goal <= 2)\n",
                ratio("BM_Capture_Packed422", "BM_Libyuv_I210"));
    std::printf("ratio 4:4:4 big-endian capture/libyuv I410ToARGBMatrix: %.2f (goal <= 2)\n",
                ratio("BM_Capture_Word444BE", "BM_Libyuv_I410"));
    std::printf("ratio 4:4:4 little-endian capture/libyuv I410ToARGBMatrix: %.2f (goal <= 2)\n",
                ratio("BM_Capture_Word444LE", "BM_Libyuv_I410"));
    std::printf("ratio RGB capture/libyuv AR30ToARGB: %.2f\n", ratio("BM_Capture_RGB", "BM_Libyuv_AR30"));
#endif
#ifdef HAVE_SWSCALE
    std::printf("ratio packed 4:2:2 capture/libswscale 4:2:2: %.2f (goal < 1)\n",
                ratio("BM_Capture_Packed422", "BM_Swscale_422"));
    std::printf("ratio 4:4:4 big-endian capture/libswscale 4:4:4: %.2f (goal < 1)\n",
                ratio("BM_Capture_Word444BE", "BM_Swscale_444"));
    std::printf("ratio 4:4:4 little-endian capture/libswscale 4:4:4: %.2f (goal < 1)\n",
                ratio("BM_Capture_Word444LE", "BM_Swscale_444"));
#endif
    return 0;
}
