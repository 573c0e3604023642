// The time a frame of `length` bytes takes on a link of `bitRate` bit/s, in µs (a short frame padded to
// 60 bytes, preamble, start delimiter, FCS and gap added): 100 Mbit/s when the rate is unknown.
#pragma once
#include <cstdint>

inline uint32_t PnFrameTimeUs(uint32_t bitRate, uint32_t length)
{
    const uint32_t bits = (length < 60 ? 60 : length) * 8 + 192;
    switch (bitRate) {
        case 10000000:
            return bits / 10;
        case 1000000000:
            return bits / 1000;
        default:
            return bits / 100;
    }
}
