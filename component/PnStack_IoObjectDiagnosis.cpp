// The host's IO objects report diagnoses of the submodules bound to them (kind 0x40, numbered in
// m_nPortIndex) in a 48-byte state record; the acyclic cycle reads them when the host asks for it.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kIoObjectSlots = 64;
constexpr uint32_t kStateRecordSize = 48;
// The record's flag word is its first 32-bit word; the channel error type stands at byte 42.
constexpr uint32_t kStateFlagsOffset = 0;
constexpr uint32_t kStateValueOffset = 42;
constexpr uint32_t kStateSet = 0x1;
constexpr uint32_t kStateClear = 0x2;

bool IsEmpty(const uint8_t* p, uint32_t cb)
{
    for (uint32_t i = 0; i < cb; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

void CPnStack::PollIoObjectDiagnosis(CPnStation* pStation)
{
    if (!pStation || !pStation->m_ppCm) return;
    for (uint32_t object = 0; object < kIoObjectSlots; ++object) {
        if (!HasIoObject(object)) continue;
        uint8_t record[kStateRecordSize] = {};
        void* p = record;
        uint32_t cb = sizeof record;
        // A record shorter than its fields, or one the object does not give, changes nothing.
        if (ReadHostRecord(kPnHostRecordIoState, &p, &cb, object) != 0 || p != record || cb < kStateRecordSize ||
            IsEmpty(record, kStateRecordSize))
            continue;
        const uint32_t flags = LoadLe32(record + kStateFlagsOffset);
        const uint16_t value = LoadLe16(record + kStateValueOffset);
        if (!(flags & (kStateSet | kStateClear))) continue;
        for (uint16_t c = 0; c < pStation->m_nCm; ++c) {
            CPnCm* cm = pStation->m_ppCm[c];
            for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
                SubmoduleEntry& s = cm->m_pSubmodules[i];
                if (!(s.m_wKind & kSubmoduleKindTerminal) || s.m_nPortIndex != object) continue;
                cm->SetIoObjectDiagnosis(&s, value, (flags & kStateSet) ? 1 : 0);
            }
        }
    }
}
