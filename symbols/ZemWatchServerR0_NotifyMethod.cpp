// Notification methods of a dynamic entry: the value and change-check calls a watch samples with,
// and the call whose output the server sends as a notification of its own.
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/MethodCallContext.h"

namespace {

constexpr uint32_t kNotifyMessageHead = 60;  // header, stream length, one stamp and one sample head

struct BlockMethod {
    const uint8_t* method;
    uint32_t inputs;
    const uint8_t* args;
    uint8_t* working;
};

// Block: {first, second, in1, in2, output size, 0}, then each method's argument bytes and their copy.
BlockMethod MethodOf(void* blockPtr, bool second)
{
    auto* b = static_cast<uint8_t*>(blockPtr);
    const uint32_t in1 = LoadLe32(b + 16), in2 = LoadLe32(b + 20);
    BlockMethod m{};
    std::memcpy(&m.method, b + (second ? 8 : 0), sizeof m.method);
    m.inputs = second ? in2 : in1;
    // The second method's arguments lie behind the first's arguments and their equally long copy.
    // With in1 = 8 and in2 = 4 the first pair sits at 32 and 40, the second at 48 and 52.
    m.args = b + 32 + (second ? 2 * uint64_t(in1) : 0);
    m.working = const_cast<uint8_t*>(m.args) + m.inputs;
    return m;
}

} // namespace

// Follows the pDeRef chain from the handle's own entry to the first one that carries a method
// block, so the result need not be the entry the handle names. Null for a static handle, an entry
// without references or a chain without methods.
ZemDynSymbolArrayEntry* CZemWatchServerR0::NotificationEntry(uint32_t handle)
{
    if (!(handle & kZemHandleDynamic)) return nullptr;
    ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt) return nullptr;
    for (ZemDynSymbolArrayEntry* at = e; at; at = at->pDeRef)
        if ((at->flags & kDynFlagNotifyMethods) && at->pMethodBlock) return at;
    return nullptr;
}

// head, the entry the handle names, settles the instance; e, found along its chain, supplies the
// block and the adjust flag.
uint32_t CZemWatchServerR0::CallBlockMethod(const ZemDynSymbolArrayEntry* head, const ZemDynSymbolArrayEntry* e,
                                            bool second, uint8_t* out, uint32_t* pLength)
{
    const BlockMethod m = MethodOf(e->pMethodBlock, second);
    if (!m.method) return qv::ZEMERR_INVALIDPARM;
    LockPlcMemory();
    bool locked = true;
    PlcInstance instance;
    uint32_t r = ResolveMethodInstance(head, &instance);
    if (!r) {
        // The instance is resolved under the lock even for a method that then runs without it.
        // Clearing locked keeps the exit below from unlocking twice.
        if (MethodFlags(m.method) & kMethodFlagUnlocked) {
            UnlockPlcMemory();
            locked = false;
        }
        // Each call works on a fresh copy, so the stored arguments stay as the template for the
        // next one.
        std::memcpy(m.working, m.args, m.inputs);
        r = CallMethodByIndex(m_pSymData, m.method, instance.pInstance, m.inputs, m.working, pLength, out,
                              GetMethodContext(), (e->flags & kDynFlagAdjust) && (MethodFlags(m.method) & kMethodFlagFrame));
    }
    // Every exit gives the lock back, a failed resolution included.
    if (locked) UnlockPlcMemory();
    return r;
}

uint32_t CZemWatchServerR0::CallWatchMethod(uint32_t dynHandle, bool check, uint8_t* out, uint32_t* pLength)
{
    ZemDynSymbolArrayEntry* e = NotificationEntry(dynHandle);
    if (!e) return qv::ZEMERR_INVALIDACCESS;
    return CallBlockMethod(ZemGetDynSymbolArrayEntry(dynHandle), e, check, out, pLength);
}

uint32_t CZemWatchServerR0::CallNotificationMethod(const HuxAddr& target, uint32_t notificationHandle,
                                                   uint32_t maxSize, uint64_t time, uint32_t symbolHandle)
{
    ZemDynSymbolArrayEntry* e = NotificationEntry(symbolHandle);
    if (!e || !(e->flags & kDynFlagNotifyUnlocked)) return 1;
    // Summed in 64 bits: a maxSize of 0xFFFFFFF0 would wrap to 44 in 32 bits and pass the check
    // below.
    const uint64_t size = uint64_t(maxSize) + kNotifyMessageHead;
    if (size > UINT32_MAX) return 1;
    auto* msg = static_cast<uint8_t*>(AllocBuffer(uint32_t(size)));
    if (!msg) return 1;
    std::memset(msg, 0, kNotifyMessageHead);
    auto* h = reinterpret_cast<HuxHeader*>(msg);
    h->targetNetId = target.netId;
    h->targetPort = target.port;
    HuxAddr own{};
    GetOwnHuxAddress(&own);
    h->sourceNetId = own.netId;
    h->sourcePort = own.port;
    h->cmdId = ZemCmdDeviceNotification;
    h->stateFlags = HUX_STATE_ZEMCMD;
    h->invokeId = 1;
    StoreLe32(msg + 36, 1);
    StoreLe64(msg + 40, time);
    StoreLe32(msg + 48, 1);
    StoreLe32(msg + 52, notificationHandle);
    uint32_t length = maxSize;
    // The method writes its output straight behind the head; on an error the buffer is dropped
    // unsent.
    if (CallBlockMethod(ZemGetDynSymbolArrayEntry(symbolHandle), e, false, msg + kNotifyMessageHead, &length)) {
        FreeBuffer(msg);
        return 1;
    }
    if (length > maxSize) length = maxSize;
    StoreLe32(msg + 56, length);
    // The stream length counts what follows its own field: 24 bytes of stamp and sample head plus
    // the data. cbData adds the 4 bytes of the field itself, so a 4-byte sample gives 28 and 32.
    StoreLe32(msg + 32, length + 24);
    h->cbData = length + 28;
    SendHuxMessage(h);
    return 0;
}
