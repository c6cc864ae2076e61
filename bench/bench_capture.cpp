// Decoding and converting a captured 1920 x 1080 frame of each pixel format
// the way the application does (CaptureFrame::receiveFrame on the GUI
// thread), on every decoding path this processor runs (avx512, avx2,
// portable), beside libyuv and libswscale converting the same samples,
// planar and prepared beforehand, to 8-bit ARGB in the same run. Every
// converter is fed the same three pictures: the simulator's colour bars, a
// smooth picture of gentle gradients such as a camera sees, and seeded
// noise, on which some converters are several times slower than on the
// others. Each benchmark runs several times, interleaved with the others,
// and its fastest repetition counts: other load on the machine only ever
// adds time. --benchmark_repetitions and --benchmark_min_time override the
// defaults; --benchmark_filter=avx2 runs one path alone.
#include "captureframe.h"
#include "colourbars.h"
#include "quorbelutils.h"
#include "simcapture.h"

#include <QGuiApplication>
#include <QString>
#include <QtEndian>

#include "benchratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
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
constexpr int kRange = 1; // video range: the BT.709 limited-range set

constexpr quint16 kPacked422 = 0x0001;
constexpr quint16 kWord444BE = 0x0002;
constexpr quint16 kWord444LE = 0x0102;
constexpr quint16 kRgb = 0x0103;

enum Content { Noise, Gradient, Bars };
const Content kContents[] = {Noise, Gradient, Bars};
const char* contentName(Content content)
{
    return content == Noise ? "noise" : content == Gradient ? "gradient" : "bars";
}

// The smooth picture's nominal colour at (x, y): broad gradients across the
// frame with a slow swell, every value well inside the legal range.
mncpsim::Rgb gradientColour(int x, int y)
{
    const double u = double(x) / (kWidth - 1);
    const double v = double(y) / (kHeight - 1);
    const double swell = 0.08 * std::sin(3.0 * u + 2.0 * v) * std::cos(2.0 * v - u);
    return {std::clamp(0.12 + 0.70 * u * (1.0 - 0.3 * v) + swell, 0.0, 1.0),
            std::clamp(0.18 + 0.55 * v + 0.10 * std::sin(2.5 * u) - swell, 0.0, 1.0),
            std::clamp(0.80 - 0.55 * u * v + 0.5 * swell, 0.0, 1.0)};
}

// A payload holding the smooth picture: Y, Cb and Cr coded for kRange (4:2:2
// pairs take the colour differences of their even pixel), or 10-bit G, B, R
// for the RGB format.
QByteArray gradientFrame(quint16 format)
{
    const int stride = mncpsim::minimalRowStride(format, kWidth);
    QByteArray out(12 + qint64(kHeight) * stride, '\0');
    uchar* p = reinterpret_cast<uchar*>(out.data());
    mncpsim::writeFrameHead(p, kWidth, kHeight, stride, format, 0);
    std::vector<int> s(3 * kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const mncpsim::Rgb c = gradientColour(x, y);
            if (format == kRgb) {
                s[3 * x] = int(std::lround(1023 * c.g));
                s[3 * x + 1] = int(std::lround(1023 * c.b));
                s[3 * x + 2] = int(std::lround(1023 * c.r));
            } else {
                mncpsim::encodeYcc(c, kRange, &s[3 * x]);
            }
        }
        const auto at = [&](int x, int channel) { return quint64(s[3 * x + channel]); };
        uchar* row = p + 12 + qint64(y) * stride;
        if (format == kPacked422) {
            // Cb0 Y0 Cr0 Y1 Cb1 Y2 | Cr1 Y3 Cb2 Y4 Cr2 Y5, as big-endian 64-bit groups.
            for (int x0 = 0; x0 < kWidth; x0 += 6) {
                qToBigEndian<quint64>(at(x0, 1) << 50 | at(x0, 0) << 40 | at(x0, 2) << 30 | at(x0 + 1, 0) << 20
                                          | at(x0 + 2, 1) << 10 | at(x0 + 2, 0),
                                      row + 16 * (x0 / 6));
                qToBigEndian<quint64>(at(x0 + 2, 2) << 50 | at(x0 + 3, 0) << 40 | at(x0 + 4, 1) << 30
                                          | at(x0 + 4, 0) << 20 | at(x0 + 4, 2) << 10 | at(x0 + 5, 0),
                                      row + 16 * (x0 / 6) + 8);
            }
        } else {
            for (int x = 0; x < kWidth; ++x) {
                const quint32 word = quint32(at(x, 1) << 20 | at(x, 0) << 10 | at(x, 2));
                if (format == kWord444BE)
                    qToBigEndian<quint32>(word, row + 4 * x);
                else
                    qToLittleEndian<quint32>(word, row + 4 * x);
            }
        }
    }
    return out;
}

// The frame-capture payload of a picture in a format, made once.
const QByteArray& payload(quint16 format, Content content)
{
    static std::map<std::pair<quint16, Content>, QByteArray> made;
    QByteArray& p = made[{format, content}];
    if (p.isEmpty()) {
        if (content == Noise)
            p = mncpsim::makeFrame(format, kWidth, kHeight, kSeed);
        else if (content == Bars)
            p = mncpsim::makeColourBarFrame(format, kWidth, kHeight, kRange, mncpsim::Timecode());
        else
            p = gradientFrame(format);
    }
    return p;
}

// The samples of a picture's frame, as the 10-bit planes the baselines take:
// 4:2:2 from the packed frame, 4:4:4 from the big-endian word frame.
struct Planes
{
    std::vector<uint16_t> y, u, v;
    int chromaWidth = 0;
};

Planes makePlanes(Content content, bool subsampled)
{
    const quint16 format = subsampled ? kPacked422 : kWord444BE;
    const QByteArray& frame = payload(format, content);
    const uchar* rows = reinterpret_cast<const uchar*>(frame.constData()) + QuorbelUtils::FRAME_HEADER_SIZE;
    const int stride = mncpsim::minimalRowStride(format, kWidth);
    const QuorbelUtils::Formulas unpack;
    Planes p;
    p.chromaWidth = subsampled ? kWidth / 2 : kWidth;
    p.y.resize(size_t(kWidth) * kHeight);
    p.u.resize(size_t(p.chromaWidth) * kHeight);
    p.v.resize(size_t(p.chromaWidth) * kHeight);
    for (int r = 0; r < kHeight; ++r) {
        const uchar* row = rows + qint64(r) * stride;
        for (int x = 0; x < kWidth; ++x)
            p.y[size_t(r) * kWidth + x] = uint16_t(unpack.getYFromBuf(row, x, format));
        for (int c = 0; c < p.chromaWidth; ++c) {
            const int x = subsampled ? 2 * c : c;
            p.u[size_t(r) * p.chromaWidth + c] = uint16_t(unpack.getCbFromBuf(row, x, format));
            p.v[size_t(r) * p.chromaWidth + c] = uint16_t(unpack.getCrFromBuf(row, x, format));
        }
    }
    return p;
}

void decodeFormat(benchmark::State& state, quint16 format, Content content, QuorbelUtils::DecodePath path)
{
    const QByteArray& frame = payload(format, content);
    const QuorbelUtils::DecodePath before = QuorbelUtils::decodePath();
    if (!QuorbelUtils::forceDecodePath(path)) {
        state.SkipWithError("this processor does not run the path");
        return;
    }
    CaptureFrame item;
    for (auto _ : state) {
        item.receiveFrame(frame, kRange);
        benchmark::DoNotOptimize(item.image().constBits());
    }
    QuorbelUtils::forceDecodePath(before);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

#ifdef HAVE_LIBYUV
void libyuvPlanar(benchmark::State& state, bool subsampled, Content content)
{
    const Planes p = makePlanes(content, subsampled);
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

// 10-bit packed RGB to 8-bit ARGB: the libyuv counterpart of format 0x0103.
void libyuvAR30(benchmark::State& state, Content content)
{
    const QByteArray& frame = payload(kRgb, content);
    std::vector<uint8_t> argb(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        libyuv::AR30ToARGB(reinterpret_cast<const uint8_t*>(frame.constData()) + QuorbelUtils::FRAME_HEADER_SIZE,
                           kWidth * 4, argb.data(), kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
#endif

#ifdef HAVE_SWSCALE
void swscalePlanar(benchmark::State& state, bool subsampled, Content content)
{
    const Planes p = makePlanes(content, subsampled);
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
#endif

// "BM_<name>/<content>" or "BM_<name>/<path>/<content>", as the console
// and the ratio lines show it.
std::string benchName(const char* name, Content content, const char* path = nullptr)
{
    return std::string("BM_") + name + "/" + (path ? std::string(path) + "/" : std::string()) + contentName(content);
}

template<class... Args>
void add(const std::string& name, void (*run)(benchmark::State&, Args...), Args... args)
{
    benchmark::RegisterBenchmark(name.c_str(), run, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    using QuorbelUtils::DecodePath;
    const QVector<DecodePath> paths = QuorbelUtils::runnableDecodePaths();
    for (Content content : kContents) {
        for (DecodePath path : paths) {
            const char* p = QuorbelUtils::decodePathName(path);
            add(benchName("Capture_Packed422", content, p), decodeFormat, kPacked422, content, path);
            add(benchName("Capture_Word444BE", content, p), decodeFormat, kWord444BE, content, path);
            add(benchName("Capture_Word444LE", content, p), decodeFormat, kWord444LE, content, path);
            add(benchName("Capture_RGB", content, p), decodeFormat, kRgb, content, path);
        }
#ifdef HAVE_LIBYUV
        add(benchName("Libyuv_I210", content), libyuvPlanar, true, content);
        add(benchName("Libyuv_I410", content), libyuvPlanar, false, content);
        add(benchName("Libyuv_AR30", content), libyuvAR30, content);
#endif
#ifdef HAVE_SWSCALE
        add(benchName("Swscale_422", content), swscalePlanar, true, content);
        add(benchName("Swscale_444", content), swscalePlanar, false, content);
#endif
    }

    std::vector<char*> args = withDefaults(argc, argv,
                                           {"--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                                            "--benchmark_enable_random_interleaving=true"});
    int count = int(args.size()) - 1;
    char** arguments = args.data();
    benchmark::Initialize(&count, arguments);
    RatioReporter reporter(RatioReporter::FastestRepetition);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Ours over theirs; 0 when either did not run.
    std::printf("\n");
    for (DecodePath path : paths) {
        const char* p = QuorbelUtils::decodePathName(path);
        // The goals against libyuv: packed 4:2:2 within 1.5 on the AVX-512
        // path, everything within 2 on the vector paths; every path at least
        // as fast as libswscale.
        const char* goal422 = path == DecodePath::Avx512 ? " (goal <= 1.5)" : path == DecodePath::Avx2 ? " (goal <= 2)" : "";
        const char* goal444 = path == DecodePath::Portable ? "" : " (goal <= 2)";
        for (Content content : kContents) {
            const auto ratio = [&](const char* ours, const char* theirs) {
                return reporter.ratio((benchName(ours, content, p) + "/real_time").c_str(),
                                      (benchName(theirs, content) + "/real_time").c_str());
            };
            const char* on = contentName(content);
#ifdef HAVE_LIBYUV
            std::printf("ratio %s packed 4:2:2 capture/libyuv I210ToARGBMatrix, %s: %.2f%s\n", p, on,
                        ratio("Capture_Packed422", "Libyuv_I210"), goal422);
            std::printf("ratio %s 4:4:4 big-endian capture/libyuv I410ToARGBMatrix, %s: %.2f%s\n", p, on,
                        ratio("Capture_Word444BE", "Libyuv_I410"), goal444);
            std::printf("ratio %s 4:4:4 little-endian capture/libyuv I410ToARGBMatrix, %s: %.2f%s\n", p, on,
                        ratio("Capture_Word444LE", "Libyuv_I410"), goal444);
            std::printf("ratio %s RGB capture/libyuv AR30ToARGB, %s: %.2f\n", p, on, ratio("Capture_RGB", "Libyuv_AR30"));
#endif
#ifdef HAVE_SWSCALE
            std::printf("ratio %s packed 4:2:2 capture/libswscale 4:2:2, %s: %.2f (goal <= 1)\n", p, on,
                        ratio("Capture_Packed422", "Swscale_422"));
            std::printf("ratio %s 4:4:4 big-endian capture/libswscale 4:4:4, %s: %.2f (goal <= 1)\n", p, on,
                        ratio("Capture_Word444BE", "Swscale_444"));
            std::printf("ratio %s 4:4:4 little-endian capture/libswscale 4:4:4, %s: %.2f (goal <= 1)\n", p, on,
                        ratio("Capture_Word444LE", "Swscale_444"));
#endif
        }
    }
    return 0;
}
