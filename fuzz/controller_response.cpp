// Fuzzes the controller's reading of a device's CM answers past the Connect: a controller's device
// station (access point, 8 input bytes in slot 1, 8 output bytes in slot 2), built once, whose AR starts
// each input with a fresh Connect sent; the input's answers then reach CPnCm::HandleCmResponse as its
// client activity received them (Release, Control, Read, Write and the notification read, and Connects
// again), with the AR cycle run after each. Input: records of {u8 control, ...}. Control bits 0-2: 0-4
// and 5 (the notification read, 7) an answer of that operation {u32 PNIO status as the NDR header
// carries it, u32 ArgsLength, u16 length, the blocks}; 6 a host read of slot (next byte) held for the AR
// cycle; 7 a request of the device to the controller's CM server {u8 operation (modulo 13), u16 length,
// the request from its NDR header on}, in a buffer of exactly its size. Bits 3-5: that many more AR
// cycles; bit 6: the AR put in data exchange first, as a device's ApplicationReady would. Seeds in
// corpus/controller_response: the good Connect answer alone and followed by the PrmEnd answer, the
// device's ApplicationReady, a host read's answer or a Release answer, and a refused Connect.
#include <cstring>
#include <memory>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmExchange.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"
#include "tests/cm/ControllerEntry.h"
#include "tests/component/PnReceiveHarness.h"

namespace {

const uint8_t kArUuid[16] = {0x6B, 0x2F, 0x1D, 0x4E, 0x0A, 0x31, 0x4C, 0x55,
                             0x9E, 0x61, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E};

struct World {
    rxtest::CReceiveHarness h;
    CPnStation* device = nullptr;
    CPnCm* cm = nullptr;
    CPnRpcActivity* client = nullptr;

    World()
    {
        const cmtest::ControllerDevice c =
            cmtest::BuildControllerDevice(h, cmtest::ControllerEntry(kArUuid), 1, 0xC000);
        if (!c.cm) __builtin_trap();
        device = c.device;
        cm = c.cm;
        client = c.client;
    }
    ~World() { h.Teardown(); }

    // The AR released whatever the last input left, its pauses over, and its next Connect sent.
    bool Restart()
    {
        ArEntry& ar = cm->m_pArs[0];
        if (ar.m_nARStatus != kArStatusFree) cm->ReleaseAr(&ar);
        if (device->m_pHeldRecordRequest) {
            h.stack->FreeMessage(device->m_pHeldRecordRequest);
            device->m_pHeldRecordRequest = nullptr;
        }
        for (uint32_t i = 0; i < 4 && ar.m_nARStatus != kArStatusConnectSent; ++i) {
            ar.m_dwFlags &= ~(kArFlagAbortRequested | kArFlagControlledAbort | kArFlagReleasePending);
            ar.SetReconnect(0);
            ar.SetAbort(0);
            std::memcpy(ar.m_ARUUID, kArUuid, 16);  // a release gave it up: the seeds' answers name this one
            device->m_byDcpState = 6;               // named and addressed: the Connect goes out
            Step(2);
        }
        return ar.m_nARStatus == kArStatusConnectSent;
    }

    void Step(uint32_t cycles)
    {
        for (uint32_t i = 0; i < cycles; ++i) {
            h.stack->TickTimers();
            h.stack->m_nStartupRequestsThisCycle = 0;
            cm->RunArCycle();
        }
        h.Sent(0).clear();
    }

    // The answer as the activity received it: the NDR header's status and ArgsLength, then the blocks.
    void Answer(uint16_t operation, uint32_t status, uint32_t argsLength, const uint8_t* blocks, uint32_t cb)
    {
        uint8_t* body = client->GetRxBuffer(pnrpc::kFrameBody + kCmRpcResponseBuffer, 0);
        if (!body) return;
        if (cb > kCmRpcResponseBuffer - kCmNdrHeaderSize) cb = kCmRpcResponseBuffer - kCmNdrHeaderSize;
        std::memset(body, 0, kCmRpcResponseBuffer);
        StoreLe32(body, status);
        StoreLe32(body + 4, argsLength);
        std::memcpy(body + kCmNdrHeaderSize, blocks, cb);
        client->m_cbReceivedBody = kCmNdrHeaderSize + cb;
        cm->HandleCmResponse(operation, body, client, 0, kCmTransportRpc);
    }

    // A request of the device (an ApplicationReady, an alarm's notification) to the CM server.
    void Request(uint16_t operation, const uint8_t* request, uint32_t cb)
    {
        std::vector<uint8_t> buffer(request, request + cb);
        CmExchange x;
        x.operation = operation;
        x.kind = kCmTransportRpc;
        x.pRequest = buffer.data();
        x.cbRequest = x.cbBuffer = cb;
        x.pReadBuffer = buffer.data();
        x.cbReadBuffer = cb;
        x.port = 0;
        cm->ServeCmRequest(x);
    }
};

const uint16_t kOperations[6] = {kCmOpConnect, kCmOpRelease, kCmOpRead,
                                 kCmOpWrite,   kCmOpControl, kCmOpReadNotification};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    // Built once (a world costs far more than an input): each input starts from a fresh Connect.
    static World w;
    if (!w.Restart()) __builtin_trap();  // the AR never got back to a Connect sent
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        const uint8_t kind = control & 7;
        if (control & 0x40) w.cm->m_pArs[0].m_nARStatus = kArStatusDataExchange;
        if (kind < 6) {
            if (size - at < 10) break;
            const uint32_t status = LoadLe32(data + at);
            const uint32_t argsLength = LoadLe32(data + at + 4);
            uint32_t cb = LoadLe16(data + at + 8);
            at += 10;
            if (cb > size - at) cb = uint32_t(size - at);
            w.Answer(kOperations[kind], status, argsLength, data + at, cb);
            at += cb;
        } else if (kind == 6) {
            if (at >= size) break;
            cmtest::HoldRecordRead(*w.h.stack, *w.device, w.client, data[at++] & 3);
        } else {
            if (size - at < 3) break;
            const uint16_t operation = uint16_t(data[at] % 13);
            uint32_t cb = LoadLe16(data + at + 1);
            at += 3;
            if (cb > size - at) cb = uint32_t(size - at);
            w.Request(operation, data + at, cb);
            at += cb;
        }
        w.Step(1 + ((control >> 3) & 7));
    }
    return 0;
}
