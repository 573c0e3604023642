// The world of the record fuzzers: a device-role stack with one station and one CM object whose AR is
// marked connected (its expected submodules those of the real table), as if a Connect had run. The
// first input byte sets the stack's modes and options, the AR's type and properties and the station's
// identity; the record services then get the rest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"
#include "tests/support/ConnectedAr.h"

namespace recfuzz {

class CHost : public CPnStackHost {
public:
    uint32_t role = kPnRoleDevice;
    uint32_t GetRole() override { return role; }
    void* AllocMessage(uint32_t size) override { return QvMemAllocate(size ? size : 1, this, __LINE__); }
    void FreeMessage(void* message) override { QvMemFree(message, this, __LINE__); }
    uint32_t GetStationCount() override { return 1; }
    uint32_t GetStationCapacity() override { return 1; }
    CPnStation* GetStationEntry(uint32_t index) override { return index == 0 ? station : nullptr; }
    bool HasLinkedObject() override { return true; }
    QvResult LinkedObjectRequest(uint32_t code, uint32_t, void* buffer, uint32_t length, uint32_t) override
    {
        // The linked component fills its whole answer with a pattern.
        if (code != 82 && code != 83 && buffer) std::memset(buffer, 0x39, length);
        return 0;
    }
    CPnStation* station = nullptr;
};

// A station whose ZEM requests and registry writes go nowhere.
class CStation : public CPnStation {
public:
    QvResult ZemWriteReq(const HuxAddr&, uint32_t, uint32_t, uint32_t, uint32_t, const void*) override { return 0; }
    QvResult ZemReadWriteReq(const HuxAddr&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*) override
    {
        return 0;
    }
    QvResult WriteRegistryParameter(uint32_t, const void*, uint32_t) override { return 0; }
};

inline const uint8_t kArUuid[16] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};

class CWorld {
public:
    CWorld()
    {
        stack.SetOwner(&host);
        station.m_pStack = &stack;
        station.m_wVendorId = 0x1A2B;
        PnResetIdentityTexts(&station.m_Texts);
        std::strcpy(station.m_Texts.szSwRevision, "V  7.  7.  4");
        host.station = &station;
        // Interface, port, two modules, a gateway-tunnelled and an IO-object submodule.
        struct {
            uint16_t slot, subslot, kind;
            uint32_t module, submodule;
        } const subs[] = {{0, 1, 0x2, 0x100, 2}, {0, 0x8001, 0x4, 0x100, 0x8001}, {1, 1, 0, 0x20, 0x21},
                          {2, 1, 0, 0x30, 0x31}, {3, 1, 0x80, 0x40, 0x41},        {4, 1, 0x40, 0x50, 0x51}};
        uint8_t entry[52 + 16 + 6 * 76] = {};
        StoreLe16(entry, 1);
        StoreLe16(entry + 6, 6);
        StoreLe16(entry + 10, 1);
        StoreLe16(entry + 12, 5);
        std::memcpy(entry + 52, kArUuid, 16);
        for (uint32_t i = 0; i < 6; ++i) {
            uint8_t* e = entry + 68 + 76 * i;
            StoreLe32(e + 4, subs[i].module);
            StoreLe32(e + 8, subs[i].submodule);
            StoreLe16(e + 26, subs[i].slot);
            StoreLe16(e + 30, subs[i].subslot);
            StoreLe16(e + 34, subs[i].kind);
        }
        cm = new (std::nothrow) CPnCm(&stack, &station, entry, sizeof entry, nullptr);
        // Slot 2's isochronous parameters (0x8030): T = 125 µs, input and output times and offsets.
        static const uint8_t kIsoBlock[28] = {32, 0, 1, 0, 0x48, 0xE8, 0x01, 0, 1, 0, 0, 0, 2, 0, 0, 0,
                                              0, 0, 0, 0, 10, 0, 20, 0};
        if (auto* b = static_cast<uint8_t*>(QvMemAllocate(sizeof kIsoBlock, cm, __LINE__))) {
            std::memcpy(b, kIsoBlock, sizeof kIsoBlock);
            cm->m_pSubmodules[3].m_pExtraBlock = b;
        }
        pnsupport::ExpectRealSubmodules(cm, cm->m_pArs[0], stack);
    }

    // AR 0 for one input: its expected submodules back if a release took them (nullptr: no memory for
    // them), then the mode byte applied.
    ArEntry* PrepareAr(uint8_t mode)
    {
        ArEntry& ar = cm->m_pArs[0];
        if (!ar.m_pExpectedSubmodules && !pnsupport::ExpectRealSubmodules(cm, ar, stack)) return nullptr;
        Prepare(mode);
        return &ar;
    }

    // Applies the mode byte and clears what one input leaves for the next.
    void Prepare(uint8_t mode)
    {
        ArEntry& ar = cm->m_pArs[0];
        ar.m_nARStatus = (mode & 0x01) ? 1 : 0;
        ar.m_wARType = Swap16((mode & 0x02) ? kArTypeSupervisor : kArTypeIocar);
        ar.m_dwARProperties = (mode & 0x04) ? 0x20000000 : 0;
        stack.m_dwModeFlags = (mode & 0x08) ? kPnModeHardware | kPnModeTerminal : 0;
        stack.m_wInitFlags = (mode & 0x01) ? 0x100 : 0;  // 0x8030 served while the AR runs
        stack.m_dwHostOptions = (mode >> 4) & 0x3;
        station.m_wDeviceId = (mode & 0x40) ? kCmRecordRouteDeviceId : 0x0102;
        station.m_wStationFlags2 = (mode & 0x80) ? 0x20 : 0;
        ar.m_pExpectedSubmodules[2].m_dwFlagWord = (mode & 0x08) && (mode & 0x02) ? kSubmoduleFlagHwRefused : 0;
        std::memset(&ar.m_PendingHostRecord, 0, sizeof ar.m_PendingHostRecord);
        std::memset(&cm->m_PendingHostRecord, 0, sizeof cm->m_PendingHostRecord);
        cm->m_dwCmFlags = 0;
        cm->m_pHardwareModuleEntry = nullptr;
    }

    CHost host;
    CPnStack stack;
    CStation station;
    CPnCm* cm = nullptr;
};

}  // namespace recfuzz
