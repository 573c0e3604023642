// The device role's parameter file in the component: its requests to the system service, the save
// request, the load at PreOp->SafeOp, and the file's contents taken from and applied to the stack,
// the ports and the component.
#include <cstring>
#include <new>
#include "cm/PnCmTypes.h"
#include "component/PnParameterStackValues.h"
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "framework/FileArchive.h"
#include "net/PnPort.h"
#include "platform/InterfaceIds.h"

namespace {
constexpr uint32_t kLogInfo = 16;
constexpr uint32_t kLogWarning = 18;
// Bits of the persisted options that ApplyParameters evaluates: without the first the persisted
// block is zeroed, and the second alone decides the stack's VLAN tag mode flag.
constexpr uint32_t kPersistKeepBlock = 0x40;
constexpr uint32_t kPersistRpcVlanTag = 0x1000;
constexpr uint16_t kNoTerminalArea = 0xFFFF;  // an area the run-up emptied
}  // namespace

// The target is the component's own address with only the port exchanged, so the request goes to
// the system service of the same system. The invoke id is passed through for matching the answer.
uint32_t CQvPnComponent::SendFileRequest(uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                         uint32_t readLength, uint32_t writeLength, const void* data)
{
    HuxAddr target;
    GetOwnHuxAddress(&target);
    target.port = HUX_PORT_SYSTEMSERVICE;
    return ZemReadWriteReq(target, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

// The output is nulled first, so it is valid to test after any failure. On success the caller owns
// the reference that QueryInterface took and must release it.
QvResult CQvPnComponent::QueryHostFileStream(IFileStream** ppStream)
{
    *ppStream = nullptr;
    if (!m_pObjectServer) return qv::E_POINTER;
    void* p = nullptr;
    const QvResult r = m_pObjectServer->QueryInterface(qv::IID_IFileStream, &p);
    if (QvSucceeded(r)) *ppStream = static_cast<IFileStream*>(p);
    return r;
}

void CQvPnComponent::ParameterSaveFailed(const char* step, uint32_t code)
{
    // Retried from the stack's cycle; one line per run of failures.
    m_Stack.m_dwModeFlags |= kPnModeRetryParameterSave;
    // The retry flag above is set on every failure, but the log line comes once; a later
    // successful write in SerializeParameters clears this mark and lets the next failure log
    // again.
    if (m_bSaveFailureLogged) return;
    m_bSaveFailureLogged = true;
    LogStateStep(kLogWarning, "%s: the parameter file was not saved (%s: 0x%08X); the save is retried",
                 GetLogSourceName(), step, unsigned(code));
}

// Only marks the request: the device role's cyclic supervision calls SaveStep while the state is
// not idle. A save already under way is not restarted but answered with an invalid-state code.
QvResult CQvPnComponent::RequestParameterSave()
{
    if (!m_pParameterFile) return qv::ZEMERR_UNKNOWNCODE;
    if (m_pParameterFile->GetSaveState() != CPnParameterFile::kIdle) return qv::ZEMERR_INVALIDSTATE;
    // The object id goes in before the state leaves idle, since from then on the cycle may run the
    // save step.
    m_pParameterFile->SetObjectId(m_dwObjectId);
    m_pParameterFile->SetSaveState(CPnParameterFile::kRequested);
    return 0;
}

// Returns true only when the file was found and loaded; false also covers a component without a
// parameter file object.
bool CQvPnComponent::LoadParameterFile()
{
    if (!m_pParameterFile) return false;
    m_pParameterFile->SetObjectId(m_dwObjectId);
    const QvResult r = m_pParameterFile->CheckExists();
    // Only the close unconfirmed: the file is there all the same.
    if (QvFailed(r)) return false;
    return QvSucceeded(m_pParameterFile->Load());
}

// Fills the image from the present values, for a save and also before a load, where they serve as
// defaults. The MRP domain table is not part of it; SerializeParameters adds that when storing.
void CQvPnComponent::CaptureParameters(pnfile::Image& im)
{
    im.dwVersion = pnfile::kVersion;
    im.wPdevContent = m_Stack.m_wPdevContent;
    im.wPdevOptions = m_Stack.m_wPdevOptions;
    im.wMulticastOptions = m_wMulticastOptions;
    im.nStartOffsetNs = m_nTimedStartOffsetNs;
    im.wTerminalOptions = m_Stack.m_wHostWord;
    pnfile::CaptureSync(m_Stack, im);
    std::memcpy(im.abMrpSectionRest, m_abMrpSectionRest, sizeof im.abMrpSectionRest);
    im.dwOptionValue = m_Stack.m_dwMultipleInterfaceMode;
    im.wTerminalWord = m_Stack.m_wTerminalInstance;
    im.nImageAreas = 0;
    for (uint32_t k = 0; k < m_Stack.m_nTerminalAreas && k < kPnTerminalAreaCapacity; ++k) {
        const TerminalImageArea& a = m_Stack.m_aTerminalAreas[k];
        // Emptied areas leave no gap in the image: with slots 0, 1 and 2 in use and slot 1
        // emptied, image entries 0 and 1 hold slots 0 and 2.
        if (a.wAreaId == kNoTerminalArea || im.nImageAreas >= pnfile::kMaxImageAreas) continue;
        im.aImageAreas[im.nImageAreas++] = {a.wAreaId, a.cbInputMessage, a.cbOutputMessage};
    }
    im.wMrpRole = m_Stack.m_nMrpRole;
    im.wMrpDomain = m_Stack.m_nMrpDomain;
    im.wMrpRingPorts = m_Stack.m_wMrpRingPorts;
    im.nPorts = m_nAdapterPortCount < pnfile::kMaxPorts ? m_nAdapterPortCount : pnfile::kMaxPorts;
    for (uint32_t i = 0; i < im.nPorts; ++i) {
        pnfile::PortValues& v = im.aPorts[i];
        CPnPort* port = GetAdapterPort(i);
        // The entry of a missing port is skipped, not closed up, because ApplyParameters pairs
        // entries and ports by the same index.
        if (!port) continue;
        pnfile::CapturePortIr(*port, v.ir);
        v.wCheckFlags = port->m_wCheckFlags;
        v.wAdjustFlags = port->m_wAdjustFlags;
        // A null name counts as length 0 whatever its stored length says, and a longer name is cut
        // to the entry's capacity before the copy.
        v.cbPeerStation = port->m_pExpectedPeerStation ? port->m_cbExpectedPeerStation : 0;
        if (v.cbPeerStation > pnfile::kMaxText) v.cbPeerStation = pnfile::kMaxText;
        if (v.cbPeerStation) std::memcpy(v.abPeerStation, port->m_pExpectedPeerStation, v.cbPeerStation);
        v.cbPeerPort = port->m_pExpectedPeerPort ? port->m_cbExpectedPeerPort : 0;
        if (v.cbPeerPort > pnfile::kMaxText) v.cbPeerPort = pnfile::kMaxText;
        if (v.cbPeerPort) std::memcpy(v.abPeerPort, port->m_pExpectedPeerPort, v.cbPeerPort);
        v.wCheckMauType = port->GetCheckMauType();
        v.wCheckLinkState = port->GetCheckLinkState();
        v.dwCheckLineDelay = port->GetCheckLineDelay();
        v.dwPeerToPeerBoundary = port->GetPeerToPeerBoundary();
        v.dwDcpBoundary = port->GetDcpBoundary();
        std::memcpy(v.abMrpDomainUuid, port->m_abMrpDomainUuid, 16);
        v.dwDomainBoundaryIngress = port->GetDomainBoundaryIngress();
        v.dwDomainBoundaryEgress = port->GetDomainBoundaryEgress();
        v.wAdjustMauType = port->GetAdjustMauType();
    }
    im.dwPersistedOptions = m_Stack.m_dwPersistedOptions;
    std::memcpy(im.abPersistedBlock, m_Stack.m_abPersistedBlock, sizeof im.abPersistedBlock);
    im.dwExtraFlags = m_Stack.m_dwExtraFlags;
}

// Writes straight into the stack, the ports and the component with no way back, so
// SerializeParameters calls it only after the whole image was read and checked.
void CQvPnComponent::ApplyParameters(const pnfile::Image& im)
{
    m_Stack.m_wPdevContent = im.wPdevContent;
    m_Stack.m_wPdevOptions = im.wPdevOptions;
    m_wMulticastOptions = im.wMulticastOptions;
    m_nTimedStartOffsetNs = im.nStartOffsetNs;
    m_Stack.m_wHostWord = im.wTerminalOptions;
    // A failure here is only logged; the remaining parameters are still applied.
    if (!pnfile::ApplySync(m_Stack, im))
        LogStateStep(kLogWarning, "%s: parameter file: no memory for the sync domain name", GetLogSourceName());
    std::memcpy(m_abMrpSectionRest, im.abMrpSectionRest, sizeof m_abMrpSectionRest);
    if (im.wPdevOptions & pnfile::kOptionValue) m_Stack.m_dwMultipleInterfaceMode = im.dwOptionValue;
    m_Stack.m_wTerminalInstance = im.wTerminalWord;
    // An image of version 1009 leaves the stack's areas alone, one of 1010 overwrites them.
    if (im.dwVersion > 1009) {
        // The message lengths records configured for the terminals, by slot; the run-up maps the areas.
        for (uint32_t k = 0; k < im.nImageAreas && k < kPnTerminalAreaCapacity; ++k) {
            TerminalImageArea& a = m_Stack.m_aTerminalAreas[k];
            a.wAreaId = im.aImageAreas[k].wAreaId;
            a.cbInputMessage = im.aImageAreas[k].dwInputLength;
            a.cbOutputMessage = im.aImageAreas[k].dwOutputLength;
        }
        // The count only grows: with four areas in the stack and two in the image it stays four,
        // and slots 2 and 3 keep their contents.
        if (im.nImageAreas > m_Stack.m_nTerminalAreas) m_Stack.m_nTerminalAreas = im.nImageAreas;
    }
    if ((im.wPdevContent & pnfile::kContentMrp) || (im.wPdevOptions & pnfile::kOptionMrp)) {
        // SetMrpRole takes the three words as a little-endian record: role 1, domain 2 and ring
        // ports 3 become the bytes 01 00 02 00 03 00.
        uint8_t role[6];
        StoreLe16(role, im.wMrpRole);
        StoreLe16(role + 2, im.wMrpDomain);
        StoreLe16(role + 4, im.wMrpRingPorts);
        m_Stack.SetMrpRole(role, 0);
        m_Stack.SetMrpDomainTable(im.pMrpDomains, im.nMrpDomains);
    }
    for (uint32_t i = 0; i < im.nPorts; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        const pnfile::PortValues& v = im.aPorts[i];
        if (im.wPdevContent & pnfile::kContentIr) pnfile::ApplyPortIr(*port, v.ir);
        port->m_wCheckFlags = v.wCheckFlags;
        port->m_wAdjustFlags = v.wAdjustFlags;
        // Without one of these check flags the port keeps the peer names it has, even though its
        // flags were replaced above.
        if (v.wCheckFlags & pnfile::kCheckPeers) {
            // ReplaceBlob works on a 32-bit length while the port stores 16 bits, hence the detour
            // through a local variable. Lengths and pointers have to be updated together.
            uint32_t cb = port->m_cbExpectedPeerStation;
            m_Stack.ReplaceBlob(v.abPeerStation, v.cbPeerStation, &port->m_pExpectedPeerStation, &cb);
            port->m_cbExpectedPeerStation = uint16_t(cb);
            cb = port->m_cbExpectedPeerPort;
            m_Stack.ReplaceBlob(v.abPeerPort, v.cbPeerPort, &port->m_pExpectedPeerPort, &cb);
            port->m_cbExpectedPeerPort = uint16_t(cb);
        }
        port->m_wCheckMauType = v.wCheckMauType;
        port->m_wCheckLinkState = v.wCheckLinkState;
        port->m_dwCheckLineDelay = v.dwCheckLineDelay;
        port->m_dwPeerToPeerBoundary = v.dwPeerToPeerBoundary;
        port->m_dwDcpBoundary = v.dwDcpBoundary;
        std::memcpy(port->m_abMrpDomainUuid, v.abMrpDomainUuid, 16);
        port->m_dwDomainBoundaryIngress = v.dwDomainBoundaryIngress;
        port->m_dwDomainBoundaryEgress = v.dwDomainBoundaryEgress;
        port->m_wAdjustMauType = v.wAdjustMauType;
    }
    if (im.dwVersion > 1001) {
        m_Stack.m_dwPersistedOptions = im.dwPersistedOptions;
        std::memcpy(m_Stack.m_abPersistedBlock, im.abPersistedBlock, sizeof im.abPersistedBlock);
        // This comes after the copy on purpose, as the options just loaded decide whether the
        // block survives. Options 0x1000 clear the block and set the mode flag below; options 0x40
        // keep the block and clear the flag.
        if (!(im.dwPersistedOptions & kPersistKeepBlock))
            std::memset(m_Stack.m_abPersistedBlock, 0, sizeof m_Stack.m_abPersistedBlock);
        if (im.dwPersistedOptions & kPersistRpcVlanTag)
            m_Stack.m_dwModeFlags |= kPnModeRpcKeepsVlanTag;
        else
            m_Stack.m_dwModeFlags &= ~kPnModeRpcKeepsVlanTag;
    }
    m_Stack.m_dwExtraFlags = im.dwExtraFlags;
}

// One path for both directions, with an image between archive and stack. Storing captures the
// stack, adds the MRP domains and writes; loading captures the stack as defaults, reads over them,
// checks and then applies. Returns 0 or the error code.
uint32_t CQvPnComponent::SerializeParameters(CFileArchive& archive, bool store)
{
    pnfile::Image* im = pnfile::NewImage();
    if (!im) return qv::ZEMERR_NOMEMORY;
    CaptureParameters(*im);
    uint32_t error = 0;
    // If the domain table cannot be taken into the image, nothing is written, so no file without
    // its domains results from this call.
    if (store && !pnfile::SetMrpDomains(*im, m_Stack.m_pMrpDomainTable, m_Stack.m_nMrpDomainCount))
        error = qv::ZEMERR_NOMEMORY;
    if (store) {
        if (!error) error = pnfile::WriteImage(archive, *im);
        if (!error) m_bSaveFailureLogged = false;
    } else {
        // Items an older file does not hold keep the values the stack has now.
        const char* what = nullptr;
        // Reading changes the image only, so a file that breaks off halfway leaves the stack as it
        // was.
        error = pnfile::ReadImage(archive, *im, &what);
        uint32_t timeoutUs = 0, takeoverUs = 0;
        // The sync time-outs are tested before anything is applied; one bad record refuses the
        // whole file. The two computed values are not used further here.
        if (!error && (im->wPdevContent & pnfile::kContentSync) &&
            !pnfile::SyncTimeouts(im->abSyncRecord, &timeoutUs, &takeoverUs)) {
            what = "sync record time-outs";
            error = qv::ZEMERR_INVALIDDATA;
        }
        if (error) {
            LogStateStep(kLogWarning, "%s: parameter file refused (%s, 0x%X); the defaults stay", GetLogSourceName(),
                         what ? what : "read", unsigned(error));
        } else {
            ApplyParameters(*im);
            LogStateStep(kLogInfo, "%s: parameters loaded from the parameter file (version %u)", GetLogSourceName(),
                         unsigned(im->dwVersion));
        }
    }
    // Every path after the allocation ends here, failed ones included; an early return added above
    // would leak the image.
    pnfile::DeleteImage(im);
    return error;
}
