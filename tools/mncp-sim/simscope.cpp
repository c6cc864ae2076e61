#include "simscope.h"

#include "simcapture.h"

#include <algorithm>

namespace mncpsim {

namespace {

constexpr quint16 kScopeProtocol = 0x0403;

// splitmix32-style mixing: cheap, and every (seed, index, kind) pair starts
// its own stream.
quint32 mix(quint32 x)
{
    x += 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    return x ^ (x >> 16);
}

QByteArray noise(int size, quint32 seed, quint32 index, quint32 kind)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = mix(seed ^ mix(index ^ mix(kind)));
    for (int i = 0; i < size; ++i) {
        state = mix(state);
        bytes[i] = char(state & 0xFF);
    }
    return bytes;
}

} // namespace

QByteArray makeScopeFrame(int mask, quint32 seed, quint32 index)
{
    switch (mask) {
    case 1:
        return noise(kScopeWaveformBytes, seed, index, 1);
    case 2:
        return noise(kScopeVectorBytes, seed, index, 2);
    case 3:
        return noise(kScopeWaveformBytes, seed, index, 1) + noise(kScopeVectorBytes, seed, index, 2);
    default:
        return QByteArray();
    }
}

QByteArray makeColourBarScopeFrame(int mask, const ColourBars& picture)
{
    switch (mask) {
    case 1:
        return colourBarWaveform(picture);
    case 2:
        return colourBarVector(picture);
    case 3:
        return colourBarWaveform(picture) + colourBarVector(picture);
    default:
        return QByteArray();
    }
}

ScopeResponder::ScopeResponder()
{
    m_clock.start();
}

QByteArray ScopeResponder::colourBarFrame(int mask)
{
    auto size = [this](const char* key, int fallback) {
        bool ok = false;
        const int n = m_sim ? m_sim->option(QString::fromLatin1(key)).toString().toInt(&ok, 0) : 0;
        return ok ? std::clamp(n, 0, 0xFFFF) : fallback;
    };
    const QSize picture(size("frame_width", 640), size("frame_height", 360));
    const Timecode now = runningTimecode(m_clock.elapsed());
    if (now.frameCount() != m_cachedFrame || picture != m_cachedSize) {
        const ColourBars bars(picture.width(), picture.height(), now);
        m_waveform = colourBarWaveform(bars);
        m_vector = colourBarVector(bars);
        m_cachedFrame = now.frameCount();
        m_cachedSize = picture;
    }
    switch (mask) {
    case 1:
        return m_waveform;
    case 2:
        return m_vector;
    default:
        return m_waveform + m_vector;
    }
}

bool ScopeResponder::respond(const Command& command, QList<Reply>* replies)
{
    if (command.protocol != kScopeProtocol)
        return false;
    if (command.request < 1 || command.request > 3) {
        replies->append(Reply::error(command.protocol, command.request, 1));
        return true;
    }
    QByteArray frame;
    if (servesColourBars(m_sim)) {
        frame = colourBarFrame(command.request);
        ++m_index;
    } else {
        const quint32 seed = m_sim ? m_sim->option(QStringLiteral("seed"), 1).toUInt() : 1u;
        frame = makeScopeFrame(command.request, seed, m_index++);
    }
    replies->append(Reply::ok(command.protocol, command.request, frame));
    return true;
}

namespace {
const bool registered = registerResponder(QStringLiteral("scope"), [] { return std::make_shared<ScopeResponder>(); });
}

} // namespace mncpsim
