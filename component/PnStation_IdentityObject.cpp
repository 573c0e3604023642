// CPnStation::ReadIdentityObject (station slot 23): the object-dictionary view of a station's identity
// texts, summary and diagnosis buffer for other components of the runtime.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint8_t kOdOk = 0;
constexpr uint8_t kOdNoData = 4;
constexpr uint8_t kOdNoObject = 8;
constexpr uint8_t kOdNoSubindex = 17;
constexpr uint8_t kArStatusRunning = 1;

struct Out {
    uint8_t* p;
    uint32_t cb;
    uint32_t* pcb;
    // Writes a value; a buffer too small for it takes nothing and reports no data.
    bool Put(const void* data, uint32_t n)
    {
        if (!p || n > cb) return false;
        std::memcpy(p, data, n);
        if (pcb) *pcb = n;
        return true;
    }
    bool U8(uint8_t v) { return Put(&v, 1); }
    bool U16(uint16_t v) { return Put(&v, 2); }
};

// Width of each submodule attribute's value: API, slot, subslot, module and submodule ident, module
// and submodule state, AR number.
constexpr uint8_t kAttributeWidth[9] = {0, 4, 2, 2, 4, 4, 2, 2, 2};

// Entries of the ARs' ModuleDiff lists, numbered across the running ARs of every CM object: 15
// attributes to an entry, 17 entries to an object index.
uint8_t ReadSubmoduleAttribute(CPnStation& station, uint16_t d, uint8_t subindex, Out& out)
{
    CPnCm* const* cms = station.m_ppCm;
    const bool controller = station.IsController();
    const uint32_t n = subindex / 15u + 17u * (d - 2u);
    const uint16_t attribute = subindex < 16 ? subindex : (subindex % 15 ? subindex % 15 : 15);
    uint32_t before = 0;
    for (uint16_t c = 0; cms && c < station.m_nCm; ++c) {
        CPnCm* cm = cms[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
            const ArEntry& ar = cm->m_pArs[a];
            // A device's running AR is the primary (or assigned) one of the CM object. A controller's
            // AR never carries those flags: it is the only application AR of its CM object, and the
            // ModuleDiff entries it parsed are what it answers here.
            if (ar.m_nARStatus != kArStatusRunning ||
                (!controller && !(ar.m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned))))
                continue;
            if (n >= before + ar.m_nModuleDiffCount) {
                before += ar.m_nModuleDiffCount;
                continue;
            }
            uint32_t value = 0;
            const uint32_t r = cm->GetSubmoduleAttribute(uint8_t(a), uint16_t(n - before), attribute, &value);
            if (r != 0 || attribute >= sizeof kAttributeWidth) return kOdNoSubindex;
            uint8_t b[4];
            StoreLe32(b, value);
            return out.Put(b, kAttributeWidth[attribute]) ? kOdOk : kOdNoData;
        }
    }
    return kOdNoData;
}

} // namespace

QvResult CPnStation::ReadIdentityObject(uint16_t index, uint8_t subindex, uint8_t* pData, uint32_t cbData,
                                        uint32_t* pcbData, uint8_t* pError, uint32_t writeFlag)
{
    if (pcbData) *pcbData = 0;
    uint8_t error = kOdOk;
    Out out{pData, cbData, pcbData};
    auto text = [&](const char* t, uint32_t n) {
        if (!out.Put(t, n)) error = kOdNoData;
    };

    if (index == 0x100A) {
        text(m_Texts.szVersionSource, uint32_t(strnlen(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource)));
    } else if ((index & 0xFF00) == 0xF900) {
        switch (subindex) {
        case 0: if (!out.U8(14)) error = kOdNoData; break;
        case 1: text(m_Texts.szImFunction, sizeof m_Texts.szImFunction); break;
        case 2: text(m_Texts.szImLocation, sizeof m_Texts.szImLocation); break;
        case 3: text(m_Texts.szImDate, sizeof m_Texts.szImDate); break;
        case 4: text(m_Texts.szImDescriptor, sizeof m_Texts.szImDescriptor); break;
        case 5: text(m_Texts.szImSignature, sizeof m_Texts.szImSignature - 1); break;
        case 6: text(m_Texts.szOrderId, sizeof m_Texts.szOrderId); break;
        case 7: text(m_Texts.szSerialNumber, sizeof m_Texts.szSerialNumber); break;
        case 8: text(m_Texts.szSwRevision, sizeof m_Texts.szSwRevision); break;
        case 9: if (!out.U16(m_wHardwareRevision)) error = kOdNoData; break;
        case 10: text(m_Texts.szDeviceType, sizeof m_Texts.szDeviceType); break;
        case 11: text(m_Texts.szDefaultNameStem, sizeof m_Texts.szDefaultNameStem); break;
        case 12: text(m_Texts.szSysContact, sizeof m_Texts.szSysContact); break;
        case 13: text(m_Texts.szSysName, sizeof m_Texts.szSysName); break;
        case 14: text(m_Texts.szSysLocation, sizeof m_Texts.szSysLocation); break;
        default: error = kOdNoSubindex; break;
        }
    } else if ((index & 0xF000) == 0xA000) {
        const uint16_t d = index & 0xF;
        if (d == 1) {
            error = kOdNoSubindex;
        } else if (d == 0 && IsController()) {
            switch (subindex) {
            case 0: if (!out.U8(4)) error = kOdNoData; break;
            case 1: {
                uint8_t summary[24] = {};
                uint16_t inputs = 0, outputs = 0;
                for (uint16_t c = 0; c < m_nCm; ++c)
                    for (uint16_t a = 0; m_ppCm[c] && m_ppCm[c]->m_pArs && a < m_ppCm[c]->m_nArCount; ++a) {
                        inputs = uint16_t(inputs + m_ppCm[c]->m_pArs[a].m_nInputCrCount);
                        outputs = uint16_t(outputs + m_ppCm[c]->m_pArs[a].m_nOutputCrCount);
                    }
                StoreLe16(summary + 0, uint16_t(m_wStationStatus));
                StoreLe16(summary + 2, uint16_t(m_wStationStatus >> 16));
                StoreLe16(summary + 4, inputs);
                StoreLe16(summary + 6, outputs);
                StoreLe32(summary + 8, uint32_t(uint64_t(m_wReduction) * m_dwSendClockFactor * 31250u / 1000u));
                if (!out.Put(summary, sizeof summary)) error = kOdNoData;
                break;
            }
            case 2: if (!out.Put(m_abDiagnosis, sizeof m_abDiagnosis)) error = kOdNoData; break;
            case 3:
                if (writeFlag && pData && cbData && (pData[0] & 0x1)) {
                    std::memset(m_abDiagnosis, 0, sizeof m_abDiagnosis);
                    m_byDiagnosisWrite = 0;
                    m_nDiagnosisCount = 0;
                    m_wStateFlags &= uint16_t(~kStationStateNewEvents);
                } else if (!out.U8(0)) {
                    error = kOdNoData;
                }
                break;
            case 4: if (!out.U16(m_nDiagnosisCount)) error = kOdNoData; break;
            default: break;
            }
        } else if (d == 0) {
            // Device role: ten subindices per AR in data exchange.
            uint16_t running = 0;
            for (uint16_t c = 0; c < m_nCm; ++c)
                for (uint16_t a = 0; m_ppCm[c] && m_ppCm[c]->m_pArs && a < m_ppCm[c]->m_nArCount; ++a)
                    if (m_ppCm[c]->m_pArs[a].m_nARStatus == kArStatusRunning) ++running;
            if (subindex == 0) {
                if (!out.U8(uint8_t(10 * running))) error = kOdNoData;
            } else if (subindex % 10 == 0) {
                error = kOdNoSubindex;
            } else {
                uint32_t slot = (subindex - 1u) / 10u;
                if (slot < running) {
                    const ArEntry* ar = nullptr;
                    for (uint16_t c = 0, n = 0; c < m_nCm && !ar; ++c)
                        for (uint16_t a = 0; m_ppCm[c] && m_ppCm[c]->m_pArs && a < m_ppCm[c]->m_nArCount; ++a, ++n)
                            if (n == slot) {
                                ar = &m_ppCm[c]->m_pArs[a];
                                break;
                            }
                    if (ar) {
                        if (ar->m_nARStatus != kArStatusRunning) error = kOdNoData;
                        const uint32_t kind = subindex % 10u;
                        const bool input = kind == 1 || (kind >= 3 && kind <= 5);
                        const IocrEntry* cr = input ? ar->m_pInputCrs : ar->m_pOutputCrs;
                        const uint8_t count = input ? ar->m_nInputCrCount : ar->m_nOutputCrCount;
                        const bool active = cr && count && cr->m_nState == 2;
                        if (kind == 1 || kind == 2) {
                            out.U8(active ? count : 0);
                        } else {
                            uint8_t values[2 * 255] = {};
                            uint32_t n = 0;
                            for (uint8_t i = 0; cr && i < count; ++i) {
                                const IocrEntry& e = cr[i];
                                // What the last frame received on the CR carried.
                                uint16_t v = 0;
                                if (e.m_nState == 2) {
                                    if (kind == 3 || kind == 6) v = e.m_nDataStatus;
                                    else if (kind == 4 || kind == 7) v = e.m_nTransferStatus;
                                    else v = e.m_wCycleCounter;
                                }
                                if (kind == 5 || kind == 8) StoreLe16(values + n, v), n += 2;
                                else values[n++] = uint8_t(v);
                            }
                            if (n) out.Put(values, n);
                        }
                    }
                }
            }
        } else {
            error = ReadSubmoduleAttribute(*this, d, subindex, out);
        }
    } else {
        error = kOdNoObject;
    }
    if (pError) *pError = error;
    return 0;
}
