// A device station in data exchange on one port with one input CR (provided) and one output CR
// (consumed) that carry the same data objects: data and IOPS of each, the other side's IOCS behind them.
// A rig lays out its submodules, then wires them in and fills the image table and the received frame's
// C_SDU. The adapter hands out one buffer and keeps the last frame sent in it.
#pragma once
#include <cstring>
#include <vector>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "tests/support/OneStationHost.h"

namespace objrig {

constexpr uint32_t kHeader = 20;
constexpr uint32_t kMinCsdu = 40;
const uint8_t kOwnMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x99};

class CAdapterStandIn final : public CPnPortHost {
public:
    QvResult GetSendBuffer(uint32_t length, void** pp) override
    {
        if (length > sizeof buffer) return 1;
        *pp = buffer;
        return 0;
    }
    // A frame sent from elsewhere (the station's kept frame) is copied into the buffer unless the
    // copy is turned off (benchmarks measure the module alone).
    QvResult SendFrameDirect(void* frame, uint32_t length, uint32_t) override
    {
        sentLength = length;
        if (capture && frame != buffer && length <= sizeof buffer) std::memcpy(buffer, frame, length);
        return 0;
    }
    QvResult FreeSendBuffer(void*) override { return 0; }
    uint8_t buffer[1536] = {};
    uint32_t sentLength = 0;
    bool capture = true;
};

class CDeviceCrRig {
public:
    CDeviceCrRig()
    {
        stack.SetOwner(&host);
        port.m_pStack = &stack;
        port.SetOwner(&adapter);
        station.m_nStationIndex = 0;
        station.m_pStack = &stack;
        station.m_bConfigured = 1;
        std::memcpy(station.m_abMac, kOwnMac, 6);
        host.port = &port;
        host.station = &station;
        stack.m_dwModeFlags |= kPnModeOperating;
    }
    ~CDeviceCrRig()
    {
        station.m_ppProviderIocrs = nullptr;
        station.m_ppConsumerIocrs = nullptr;
        station.m_nProviderIocrs = station.m_nConsumerIocrs = 0;
    }
    CDeviceCrRig(const CDeviceCrRig&) = delete;
    CDeviceCrRig& operator=(const CDeviceCrRig&) = delete;

    // Successive counters, as the controller sends them.
    void NextCounter()
    {
        m_counter = uint16_t(m_counter + 32);
        StoreBe16(received.data() + received.size() - 4, m_counter);
    }

    bool ok = false;
    pnsupport::COneStationHost host;
    CAdapterStandIn adapter;
    CPnStackEx stack;
    CPnPort port{0};
    CPnStation station;
    ArEntry ar{};
    IocrEntry input{}, output{};
    IocrEntry* providers[1] = {};
    IocrEntry* consumers[1] = {};
    // The controller's frame as the adapter hands it in: untagged, good data, provider running.
    std::vector<uint8_t> received;

protected:
    // Both CRs carry the count objects in a C_SDU of csdu bytes. Returns the station's image table of
    // count zeroed entries for the rig to fill (nullptr, ok false: no memory); received gets its
    // header and trailer, the C_SDU zeroed.
    PnSubmoduleImage* Wire(uint32_t csdu, SubmoduleEntry** objects, uint32_t count)
    {
        ar.m_wARType = Swap16(kArTypeIocar);
        std::memcpy(ar.m_abPeerMac, kPeerMac, 6);
        ar.m_nARStatus = 1;
        for (IocrEntry* cr : {&input, &output}) {
            cr->m_pAr = &ar;
            cr->m_ppDataObjects.Set(objects);
            cr->m_nDataObjectCount.Set(uint16_t(count));
            cr->m_ppIocsObjects.Set(objects);
            cr->m_nIocsCount.Set(uint16_t(count));
            cr->m_wDataLength.Set(uint16_t(csdu));
            cr->m_nHeaderLength.Set(kHeader);
            cr->m_nFrameLength.Set(uint16_t(kHeader + csdu + 4));
            cr->m_wSendCycle = 32;
            cr->m_nUpdateInterval = 1;
            cr->m_nPhase = 1;
            cr->m_nState = 2;
        }
        const uint8_t header[kHeader] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x99, 0x02, 0x00, 0x5e, 0x10,
                                         0x00, 0x01, 0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01};
        std::memcpy(input.m_abFrameHeader.Write(), header, kHeader);
        output.m_wFrameId = Swap16(0x8002);
        providers[0] = &input;
        consumers[0] = &output;
        station.m_ppProviderIocrs = providers;
        station.m_nProviderIocrs = 1;
        station.m_ppConsumerIocrs = consumers;
        station.m_nConsumerIocrs = 1;

        ok = stack.PrepareStationStates();
        PnStackStationState* state = stack.GetStationState(&station);
        ok = ok && state;
        if (ok) {
            state->pSubmodules =
                static_cast<PnSubmoduleImage*>(QvMemAllocate(sizeof(PnSubmoduleImage) * count, this, 0));
            ok = state->pSubmodules != nullptr;
        }
        if (ok) {
            std::memset(state->pSubmodules, 0, sizeof(PnSubmoduleImage) * count);
            state->nSubmodules = count;
        }

        received.assign(16 + csdu + 4, 0);
        std::memcpy(received.data(), kOwnMac, 6);
        std::memcpy(received.data() + 6, kPeerMac, 6);
        StoreBe16(received.data() + 12, 0x8892);
        StoreBe16(received.data() + 14, 0x8002);
        received[16 + csdu + 2] = 0x35;
        return ok ? state->pSubmodules : nullptr;
    }

private:
    uint16_t m_counter = 0;
};

}  // namespace objrig
