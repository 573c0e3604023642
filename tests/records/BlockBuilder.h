// Record bytes for write tests: big-endian fields and blocks with their BlockHeader.
#pragma once
#include <cstdint>
#include <vector>
#include "tests/cm/ConnectBuilder.h"

namespace blockbuilder {

using Bytes = std::vector<uint8_t>;
using cmtest::Be16;
using cmtest::Be32;

inline void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}
// BlockType, BlockLength, version 1.versionLow, then the body as given.
inline Bytes BlockNoPad(uint16_t type, uint8_t versionLow, const Bytes& body)
{
    Bytes b;
    Be16(b, type);
    Be16(b, uint16_t(body.size() + 2));
    b.push_back(1);
    b.push_back(versionLow);
    Append(b, body);
    return b;
}
// The same with two bytes of padding behind the version.
inline Bytes Block(uint16_t type, uint8_t versionLow, const Bytes& body)
{
    Bytes padded = {0, 0};
    Append(padded, body);
    return BlockNoPad(type, versionLow, padded);
}

}  // namespace blockbuilder
