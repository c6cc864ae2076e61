// Scope frames of the simulated devices: waveform, vector and combined frames
// made up from a seed and a frame counter, so a test can predict every byte
// and successive frames differ.
#ifndef SIMSCOPE_H
#define SIMSCOPE_H

#include "mncpsim.h"

namespace mncpsim {

// Sizes of the frames a device sends for each scope request.
constexpr int kScopeWaveformBytes = 32768;
constexpr int kScopeVectorBytes = 16384;

// The frame a scope request with this mask (1 waveform, 2 vector, 3 both)
// gets as reply number `index` (0, 1, ...). A combined frame is the
// waveform frame of (seed, index) followed by the vector frame of the same
// pair. Any other mask gives an empty array.
QByteArray makeScopeFrame(int mask, quint32 seed, quint32 index);

// Answers MNCP_PROTOCOL_SCOPE_STREAM: masks 1, 2 and 3 with their frame,
// numbered per responder from 0; any other request with error status 1.
// The seed is the simulator's option "seed" (default 1).
class ScopeResponder : public Responder
{
public:
    bool respond(const Command& command, QList<Reply>* replies) override;
    quint32 framesServed() const { return m_index; }

private:
    quint32 m_index = 0;
};

} // namespace mncpsim

#endif // SIMSCOPE_H
