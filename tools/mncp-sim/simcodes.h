// The protocol codes the simulated devices answer. Written out here, not taken
// from the application's headers, so that a wrong constant on either side
// shows in the tests.
#ifndef SIMCODES_H
#define SIMCODES_H

#include <QtGlobal>

namespace mncpsim {
namespace code {

enum : quint16 {
    KEY = 0x0001,
    TALLY = 0x0002,
    UMD = 0x0004,
    FIRMWARE = 0x0005,
    INPUT_SIGNAL = 0x0006,
    BASIC_INFO = 0x0100,
    CHANNEL_INFO = 0x0101,
    CAL_1DLUT = 0x0300,
    DIT_1DLUT = 0x0301,
    BOX_1DLUT = 0x0302,
    POSTCAL_1DLUT = 0x0303,
    INPUT_RANGE = 0x0304,
    CAL_3DLUT = 0x0310,
    DIT_3DLUT = 0x0311,
    FRAME_CAPTURE = 0x0400,
    FRAME_LOAD = 0x0401,
    ANCI_CAPTURE = 0x0402,
    SCOPE_STREAM = 0x0403,
    USER_IP = 0x0500,
    TPG = 0x0600,
};

} // namespace code
} // namespace mncpsim

#endif // SIMCODES_H
