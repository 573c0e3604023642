// A connect request as a controller builds it (NDR header and blocks), with its blocks kept apart so
// that tests can change fields by offset before building it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"

namespace cmtest {

using Bytes = std::vector<uint8_t>;

inline void Be16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Be32(Bytes& b, uint32_t v)
{
    Be16(b, uint16_t(v >> 16));
    Be16(b, uint16_t(v));
}
inline void Put(Bytes& b, const uint8_t* p, size_t n)
{
    b.insert(b.end(), p, p + n);
}

inline const uint8_t kArUuid[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                    0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
inline const uint8_t kInitiatorMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
inline const uint8_t kStationMac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
inline const uint8_t kObjectUuid[16] = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1,
                                        0x82, 0x71, 0x00, 0x01, 0x00, 0x02, 0x00, 0x2A};

// One expected submodule of the request: slot, subslot, idents, input and output length (-1: none).
struct Expected {
    uint16_t slot, subslot;
    uint32_t moduleIdent, submoduleIdent;
    int inLength, outLength;
};

// A request body as a controller sends it: the NDR header (ArgsMaximum, ArgsLength, MaximumCount,
// Offset, ActualCount) and the blocks.
inline Bytes NdrRequest(const Bytes& blocks, uint32_t argsMaximum = 4096)
{
    Bytes b(20, 0);
    StoreLe32(&b[0], argsMaximum);
    StoreLe32(&b[4], uint32_t(blocks.size()));
    StoreLe32(&b[8], argsMaximum);
    StoreLe32(&b[16], uint32_t(blocks.size()));
    b.insert(b.end(), blocks.begin(), blocks.end());
    return b;
}

// Builds a connect request (NDR header and blocks) whose fields the tests change by offset.
struct ConnectBuilder {
    std::vector<Expected> expected = {{0, 1, 0x10, 0x11, 0, -1}, {1, 1, 0x20, 0x21, 4, -1}, {2, 1, 0x30, 0x31, -1, 2}};
    uint16_t arType = 1;
    uint32_t arProps = 0x00000011;
    uint16_t inFrameId = 0xC010;
    uint16_t outFrameId = 0xC011;
    bool withAlarm = true;
    bool withExpected = true;
    bool oneExpectedBlock = false;
    // Blocks as built, to be mutated before Build().
    Bytes ar, iocrIn, iocrOut, alarm, expectedBlock;

    Bytes ArBlock() const
    {
        const char* name = "controller-1";
        Bytes b;
        Be16(b, 0x0101);
        Be16(b, uint16_t(54 + std::strlen(name)));
        b.push_back(1), b.push_back(0);
        Be16(b, arType);
        Put(b, kArUuid, 16);
        Be16(b, 0x0005);  // session key
        Put(b, kInitiatorMac, 6);
        Put(b, kObjectUuid, 16);
        Be32(b, arProps);
        Be16(b, 100);     // activity timeout factor
        Be16(b, 0x8892);  // initiator UDP port
        Be16(b, uint16_t(std::strlen(name)));
        Put(b, reinterpret_cast<const uint8_t*>(name), std::strlen(name));
        return b;
    }
    // Input IOCR: data objects of input and no-IO submodules, IOCS of output ones; output the other way.
    Bytes IocrBlock(uint16_t type, uint16_t frameId) const
    {
        Bytes objects, iocs;
        uint16_t nObjects = 0, nIocs = 0, offset = 0, iocsOffset = 0;
        uint16_t dataLength = 40;
        for (const Expected& e : expected) {
            const bool producer = type == 1 ? e.outLength < 0 : e.outLength >= 0;
            const int length = type == 1 ? (e.inLength > 0 ? e.inLength : 0) : (e.outLength > 0 ? e.outLength : 0);
            if (producer) {
                Be16(objects, e.slot), Be16(objects, e.subslot), Be16(objects, offset);
                offset = uint16_t(offset + length + 1);
                ++nObjects;
            }
            if (type == 1 ? e.outLength >= 0 : e.inLength >= 0 || e.outLength < 0) {
                Be16(iocs, e.slot), Be16(iocs, e.subslot), Be16(iocs, uint16_t(20 + iocsOffset));
                ++iocsOffset;
                ++nIocs;
            }
        }
        Bytes b;
        Be16(b, 0x0102);
        Be16(b, 0);  // length below
        b.push_back(1), b.push_back(0);
        Be16(b, type);
        Be16(b, type);  // IOCRReference
        Be16(b, 0x8892);
        Be32(b, 0x00000001);  // RT class 1
        Be16(b, dataLength);
        Be16(b, frameId);
        Be16(b, 32);  // send clock factor (1 ms)
        Be16(b, 1);   // reduction ratio
        Be16(b, 1);   // phase
        Be16(b, 0);   // sequence
        Be32(b, 0xFFFFFFFF);
        Be16(b, 10);      // watchdog factor
        Be16(b, 10);      // data hold factor
        Be16(b, 0xC000);  // tag header: priority 6
        b.insert(b.end(), 6, 0);
        Be16(b, 1);  // NumberOfAPIs
        Be32(b, 0);
        Be16(b, nObjects);
        Put(b, objects.data(), objects.size());
        Be16(b, nIocs);
        Put(b, iocs.data(), iocs.size());
        StoreBe16(&b[2], uint16_t(b.size() - 4));
        return b;
    }
    Bytes AlarmBlock() const
    {
        Bytes b;
        Be16(b, 0x0103);
        Be16(b, 22);
        b.push_back(1), b.push_back(0);
        Be16(b, 1);
        Be16(b, 0x8892);
        Be32(b, 0);
        Be16(b, 1);    // RTATimeoutFactor
        Be16(b, 3);    // RTARetries
        Be16(b, 7);    // LocalAlarmReference
        Be16(b, 200);  // MaxAlarmDataLength
        Be16(b, 0xC000);
        Be16(b, 0xA000);
        return b;
    }
    // One ExpectedSubmoduleBlockReq per slot, in order of the slots, or (oneExpectedBlock) one block
    // whose NumberOfAPIs counts an entry per slot.
    Bytes ExpectedBlock() const
    {
        std::vector<uint16_t> slots;
        for (const Expected& e : expected)
            if (std::find(slots.begin(), slots.end(), e.slot) == slots.end()) slots.push_back(e.slot);
        Bytes all;
        std::vector<Bytes> entries;
        for (uint16_t slot : slots) {
            Bytes b;
            uint16_t n = 0;
            uint32_t module = 0;
            for (const Expected& e : expected)
                if (e.slot == slot) ++n, module = e.moduleIdent;
            Be32(b, 0);
            Be16(b, slot);
            Be32(b, module);
            Be16(b, 0);
            Be16(b, n);
            for (const Expected& e : expected) {
                if (e.slot != slot) continue;
                const uint16_t props = e.inLength >= 0 && e.outLength >= 0 ? 3
                                       : e.outLength >= 0                  ? 2
                                       : e.inLength > 0                    ? 1
                                                                           : 0;
                Be16(b, e.subslot);
                Be32(b, e.submoduleIdent);
                Be16(b, props);
                if (props != 2)
                    Be16(b, 1), Be16(b, uint16_t(e.inLength > 0 ? e.inLength : 0)), b.push_back(1), b.push_back(1);
                if (props >= 2) Be16(b, 2), Be16(b, uint16_t(e.outLength)), b.push_back(1), b.push_back(1);
            }
            entries.push_back(b);
        }
        auto wrap = [&all](const std::vector<Bytes>& list) {
            Bytes b;
            Be16(b, 0x0104);
            Be16(b, 0);
            b.push_back(1), b.push_back(0);
            Be16(b, uint16_t(list.size()));
            for (const Bytes& e : list) b.insert(b.end(), e.begin(), e.end());
            StoreBe16(&b[2], uint16_t(b.size() - 4));
            all.insert(all.end(), b.begin(), b.end());
        };
        if (oneExpectedBlock)
            wrap(entries);
        else
            for (const Bytes& e : entries) wrap({e});
        return all;
    }
    void Make()
    {
        ar = ArBlock();
        iocrIn = IocrBlock(1, inFrameId);
        iocrOut = IocrBlock(2, outFrameId);
        alarm = AlarmBlock();
        expectedBlock = ExpectedBlock();
    }
    Bytes Blocks() const
    {
        Bytes blocks = ar;
        blocks.insert(blocks.end(), iocrIn.begin(), iocrIn.end());
        blocks.insert(blocks.end(), iocrOut.begin(), iocrOut.end());
        if (withAlarm) blocks.insert(blocks.end(), alarm.begin(), alarm.end());
        if (withExpected) blocks.insert(blocks.end(), expectedBlock.begin(), expectedBlock.end());
        return blocks;
    }
    Bytes Build() const { return NdrRequest(Blocks()); }
};

}  // namespace cmtest
