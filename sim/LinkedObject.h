// A recording linked object: every request code with its argument, flags and buffer is kept;
// answers are scripted per code, or per code and argument (a slot's module state for request 44), the
// latter first. It has no terminal slots unless told; told, it reports their count, idents, sizes
// (bits) and image offsets, slot 1 first. Parameters set through its IComponentObject are kept by id;
// every dictionary entry written is kept with its data.
#pragma once
#include "sim/SimObjectIdentity.h"
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include "platform/ComponentObject.h"
#include "platform/LinkedObject.h"
#include "sim/SimClock.h"

namespace sim {

class CSimTaskDriver;

class CSimLinkedObject final : public IPnLinkedObject, public IComponentObject {
public:
    struct Request {
        uint32_t code;
        uint32_t argument;
        uint32_t cbBuffer;
        uint32_t flags;
        std::vector<uint8_t> data;  // the buffer as handed over (up to 4096 bytes)
    };
    struct Answer {
        QvResult result = 0;
        std::vector<uint8_t> data;  // copied into the caller's buffer, at most its length
    };
    // A terminal slot on the bus: its idents, data sizes in bits and where its data lie in the process
    // image (inputs in area 1, outputs in area 0); without offsets the linked object keeps its image
    // itself (GetSlotOffsets fails). A terminal with a data step lays its data out in steps of that
    // many bytes (LinkedOp5 answers it; 0: the operation is not served).
    struct TerminalSlot {
        uint32_t moduleIdent = 0;
        uint32_t submoduleIdent = 0;
        uint32_t inputBits = 0;
        uint32_t outputBits = 0;
        bool placed = true;
        uint32_t inputOffset = 0;
        uint32_t outputOffset = 0;
        uint32_t dataStep = 0;
    };
    // A dictionary write (WriteEntry): module position, index, subindex, access and the data.
    struct EntryWrite {
        uint32_t module;
        uint32_t index;
        uint32_t subindex;
        uint32_t access;
        std::vector<uint8_t> data;
    };

    CSimLinkedObject(CSimClock& clock, CSimTaskDriver* driver);

    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }

    // IPnLinkedObject
    QvResult LinkedRequest(uint32_t code, uint32_t argument, void* pBuffer, uint32_t cbBuffer, uint32_t flags) override;
    QvResult LinkedReserved4() override;
    QvResult LinkedOp5(uint32_t a, uint32_t b, void* pBuffer, uint32_t cbBuffer) override;
    QvResult GetSlotOffsets(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset, uint32_t flags) override;
    QvResult LinkedReserved7() override;
    QvResult SetSlotLengths(uint32_t slot, uint32_t inputLength, uint32_t outputLength, uint32_t flags) override;
    QvResult GetSlotSizes(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t flags) override;
    QvResult SetSlotAddress(uint32_t slot, uint32_t value) override;
    QvResult GetSlotIdents(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent) override;
    QvResult GetSlotDiagnosis(uint32_t slot, void* pBuffer68) override;
    QvResult GetSlotCount(uint32_t* pCount) override;
    QvResult GetCycleStartTime(uint64_t* pTimeNs) override;
    QvResult LinkedReserved15() override;
    QvResult GetTimeSince2000(uint64_t* pTimeNs) override;
    QvResult LinkedReserved17() override;
    QvResult GetCycleTime(uint32_t* pCycleTimeUs) override;
    QvResult LinkedReserved19() override;
    QvResult WriteEntry(uint32_t module, uint32_t index, uint32_t subindex, const void* pData, uint32_t cbData,
                        uint32_t access) override;

    // IComponentObject
    QvResult GetClassId(QvGuid* pClassId) override { return m_Identity.GetClassId(pClassId); }
    QvResult GetObjectId(uint32_t* pObjectId) override { return m_Identity.GetObjectId(pObjectId); }
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) override
    {
        return m_Identity.GetObjectName(pBuffer, cbBuffer);
    }
    QvResult SetObjectId(uint32_t objectId) override { return m_Identity.SetObjectId(objectId); }
    QvResult SetObjectName(const char* pName) override { return m_Identity.SetObjectName(pName); }
    QvResult SetObjectState(int32_t state, IObjectServer* pServer, const void* pInitParams) override;
    QvResult GetObjectState(int32_t* pState) override;
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) override;
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) override;
    QvResult GetSecondaryId(uint32_t* pId) override { return m_Identity.GetSecondaryId(pId); }
    QvResult SetSecondaryId(uint32_t id) override { return m_Identity.SetSecondaryId(id); }

    // Host side.
    void SetAnswer(uint32_t code, const Answer& answer);
    void SetAnswer(uint32_t code, uint32_t argument, const Answer& answer);
    std::vector<Request> Requests() const;
    std::vector<uint32_t> RequestCodes() const;
    // Other operations in order ("SetSlotLengths(1,8,8)", "WriteEntry(0,0x1C12,0,3)", ...).
    std::vector<std::string> Operations() const;
    std::map<uint32_t, std::vector<uint8_t>> Parameters() const;
    void SetTerminalSlots(std::vector<TerminalSlot> slots);
    std::vector<TerminalSlot> TerminalSlots() const;
    // The terminal in a slot replaced by another (a plug): its idents now.
    void SetSlotIdents(uint32_t slot, uint32_t moduleIdent, uint32_t submoduleIdent);
    std::vector<EntryWrite> EntryWrites() const;
    void Clear();
    uint32_t References() const { return m_cRef; }

private:
    void LogOp(const std::string& op);

    CSimClock& m_clock;
    CSimTaskDriver* m_driver;
    std::atomic<uint32_t> m_cRef{1};
    mutable std::mutex m_lock;
    std::map<uint32_t, Answer> m_answers;
    std::map<std::pair<uint32_t, uint32_t>, Answer> m_argumentAnswers;
    std::vector<Request> m_requests;
    std::vector<std::string> m_ops;
    std::map<uint32_t, std::vector<uint8_t>> m_params;
    std::vector<TerminalSlot> m_slots;
    std::vector<EntryWrite> m_entryWrites;
    CSimObjectIdentity m_Identity;
    int32_t m_state = 8;
};

}  // namespace sim
