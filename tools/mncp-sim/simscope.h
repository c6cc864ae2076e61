// Scope frames of the simulated devices: by default the waveform and vector
// of the colour-bar picture (colourbars.h) that frame capture shows, at the
// capture's size and with its running time code; with the option
// content=random, frames made up from a seed and a frame counter, so a test
// can predict every byte and successive frames differ.
#ifndef SIMSCOPE_H
#define SIMSCOPE_H

#include "colourbars.h"
#include "mncpsim.h"

#include <QElapsedTimer>
#include <QSize>

namespace mncpsim {

// Sizes of the frames a device sends for each scope request.
constexpr int kScopeWaveformBytes = 32768;
constexpr int kScopeVectorBytes = 16384;

// The frame a scope request with this mask (1 waveform, 2 vector, 3 both)
// gets as reply number `index` (0, 1, ...). A combined frame is the
// waveform frame of (seed, index) followed by the vector frame of the same
// pair. Any other mask gives an empty array.
QByteArray makeScopeFrame(int mask, quint32 seed, quint32 index);

// The frame a scope request with this mask gets from the colour-bar
// picture: the waveform, the vector, or both in that order.
QByteArray makeColourBarScopeFrame(int mask, const ColourBars& picture);

// Answers MNCP_PROTOCOL_SCOPE_STREAM: masks 1, 2 and 3 with their frame,
// numbered per responder from 0; any other request with error status 1.
// Random frames take the simulator's option "seed" (default 1).
class ScopeResponder : public Responder
{
public:
    ScopeResponder();
    bool respond(const Command& command, QList<Reply>* replies) override;
    quint32 framesServed() const { return m_index; }

private:
    QByteArray colourBarFrame(int mask);

    quint32 m_index = 0;
    QElapsedTimer m_clock;
    // The picture's scope frames change only with its time code, 25 times a
    // second: they are worked out once for each.
    qint64 m_cachedFrame = -1;
    QSize m_cachedSize;
    QByteArray m_waveform;
    QByteArray m_vector;
};

} // namespace mncpsim

#endif // SIMSCOPE_H
