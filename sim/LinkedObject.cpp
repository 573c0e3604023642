/*
 * Answers a component's bus requests from what the host has scripted and records what was asked,
 * so that the host can read it back later. Requests are matched against the answer tables, slot
 * queries read the slot list set by SetTerminalSlots, and times come from the clock or the task
 * driver. The records, answers, slots, parameters and object state share one mutex, and the host's
 * getters return copies taken under it. Scripted answers and slots have to be in place before the
 * component asks.
 */
#include "sim/LinkedObject.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/TaskDriver.h"

namespace sim {

namespace {
constexpr size_t kMaxRecords = 100000;                    // requests kept; beyond that the oldest are not kept
constexpr uint64_t k2000In100ns = 125911584000000000ull;  // 2000-01-01 in 100-ns units since 1601

// Formats one operation text with up to four numbers. Arguments the format does not use are
// ignored, and text beyond 95 characters is cut.
std::string Format(const char* fmt, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}
}  // namespace

// The clock and the driver are borrowed and have to outlive this object. The driver may be null:
// GetCycleStartTime then falls back to the clock and GetCycleTime reports that it is not
// initialised.
CSimLinkedObject::CSimLinkedObject(CSimClock& clock, CSimTaskDriver* driver) : m_clock(clock), m_driver(driver) {}

QvResult CSimLinkedObject::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IPnLinkedObject || iid == qv::IID_IObjectBase)
        *ppv = static_cast<IPnLinkedObject*>(this);
    else if (iid == qv::IID_IComponentObject)
        *ppv = static_cast<IComponentObject*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

// Takes no lock itself: the caller must already hold m_lock, which is not recursive. Once
// kMaxRecords texts are held, further ones are dropped until Clear.
void CSimLinkedObject::LogOp(const std::string& op)
{
    if (m_ops.size() < kMaxRecords) m_ops.push_back(op);
}

QvResult CSimLinkedObject::LinkedRequest(uint32_t code, uint32_t argument, void* pBuffer, uint32_t cbBuffer,
                                         uint32_t flags)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_requests.size() < kMaxRecords) {
        Request r{code, argument, cbBuffer, flags, {}};
        // The buffer serves both directions, so its incoming bytes have to be copied before an
        // answer overwrites them. At most 4096 bytes are kept, while cbBuffer in the record still
        // shows the full length.
        if (pBuffer) {
            auto* p = static_cast<const uint8_t*>(pBuffer);
            r.data.assign(p, p + std::min<uint32_t>(cbBuffer, 4096));
        }
        m_requests.push_back(std::move(r));
    }
    const Answer* answer = nullptr;
    // The answer for the exact pair goes before the one for the code alone. With answers set for
    // code 44 and for 44 with argument 2, argument 2 gets its own answer and argument 3 gets the
    // general one.
    if (auto a = m_argumentAnswers.find({code, argument}); a != m_argumentAnswers.end())
        answer = &a->second;
    else if (auto c = m_answers.find(code); c != m_answers.end())
        answer = &c->second;
    if (!answer) return 0;  // a notification: taken, nothing to answer
    // Copies the shorter of the two lengths: a 6-byte answer into a 4-byte buffer gives 4 bytes,
    // and a 2-byte answer leaves the last two bytes as the caller had them. The result code does
    // not tell of the cut.
    if (pBuffer && !answer->data.empty())
        std::memcpy(pBuffer, answer->data.data(), std::min<size_t>(cbBuffer, answer->data.size()));
    return answer->result;
}

// Terminal slots, numbered from 1.
QvResult CSimLinkedObject::GetSlotCount(uint32_t* pCount)
{
    if (!pCount) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    LogOp("GetSlotCount");
    *pCount = uint32_t(m_slots.size());
    return 0;
}

QvResult CSimLinkedObject::GetSlotOffsets(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset, uint32_t)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("GetSlotOffsets(%u)", slot));
    // Slot 0 has to be refused before slot - 1 is used as an index, since it would wrap around. A
    // slot that exists but is not placed gives the same error as an unknown one. The call was
    // logged before these checks, so refused calls show up in Operations as well.
    if (slot == 0 || slot > m_slots.size() || !m_slots[slot - 1].placed) return qv::QV_E_NOTFOUND;
    if (!pInputOffset || !pOutputOffset) return qv::E_POINTER;
    *pInputOffset = m_slots[slot - 1].inputOffset;
    *pOutputOffset = m_slots[slot - 1].outputOffset;
    return 0;
}

QvResult CSimLinkedObject::GetSlotSizes(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("GetSlotSizes(%u)", slot));
    if (slot == 0 || slot > m_slots.size()) return qv::QV_E_NOTFOUND;
    // The slot is checked before the pointers, so an unknown slot with null pointers reports not
    // found.
    if (!pInputSize || !pOutputSize) return qv::E_POINTER;
    *pInputSize = m_slots[slot - 1].inputBits;
    *pOutputSize = m_slots[slot - 1].outputBits;
    return 0;
}

QvResult CSimLinkedObject::GetSlotIdents(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("GetSlotIdents(%u)", slot));
    if (slot == 0 || slot > m_slots.size()) return qv::QV_E_NOTFOUND;
    if (!pModuleIdent || !pSubmoduleIdent) return qv::E_POINTER;
    *pModuleIdent = m_slots[slot - 1].moduleIdent;
    *pSubmoduleIdent = m_slots[slot - 1].submoduleIdent;
    return 0;
}

// No slot has diagnosis data here; the query leaves its trace in the log and the buffer is not
// touched.
QvResult CSimLinkedObject::GetSlotDiagnosis(uint32_t slot, void*)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("GetSlotDiagnosis(%u)", slot));
    return qv::QV_E_NOTFOUND;
}

// The lengths are only logged. The slot list keeps its sizes, so GetSlotSizes goes on reporting
// what the host set.
QvResult CSimLinkedObject::SetSlotLengths(uint32_t slot, uint32_t inputLength, uint32_t outputLength, uint32_t)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("SetSlotLengths(%u,%u,%u)", slot, inputLength, outputLength));
    return 0;
}

QvResult CSimLinkedObject::SetSlotAddress(uint32_t slot, uint32_t value)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("SetSlotAddress(%u,%u)", slot, value));
    return 0;
}

QvResult CSimLinkedObject::WriteEntry(uint32_t module, uint32_t index, uint32_t subindex, const void* pData,
                                      uint32_t cbData, uint32_t access)
{
    // A null pointer is accepted only together with length 0, which is recorded as a write with
    // empty data.
    if (!pData && cbData) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("WriteEntry(%u,0x%X,%u,0x%X)", module, index, subindex, access));
    // The operation text carries no data, so the bytes are kept in this second list, which has its
    // own limit of kMaxRecords.
    if (m_entryWrites.size() < kMaxRecords) {
        auto* p = static_cast<const uint8_t*>(pData);
        m_entryWrites.push_back({module, index, subindex, access, std::vector<uint8_t>(p, p + cbData)});
    }
    return 0;
}

// A terminal slot's data step (4 bytes).
QvResult CSimLinkedObject::LinkedOp5(uint32_t a, uint32_t b, void* pBuffer, uint32_t cbBuffer)
{
    std::lock_guard<std::mutex> g(m_lock);
    LogOp(Format("LinkedOp5(%u,%u)", a, b));
    // A slot without a data step answers just like a slot that does not exist. With dataStep 2,
    // the caller gets the 32-bit value 2 in the first 4 bytes of its buffer.
    if (a == 0 || a > m_slots.size() || m_slots[a - 1].dataStep == 0) return qv::E_NOTIMPL;
    if (!pBuffer || cbBuffer < 4) return qv::E_POINTER;
    const uint32_t step = m_slots[a - 1].dataStep;
    std::memcpy(pBuffer, &step, 4);
    return 0;
}

// With a driver this is the start of its current period, and without one the clock's present time.
// It takes no lock and leaves no operation text.
QvResult CSimLinkedObject::GetCycleStartTime(uint64_t* pTimeNs)
{
    if (!pTimeNs) return qv::E_POINTER;
    *pTimeNs = m_driver ? m_driver->PeriodStartNs() : m_clock.NowNs();
    return 0;
}

QvResult CSimLinkedObject::GetTimeSince2000(uint64_t* pTimeNs)
{
    if (!pTimeNs) return qv::E_POINTER;
    // The clock counts 100-ns units since 1601, and the result is in nanoseconds since 2000: 5
    // units past the start of 2000 give 500. An earlier time gives 0, as the unsigned subtraction
    // would wrap.
    uint64_t now = m_clock.Now100ns();
    *pTimeNs = now > k2000In100ns ? (now - k2000In100ns) * 100 : 0;
    return 0;
}

QvResult CSimLinkedObject::GetCycleTime(uint32_t* pCycleTimeUs)
{
    if (!pCycleTimeUs) return qv::E_POINTER;
    if (!m_driver) return qv::QV_E_NOTINIT;
    *pCycleTimeUs = m_driver->CycleTimeUs();
    return 0;
}

QvResult CSimLinkedObject::LinkedReserved4()
{
    return qv::E_NOTIMPL;
}
QvResult CSimLinkedObject::LinkedReserved7()
{
    return qv::E_NOTIMPL;
}
QvResult CSimLinkedObject::LinkedReserved15()
{
    return qv::E_NOTIMPL;
}
QvResult CSimLinkedObject::LinkedReserved17()
{
    return qv::E_NOTIMPL;
}
QvResult CSimLinkedObject::LinkedReserved19()
{
    return qv::E_NOTIMPL;
}

// IComponentObject: the 4-byte object ids the component hands over, and identity.

QvResult CSimLinkedObject::SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index)
{
    // Parameters have no index groups here, so an index other than 0 is refused before anything
    // else is looked at.
    if (index != 0) return qv::QV_E_INVALIDGRP;
    if (!pData && cb) return qv::E_POINTER;
    if (cb > 65536) return qv::QV_E_INVALIDSIZE;
    std::lock_guard<std::mutex> g(m_lock);
    auto* p = static_cast<const uint8_t*>(pData);
    // Replaces the whole earlier value of this id. With cb 0 the id is kept with an empty value,
    // which GetParameter finds, unlike an id that was never set.
    m_params[id].assign(p, p + cb);
    return 0;
}

QvResult CSimLinkedObject::GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index)
{
    if (index != 0) return qv::QV_E_INVALIDGRP;
    // The caller provides the memory: *ppData must already point to a buffer of *pcb bytes.
    // Nothing is allocated here.
    if (!pcb || !ppData || !*ppData) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_params.find(id);
    if (it == m_params.end()) return qv::QV_E_INVALIDOFFSET;
    // A short buffer is left untouched and the needed size is reported. For a 4-byte parameter and
    // *pcb of 2, *pcb becomes 4 and the caller can try again with enough room.
    if (*pcb < it->second.size()) {
        *pcb = uint32_t(it->second.size());
        return qv::QV_E_INVALIDSIZE;
    }
    std::memcpy(*ppData, it->second.data(), it->second.size());
    *pcb = uint32_t(it->second.size());
    return 0;
}

// Any state is taken as it comes, with no check of the transition; the server and the init
// parameters are not used.
QvResult CSimLinkedObject::SetObjectState(int32_t state, IObjectServer*, const void*)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_state = state;
    return 0;
}

QvResult CSimLinkedObject::GetObjectState(int32_t* pState)
{
    if (!pState) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pState = m_state;
    return 0;
}

// Host side.

void CSimLinkedObject::SetAnswer(uint32_t code, const Answer& answer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_answers[code] = answer;
}

// Setting the same pair again replaces its answer and leaves the general answer for the code in
// place.
void CSimLinkedObject::SetAnswer(uint32_t code, uint32_t argument, const Answer& answer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_argumentAnswers[{code, argument}] = answer;
}

std::vector<CSimLinkedObject::Request> CSimLinkedObject::Requests() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

std::vector<uint32_t> CSimLinkedObject::RequestCodes() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<uint32_t> codes;
    for (auto& r : m_requests) codes.push_back(r.code);
    return codes;
}

std::vector<std::string> CSimLinkedObject::Operations() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_ops;
}

std::map<uint32_t, std::vector<uint8_t>> CSimLinkedObject::Parameters() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_params;
}

// Replaces the whole list, and the position in the vector decides the slot number: element 0 is
// slot 1.
void CSimLinkedObject::SetTerminalSlots(std::vector<TerminalSlot> slots)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_slots = std::move(slots);
}

std::vector<CSimLinkedObject::TerminalSlot> CSimLinkedObject::TerminalSlots() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_slots;
}

void CSimLinkedObject::SetSlotIdents(uint32_t slot, uint32_t moduleIdent, uint32_t submoduleIdent)
{
    std::lock_guard<std::mutex> g(m_lock);
    // An unknown slot is passed over silently. For a known one only the idents change; sizes,
    // offsets and data step stay.
    if (slot == 0 || slot > m_slots.size()) return;
    m_slots[slot - 1].moduleIdent = moduleIdent;
    m_slots[slot - 1].submoduleIdent = submoduleIdent;
}

std::vector<CSimLinkedObject::EntryWrite> CSimLinkedObject::EntryWrites() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_entryWrites;
}

// Forgets what was recorded but keeps what was set up: answers, slots, parameters and the object
// state survive, so a new round can start with the same script.
void CSimLinkedObject::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.clear();
    m_ops.clear();
    m_entryWrites.clear();
}

}  // namespace sim
