// Reads a fuzz input as a stream of choices: past its end every read gives
// zeros, so a target never has to check how much is left before it asks.
#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct FuzzInput
{
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
    QByteArray bytes(size_t k)
    {
        k = std::min(k, n);
        QByteArray b(reinterpret_cast<const char*>(p), int(k));
        p += k;
        n -= k;
        return b;
    }
};

#endif // FUZZINPUT_H
