// Reads of the PDev records: which port or interface a request names, whether the record is answered,
// the wrappers of the port records, the multiple-block records PDRealData and PDExpectedData and the
// SNMP adjust records.
#include "records/PnCm_PdevRead.h"
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationTypes.h"
#include "net/PnPort.h"
#include "records/PnRecordServices.h"

using pdev::BeginBlock;
using pdev::EndBlock;

namespace {

// Answers PDev record reads into the caller's buffer. ReadPdevRecord takes slot, subslot and index
// from the request, decides whether that address is refused, answered empty or answered with data,
// and writes the outer framing itself. The bodies come from BuildPdevRecord through PdevAppender,
// which shares one bounded writer with the function, so the order of the calls is the order of the
// bytes. A multiple block has to be begun, filled and ended in that sequence, because its length
// is computed at the end. Overflow is not handled at each write: it stays in the writer and is
// tested once the record is complete.
constexpr uint16_t kInitSyncRecords = 0x100;  // the device serves PDSyncData reads
constexpr uint16_t kBlockPortDataReal = 0x020F;
constexpr uint16_t kBlockPortDataCheck = 0x0200;
constexpr uint16_t kBlockPortDataAdjust = 0x0202;
constexpr uint16_t kBlockMultiple = 0x0400;
constexpr uint16_t kBlockSnmpAdjust = 0x0300;
constexpr uint16_t kBlockSnmpAdjustShort = 0x0302;
constexpr uint16_t kBlockWriteRequest = 0x0008;
constexpr uint16_t kSnmpNoCommunityCheck = 0x00FF;
constexpr uint16_t kSnmpReadWrite = 2;
// The adjust bits for which the builder has a sub-block. A port whose set bits all lie outside
// this mask gets no PDPortDataAdjust block.
constexpr uint16_t kAdjustReported =
    kPnAdjustMauType | kPnAdjustPeerToPeerBoundary | kPnAdjustDcpBoundary | kPnAdjustDomainBoundary;

// Tests the top four bits alone, so the interface's 0x8000 passes as well as 0x8001. Callers that
// need a real port also check the low byte or compare the whole subslot with an entry.
bool IsPortSubslot(uint16_t subslot)
{
    return (subslot & 0xF000) == 0x8000;
}

}  // namespace

namespace {

// Appends what a builder writes at the writer's position.
struct PdevAppender {
    CPnCm* cm;
    CBoundedWriter& w;
    bool Append(uint16_t index, uint16_t port)
    {
        bool overflow = false;
        // The builder writes straight into the free part of this buffer through a writer of its
        // own. Zero bytes without overflow means that it has nothing to report, which leaves the
        // position unchanged and is no error.
        const uint32_t cb = cm->BuildPdevRecord(w.Current(), uint32_t(w.Remaining()), index, port, &overflow);
        // The builder's writer is separate, so its overflow would go unnoticed here. Asking for
        // one byte more than is left carries the failure over to the shared writer.
        if (overflow) return w.Need(w.Remaining() + 1);  // marks the writer failed
        w.Reserve(cb);
        return true;
    }
    // The 12-byte port-record wrapper around a builder's body.
    void Wrapped(uint16_t blockType, uint16_t slot, uint16_t subslot, uint16_t index, uint16_t port)
    {
        // With an empty body the block takes 6 + 2 + 2 + 2 = 12 bytes and EndBlock stores 12 - 4 =
        // 8. The wrapper goes out even when the builder adds nothing.
        const pdev::Block b = BeginBlock(w, blockType, 1, 0);
        w.Be16(0);
        w.Be16(slot);
        w.Be16(subslot);
        Append(index, port);
        EndBlock(w, b);
    }
};

// Writes the 16 bytes that precede the nested blocks: the 6-byte header, 2 bytes of padding, API,
// slot and subslot. The caller appends the nested blocks and must then pass the returned block to
// EndBlock, or the length field is never filled in.
pdev::Block BeginMultiple(CBoundedWriter& w, uint32_t api, uint16_t slot, uint16_t subslot)
{
    const pdev::Block b = BeginBlock(w, kBlockMultiple, 1, 0);
    w.Be16(0);
    w.Be32(api);
    w.Be16(slot);
    w.Be16(subslot);
    return b;
}

// A controller's device station whose ports are port submodules: the first port submodule whose
// submodule has the subslot (and the slot, unless any slot will do); its number in `*pk`.
CPnPortSubmodule* ConfiguredPort(const CPnStation* station, uint16_t slot, uint16_t subslot, bool anySlot,
                                 uint16_t* pk)
{
    // Neither the station nor its list is tested here, so callers check PnHasPortSubmodules first.
    // Single list entries may still be null and are skipped; `*pk` is written only on a hit.
    for (uint16_t k = 0; k < station->m_nPortSubmodules; ++k) {
        CPnPortSubmodule* sub = station->m_ppPortSubmodules[k];
        const SubmoduleEntry* e = sub ? sub->m_pSubmodule : nullptr;
        if (!e || e->m_wSubslot != subslot || (!anySlot && e->m_wSlot != slot)) continue;
        *pk = k;
        return sub;
    }
    return nullptr;
}

// A submodule is visited at most once, and one without a matching station port submodule is left
// out. With subslot 0x8002 only that port is looked up; with a subslot outside 0x8000 to 0x9FFF,
// such as 0, all port submodules are walked.
template <class Visit>
void ForEachPortSubmodule(CPnCm& cm, uint16_t subslot, Visit visit)
{
    // The real port submodules in table order, each with the station's port submodule that stands for it;
    // a PDev subslot names one.
    const bool one = subslot >= 0x8000 && subslot <= 0x9FFF;
    for (uint16_t i = 0; cm.m_pSubmodules && i < cm.m_nSubmoduleCount; ++i) {
        SubmoduleEntry& e = cm.m_pSubmodules[i];
        if (!(e.m_wKind & kSubmoduleKindPort) || (one && e.m_wSubslot != subslot)) continue;
        const CPnStation* station = cm.m_pStation;
        for (uint16_t k = 0; station && station->m_ppPortSubmodules && k < station->m_nPortSubmodules; ++k) {
            CPnPortSubmodule* sub = station->m_ppPortSubmodules[k];
            // Matched by address, not by slot and subslot: the station's port submodule must point
            // at this very table entry.
            if (!sub || sub->m_pSubmodule != &e) continue;
            visit(e, *sub, k);
            break;
        }
        // The first port entry with the named subslot settles the search, even if no station port
        // submodule belonged to it.
        if (one) return;
    }
}

}  // namespace

// Returns 0 with a length when there is data, 0 with length 0 when the address is valid but
// nothing is to be reported, and an error otherwise. The request fields are big-endian and are
// read without a length check, so the caller must supply a complete record header.
uint32_t CPnCm::ReadPdevRecord(ArEntry* pAr, const uint8_t* pRequest, uint8_t* pOut, uint32_t cbOut, uint32_t* pcbData)
{
    *pcbData = 0;
    CPnStack* stack = m_pStack;
    const uint16_t slot = LoadBe16(pRequest + kRecSlot);
    const uint16_t subslot = LoadBe16(pRequest + kRecSubslot);
    const uint16_t index = LoadBe16(pRequest + kRecIndex);
    const bool controller = stack->GetRole() == kPnRoleController;
    const uint32_t ports = stack->GetAdapterPortCount();
    // The port number, counted from 1, while adapter ports are indexed from 0: subslot 0x8002
    // gives n = 2 and adapter port 1. For the interface subslot 0x8000 it is 0.
    const uint16_t n = subslot & 0xFF;
    const uint32_t invalid = PnioReadError(kPnioRwAccessInvalidIndex);
    CBoundedWriter w(pOut, cbOut);
    PdevAppender out{this, w};

    // Port-submodule mode: the station's port submodules stand for the ports; the first whose submodule
    // has the subslot answers (by its port object when it has one).
    const bool portSubmoduleMode = !controller && (stack->m_dwModeFlags & kPnModePortSubmodules);
    const bool terminal = controller && PnHasPortSubmodules(m_pStation);
    // Handled ahead of the switch because the subslot is looked up in the station's list here
    // instead of being turned into an adapter port number. Without a match, control goes on to the
    // switch and the adapter port rules apply.
    if ((index == 0x802A || index == 0x802B) && portSubmoduleMode) {
        for (uint16_t k = 0; m_pStation && m_pStation->m_ppPortSubmodules && k < m_pStation->m_nPortSubmodules; ++k) {
            const CPnPortSubmodule* sub = m_pStation->m_ppPortSubmodules[k];
            if (!sub || !sub->m_pSubmodule || sub->m_pSubmodule->m_wSubslot != subslot) continue;
            const uint16_t block = index == 0x802A ? kBlockPortDataReal : kBlockPortDataCheck;
            // The two branches number the port differently: 0x802A and 0x802B take the adapter
            // port index, 0x902A and 0x902B the position in the station's list.
            if (sub->m_pPort)
                out.Wrapped(block, slot, subslot, index, sub->m_pPort->m_nPortIndex);
            else
                out.Wrapped(block, slot, subslot, index == 0x802A ? 0x902A : 0x902B, k);
            if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
            *pcbData = uint32_t(w.Offset());
            return 0;
        }
    }

    if (index == 0x8030) {
        // The controller's start-up writes a submodule's isochronous timing as the read answers it.
        PnRecordRequest req{};
        // The whole answer, including the length, is left to the called function; the local writer
        // is not used on this path.
        req.pHeader = pRequest;
        req.pAr = pAr;
        req.wSlot = slot;
        req.wSubslot = subslot;
        req.wIndex = index;
        return PnReadIsochronousModeData(*this, req, pOut, cbOut, pcbData);
    }

    switch (index) {
        case 0x802A:
            // The slot is not compared: every port subslot of an existing adapter port is answered.
            if (!IsPortSubslot(subslot) || n < 1 || n > ports) return invalid;
            // A port number in range without a port object is not an error: the read succeeds with
            // no data.
            if (!stack->AdapterPortOp76(n - 1u)) return 0;
            out.Wrapped(kBlockPortDataReal, slot, subslot, 0x802A, uint16_t(n - 1));
            break;
        case 0x802B:
        case 0x802F: {
            uint16_t k = 0;
            if (terminal) {
                if (!ConfiguredPort(m_pStation, slot, subslot, false, &k) || !IsPortSubslot(subslot)) return invalid;
                out.Wrapped(index == 0x802B ? kBlockPortDataCheck : kBlockPortDataAdjust, slot, subslot, index, k);
                break;
            }
            // The test of n comes first because n - 1u would wrap to 0xFFFFFFFF for the interface
            // subslot.
            CPnPort* port = n ? stack->AdapterPortOp76(n - 1u) : nullptr;
            if (!port || !port->m_pDiagnosisRecord || !IsPortSubslot(subslot) ||
                port->m_pDiagnosisRecord->m_wSlot != slot)
                return invalid;
            // The device reports only what a controller wrote.
            if (!controller && index == 0x802B && port->m_wCheckFlags == 0) return 0;
            if (!controller && index == 0x802F && !(port->m_wAdjustFlags & kAdjustReported)) return 0;
            out.Wrapped(index == 0x802B ? kBlockPortDataCheck : kBlockPortDataAdjust, slot, subslot, index,
                        uint16_t(n - 1));
            break;
        }
        case 0x802D:
        case 0x8031:
            // The controller may read these at the interface address unconditionally; a device
            // also needs the init flag. When there is no sync data the builder returns 0 bytes and
            // the read succeeds empty.
            if (!IsInterfaceAddress(slot, subslot) || (!controller && !(stack->m_wInitFlags & kInitSyncRecords)))
                return invalid;
            out.Append(index, 0);
            break;
        case 0x8050:
        case 0x8051:
        case 0x8052:
            if (!IsInterfaceAddress(slot, subslot) || ports < 2) return invalid;
            // The entry cannot be null here, since IsInterfaceAddress has just found it. Its own
            // subslot is passed on because the address test also accepts values such as 0x8100.
            out.Append(index, FindInterfaceEntry()->m_wSubslot);
            break;
        case 0x8053:
        case 0x8054: {
            uint16_t k = 0;
            const SubmoduleEntry* e = nullptr;
            if (PnHasPortSubmodules(m_pStation)) {
                // The slot is ignored in this search; the comparison below rejects an entry that
                // lies in another slot.
                const CPnPortSubmodule* sub = ConfiguredPort(m_pStation, slot, subslot, true, &k);
                e = sub ? sub->m_pSubmodule : nullptr;
            } else {
                CPnPort* port = (n && ports >= 2) ? stack->AdapterPortOp76(n - 1u) : nullptr;
                e = port ? port->m_pDiagnosisRecord : nullptr;
            }
            if (n == 0) return invalid;
            // The adapter port was picked by the low byte alone, so the full subslot is compared
            // as well: 0x8102 leads to adapter port 1, but is refused if that port's entry has
            // 0x8002.
            if (!e || !IsPortSubslot(subslot) || e->m_wSlot != slot || e->m_wSubslot != subslot) return invalid;
            out.Append(index, uint16_t(n - 1));
            break;
        }
        case 0x8070:
            return IsInterfaceAddress(slot, subslot) ? 0 : invalid;
        case 0x8071:
        case 0x8080:
            if (!IsInterfaceAddress(slot, subslot)) return invalid;
            out.Append(index, 0);
            break;
        case 0x8072:
            // n = 0 is allowed on purpose: it is the interface, and the builder then sums the
            // counters of the adapter ports.
            if (!IsPortSubslot(subslot) || n > ports) return invalid;
            out.Append(index, n);
            break;
        case 0xF841:
            if (portSubmoduleMode) {
                ForEachPortSubmodule(*this, subslot, [&](SubmoduleEntry& e, CPnPortSubmodule& sub, uint16_t k) {
                    const pdev::Block m = BeginMultiple(w, e.m_dwApi, e.m_wSlot, e.m_wSubslot);
                    if (CPnPort* port = sub.m_pPort) {
                        out.Wrapped(kBlockPortDataReal, 0, e.m_wSubslot, 0x802A, port->m_nPortIndex);
                        out.Append(0x8054, port->m_nPortIndex);
                        // The statistic counts ports from 1, because 0 stands for the interface,
                        // hence the + 1 that the other records do not have.
                        out.Append(0x8072, uint16_t(port->m_nPortIndex + 1));
                    } else {
                        out.Wrapped(kBlockPortDataReal, 0, e.m_wSubslot, 0x902A, k);
                    }
                    EndBlock(w, m);
                });
            }
            for (uint32_t k = 0; k < ports && !portSubmoduleMode; ++k) {
                if (!stack->AdapterPortOp76(k)) continue;
                const uint16_t portSubslot = uint16_t(0x8001 + k);
                const pdev::Block m = BeginMultiple(w, 0, 0, portSubslot);
                out.Wrapped(kBlockPortDataReal, 0, portSubslot, 0x802A, uint16_t(k));
                if (ports >= 2) out.Append(0x8054, uint16_t(k));
                out.Append(0x8072, uint16_t(k + 1));
                EndBlock(w, m);
            }
            {
                // The interface's own block follows the port blocks in both modes. Its statistic
                // is requested with 0, the sum over the adapter ports.
                const pdev::Block m = BeginMultiple(w, 0, 0, 0x8000);
                out.Append(0x8080, 0);
                if (ports >= 2) out.Append(0x8050, 0x8000);
                out.Append(0x8072, 0);
                EndBlock(w, m);
            }
            break;
        case 0xF842: {
            if (portSubmoduleMode) {
                ForEachPortSubmodule(*this, subslot, [&](SubmoduleEntry& e, CPnPortSubmodule& sub, uint16_t k) {
                    CPnPort* port = sub.m_pPort;
                    const uint16_t checks = port ? port->m_wCheckFlags : sub.m_wCheckFlags;
                    const uint16_t adjusts = port ? port->m_wAdjustFlags : 0;
                    // Leaves out a port for which nothing is expected, so that no multiple block
                    // is opened for it. Past this point a submodule without a port object has
                    // check flags set, as its adjust flags count as 0.
                    if (checks == 0 && adjusts == 0) return;
                    const pdev::Block m = BeginMultiple(w, e.m_dwApi, e.m_wSlot, e.m_wSubslot);
                    if (!port) {
                        out.Wrapped(kBlockPortDataCheck, e.m_wSlot, e.m_wSubslot, 0x902B, k);
                    } else {
                        if (checks)
                            out.Wrapped(kBlockPortDataCheck, e.m_wSlot, e.m_wSubslot, 0x802B, port->m_nPortIndex);
                        if (adjusts & kAdjustReported)
                            out.Wrapped(kBlockPortDataAdjust, e.m_wSlot, e.m_wSubslot, 0x802F, port->m_nPortIndex);
                        out.Append(0x8053, port->m_nPortIndex);
                    }
                    EndBlock(w, m);
                });
            }
            for (uint32_t k = 0; k < ports && !portSubmoduleMode; ++k) {
                CPnPort* port = stack->AdapterPortOp76(k);
                const SubmoduleEntry* e = port ? port->m_pDiagnosisRecord : nullptr;
                if (!e || (port->m_wCheckFlags == 0 && port->m_wAdjustFlags == 0)) continue;
                const pdev::Block m = BeginMultiple(w, e->m_dwApi, e->m_wSlot, e->m_wSubslot);
                if (port->m_wCheckFlags)
                    out.Wrapped(kBlockPortDataCheck, e->m_wSlot, e->m_wSubslot, 0x802B, uint16_t(k));
                if (port->m_wAdjustFlags & kAdjustReported)
                    out.Wrapped(kBlockPortDataAdjust, e->m_wSlot, e->m_wSubslot, 0x802F, uint16_t(k));
                out.Append(0x8053, uint16_t(k));
                EndBlock(w, m);
            }
            if ((stack->m_wPdevContent & kPdevCheckMrp) ||
                (stack->m_wPdevOptions & (kPdevRecvMrpAdjust | kPdevRecvInterfaceAdjust))) {
                const pdev::Block m = BeginMultiple(w, 0, 0, 0x8000);
                // Appended without a test of its own: the builder yields 0 bytes unless an
                // interface adjust was received.
                out.Append(0x8071, 0);
                out.Append(0x8051, 0x8000);
                out.Append(0x8052, 0x8000);
                EndBlock(w, m);
            }
            break;
        }
        case 0x8200:
        case 0x8201: {
            if (!(stack->m_wPdevOptions & kPdevRecvSnmpAdjust) && !terminal) return 0;
            const bool noSnmp = (m_pStation->m_wStationFlags2 & kStationFlags2NoSnmpQuery) != 0;
            const uint16_t stored = stack->m_wSnmpMode;
            const pdev::Block b = BeginBlock(w, index == 0x8200 ? kBlockSnmpAdjust : kBlockSnmpAdjustShort, 1, 0);
            // A station that is not to be queried by SNMP reports 0 whatever is stored. A stored
            // 0x00FF goes out as 2, any other value unchanged.
            w.Be16(noSnmp ? 0 : stored == kSnmpNoCommunityCheck ? kSnmpReadWrite : stored);
            if (index == 0x8201) {
                EndBlock(w, b);
                break;
            }
            // The community texts go only into the controller's own start-up write (a request built with
            // an IODWriteReq header), never into a read answer that an outside client asked for.
            CPnStation* station0 = stack->GetStation(0);
            if (controller && station0 && (stored == 1 || stored == kSnmpReadWrite) && !noSnmp &&
                LoadBe16(pRequest) == kBlockWriteRequest) {
                const char* ro = station0->m_szSnmpCommunityRO;
                pdev::CountedText(w, ro, strnlen(ro, sizeof station0->m_szSnmpCommunityRO - 1));
                if (stored == kSnmpReadWrite) {
                    const char* rw = station0->m_szSnmpCommunityRW;
                    pdev::CountedText(w, rw, strnlen(rw, sizeof station0->m_szSnmpCommunityRW - 1));
                } else {
                    w.U8(0);
                }
                // Padding counts from the block header: a 5-character read-only text gives 8 + 1 +
                // 5 + 1 = 15 bytes with an empty second text, so one zero byte follows.
                pdev::PadTo4(w, b.start);
            } else {
                // Two zero length bytes and two bytes of padding, the same layout as two empty
                // texts. The block is then 12 bytes long and its length field holds 8.
                w.Be32(0);
            }
            EndBlock(w, b);
            break;
        }
        default:
            return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);  // index not served here
    }
    // The one check for the paths that leave the switch by break. On failure the length is still
    // 0, so partly written output is not reported as data.
    if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
    *pcbData = uint32_t(w.Offset());
    return 0;
}
