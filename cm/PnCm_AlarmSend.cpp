// The sending side of an AR's alarm CRs: DATA PDUs (notifications and alarm acknowledgements) with
// their sequence numbers, the transport acknowledgement that frees them, their retransmission, and the
// queued submodule event that becomes a notification.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRtaFrame.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

using namespace pnrta;

namespace {

constexpr uint16_t kAlarmTypeProcess = 2;
constexpr uint16_t kAlarmSeqModulo = 2048;
constexpr uint16_t kSpecifierSeqMask = 0x07FF;
constexpr uint16_t kSpecifierCleared = 0x07FF | 0x0800 | 0x1000 | 0x2000 | 0x8000;
constexpr uint16_t kSpecifierChannelDiagnosis = 0xA800;  // channel, submodule and AR diagnosis
constexpr uint16_t kSpecifierManufacturer = 0x1000;
constexpr uint16_t kChannelPropertiesAppearing = 0x0800;
constexpr uint16_t kChannelSpecifierMask = 0x1800;
constexpr uint16_t kUsiChannel = 0x8000;
constexpr uint16_t kUsiExtChannel = 0x8002;
constexpr uint16_t kUsiQualifiedChannel = 0x8003;
constexpr uint16_t kUsiProfiEnergy = 0x8310;
constexpr uint8_t kProfiEnergyData[6] = {0x0F, 0x05, 0x00, 0x03, 0x01, 0x00};
constexpr uint32_t kAtUsi = kAtVarPart + kBlkUsi;
constexpr uint32_t kAtUserData = kAtVarPart + kBlkUserData;
constexpr uint32_t kAtSpecifier = kAtVarPart + kBlkSpecifier;

// Diagnosis words of a submodule (m_wDiffCode) and the bits of its state and flag words used here.
constexpr uint16_t kDiagWordPulled = 0x0002;
constexpr uint16_t kDiagWordWrong = 0x0020;
constexpr uint16_t kDiagWordSupervisor = 0x0400;
constexpr uint16_t kDiagWordPresent = 0x0800;
constexpr uint32_t kStatePluggedSinceConnect = 0x8;
constexpr uint32_t kFlagPulled = 0x100;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIoxsBad = 0x40;
constexpr uint32_t kReplaySettleUs = 1000000;

// Frame length by UserStructureIdentifier; 0 for one outside the table.
uint32_t NotificationLength(uint16_t usi)
{
    switch (usi) {
        case 0:
            return kNotificationFrame;
        case kUsiChannel:
            return 66;
        case kUsiExtChannel:
            return 72;
        case kUsiQualifiedChannel:
            return 76;
        case kUsiProfiEnergy:
            return 67;
        default:
            return 0;
    }
}

}  // namespace

uint32_t CPnCm::SendAlarmPdu(const uint8_t* pdu, ArEntry* pAr, uint32_t bHigh, uint32_t bAcknowledge, uint32_t length)
{
    if (!pdu || !pAr || !m_pStack || !IsArRunning(pAr)) return 0;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    if (!cr) return 0;
    if (cr->m_nSendState == 0) {
        cr->m_nSendState = 1;
        cr->m_wNextSendSeq = kRtaSeqInitialSend;
        cr->m_wLastAckSeq = kRtaSeqInitialAck;
        cr->m_nRetriesLeft = cr->m_nRetries;
    }

    // A received DATA or ACK that acknowledges the DATA out.
    if (length == 0 && !bAcknowledge) {
        const uint8_t type = pdu[kPduPduType];
        if (cr->m_nSendState != 2 || (type != kPduData && type != kPduAck) ||
            LoadBe16(pdu + kPduAckSeq) != cr->m_wNextSendSeq)
            return 0;
        cr->m_wLastAckSeq = cr->m_wNextSendSeq;
        cr->m_wNextSendSeq = NextSeq(cr->m_wNextSendSeq);
        cr->m_nRetriesLeft = cr->m_nRetries;
        FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedFrame));
        cr->m_wSavedLength = 0;
        cr->m_nSendState = 1;
        return 0;
    }
    if (cr->m_nSendState != 1 || cr->m_nAlarmState != 1) return 0;

    uint8_t ack[kAckFrame];
    uint8_t* frame;
    uint32_t cbFrame;
    if (length == 0) {
        // The alarm acknowledgement of a received notification (its fixed part checked by the receiver).
        frame = ack;
        cbFrame = sizeof ack;
        std::memset(ack, 0, sizeof ack);
        const uint8_t* n = pdu + kPduVarPart;
        uint8_t* b = ack + kAtVarPart;
        StoreBe16(b + kBlkType, bHigh ? kBlockAckHigh : kBlockAckLow);
        StoreBe16(b + kBlkLength, uint16_t(kAckBlockSize - 4));
        b[kBlkVersion] = 1;
        std::memcpy(b + kBlkAlarmType, n + kBlkAlarmType, 2 + 4 + 2 + 2);  // AlarmType, API, slot, subslot
        std::memcpy(b + kAckSpecifier, n + kBlkSpecifier, 2);
    } else {
        if (length < kNotificationFrame) return 0;
        frame = const_cast<uint8_t*>(pdu);
        cbFrame = length;
        uint8_t* b = frame + kAtVarPart;
        const uint16_t varPart = uint16_t(length - kAtVarPart);
        StoreBe16(b + kBlkType, bHigh ? kBlockNotificationHigh : kBlockNotificationLow);
        StoreBe16(b + kBlkLength, uint16_t(varPart - 4));
        b[kBlkVersion] = 1;
        b[kBlkVersion + 1] = 0;
        uint16_t specifier = uint16_t(LoadBe16(frame + kAtSpecifier) & ~kSpecifierCleared);
        specifier |= uint16_t(cr->m_wAlarmSeq & kSpecifierSeqMask);
        cr->m_wAlarmSeq = uint16_t((cr->m_wAlarmSeq + 1) % kAlarmSeqModulo);
        if (length > kNotificationFrame) {
            const uint16_t usi = LoadBe16(frame + kAtUsi);
            if (usi >= kUsiChannel) {
                if (length >= kAtUserData + 4 &&
                    (LoadBe16(frame + kAtUserData + 2) & kChannelSpecifierMask) == kChannelPropertiesAppearing)
                    specifier |= kSpecifierChannelDiagnosis;
            } else {
                specifier |= kSpecifierManufacturer;
            }
        }
        StoreBe16(frame + kAtSpecifier, specifier);
        cr->m_nAlarmState = 2;
        DecodeAlarmDiagnosis(b, varPart, pAr, 0, 1);
    }
    FillRtaHeader(pAr, cr, bHigh, frame, kPduData, cr->m_wNextSendSeq, cr->m_wLastRecvSeq,
                  uint16_t(cbFrame - kAtVarPart));

    // The copy for the retransmission; without one the DATA still goes out once.
    FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedFrame));
    cr->m_wSavedLength = 0;
    if (auto* copy = static_cast<uint8_t*>(m_pStack->AllocMessage(cbFrame))) {
        std::memcpy(copy, frame, cbFrame);
        cr->m_pSavedFrame = copy;
        cr->m_wSavedLength = uint16_t(cbFrame);
        StoreBe16(reinterpret_cast<uint8_t*>(&cr->m_wSavedFrameId), bHigh ? kFrameIdAlarmHigh : kFrameIdAlarmLow);
    }
    SendRtaFrame(pAr, frame, cbFrame, nullptr);
    cr->SetRetransmit(int32_t(cr->m_nTimeout));
    cr->m_nSendState = 2;
    return 1;
}

uint32_t CPnCm::SendAlarmNotification(ArEntry* pAr, SubmoduleEntry* pSub, uint16_t alarmType, uint16_t usi,
                                      uint32_t errorBit, uint32_t appearing)
{
    if (!pAr || !pSub || !m_pStack) return 1;
    const uint32_t bHigh = alarmType == kAlarmTypeProcess ? 1 : 0;
    if (bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow) {
        uint8_t user[12] = {};
        uint32_t cbUser = 0;
        if (usi == kUsiProfiEnergy) {
            std::memcpy(user, kProfiEnergyData, sizeof kProfiEnergyData);
            const uint16_t mode = pSub->m_nPeModeIndex;
            user[sizeof kProfiEnergyData] = mode < m_nProfiEnergyModes ? m_aProfiEnergyModes[mode].bModeId : 0;
            cbUser = sizeof kProfiEnergyData + 1;
        } else if (usi) {
            cbUser = FillChannelDiagnosis(pSub, user, errorBit, appearing);
        }
        // The table's length, or what is written when that is more (identifiers outside the table).
        uint32_t length = NotificationLength(usi);
        const uint32_t written = usi ? kAtUserData + cbUser : kNotificationFrame;
        if (length < written) length = written;
        auto* frame = static_cast<uint8_t*>(m_pStack->AllocMessage(length));
        if (!frame) return 0;  // the event stays queued for the next cycle
        std::memset(frame, 0, length);
        uint8_t* b = frame + kAtVarPart;
        StoreBe16(b + kBlkAlarmType, alarmType);
        StoreBe32(b + kBlkApi, pSub->m_dwApi);
        StoreBe16(b + kBlkSlot, pSub->m_wSlot);
        StoreBe16(b + kBlkSubslot, pSub->m_wSubslot);
        StoreBe32(b + kBlkModuleIdent, pSub->m_dwModuleIdent);
        StoreBe32(b + kBlkSubmoduleIdent, pSub->m_dwSubmoduleIdent);
        if (usi) {
            StoreBe16(frame + kAtUsi, usi);
            std::memcpy(frame + kAtUserData, user, cbUser);
        }
        if (alarmType == kSubmoduleEventPlug || alarmType == kSubmoduleEventReleased) {
            if (bHigh)
                pAr->m_dwFlags |= kArFlagPlugHighCrDevice;
            else
                pAr->m_dwFlags &= ~kArFlagPlugHighCrDevice;
        }
        AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
        const uint16_t alarmSeq = cr->m_wAlarmSeq;
        const uint32_t sent = SendAlarmPdu(frame, pAr, bHigh, 0, length);
        // The plug PrmEnd and the ApplicationReady of the plug name the plug alarm's number.
        if (sent && (alarmType == kSubmoduleEventPlug || alarmType == kSubmoduleEventReleased))
            cr->m_wPlugAlarmSeq = alarmSeq;
        m_pStack->FreeMessage(frame);
        if (!sent) return 0;
    }

    // The submodule as the controller now sees it.
    pSub->m_dwFlagWord &= ~kFlagPulled;
    const uint8_t iops = pSub->m_bIops, iocs = pSub->m_bIocs;
    switch (alarmType) {
        case kSubmoduleEventPull:
        case kSubmoduleEventControlledBySupervisor:
        case kSubmoduleEventPlugWrong:
            pSub->m_bIops = pSub->m_bIocs = kIoxsBad;
            if (pSub->m_wDiffCode == 0) ++pAr->m_nModuleDiffCount;
            if (alarmType == kSubmoduleEventPull) {
                pSub->m_wDiffCode = kDiagWordPulled;
                pSub->m_dwFlagWord |= kFlagPulled;
            } else {
                pSub->m_wDiffCode = alarmType == kSubmoduleEventPlugWrong ? kDiagWordWrong : kDiagWordSupervisor;
            }
            break;
        case kSubmoduleEventDiagnosis:
            if (errorBit == kDiagHostErrorType) {
                pSub->m_dwState |= kDiagHostErrorType;
                if (pSub->m_wDiffCode == 0) pSub->m_wDiffCode = kDiagWordPresent;
            }
            break;
        case kSubmoduleEventPlug:
        case kSubmoduleEventReleased:
            pSub->m_dwState |= kStatePluggedSinceConnect;
            pSub->m_bIops = pSub->m_bIocs = kIoxsGood;
            if (pSub->m_wDiffCode && pAr->m_nModuleDiffCount) --pAr->m_nModuleDiffCount;
            pSub->m_wDiffCode = 0;
            if (alarmType == kSubmoduleEventReleased && (m_dwArCycleFlags & kArCycleReplayMode) &&
                m_nOutstandingReleases) {
                if (--m_nOutstandingReleases == 0) Arm(m_ReplaySettleTimer, kReplaySettleUs);
            }
            break;
        case kSubmoduleEventReturn:
            pSub->m_bIops = pSub->m_bIocs = kIoxsGood;
            break;
        case kSubmoduleEventDiagnosisDisappears:
            if (errorBit == kDiagHostErrorType) {
                pSub->m_dwState &= ~kDiagHostErrorType;
                pSub->m_wHostErrorType = 0;
                if (pSub->m_wDiffCode == kDiagWordPresent && (pSub->m_dwState & kDiagStateBits) == 0)
                    pSub->m_wDiffCode = 0;
            }
            break;
        default:
            break;
    }
    if (pSub->m_bIops != iops || pSub->m_bIocs != iocs) PnProviderSourcesChanged();
    return 1;
}

void CPnCm::RunAlarmTransmission(ArEntry* pAr, const CPnStation* quiet)
{
    if (!pAr || !m_pStack) return;
    // Retransmission, low CR first; with the retries spent the AR ends.
    AlarmCrEntry* crs[2] = {pAr->m_pAlarmCrLow, pAr->m_pAlarmCrHigh};
    for (AlarmCrEntry* cr : crs) {
        // The send state first: a CR not waiting for its ack is read no further than its first line.
        if (!cr || cr->m_nSendState != 2 || !cr->m_pSavedFrame || cr->RetransmitLeft() > 0) continue;
        if (cr->m_nRetriesLeft > 0) {
            --cr->m_nRetriesLeft;
            SendRtaFrame(pAr, cr->m_pSavedFrame, cr->m_wSavedLength, nullptr);
            cr->SetRetransmit(int32_t(cr->m_nTimeout));
            continue;
        }
        SendRtaErrPdu(pAr, PnioRtaErrStatus(kRtaErrCode2AlarmRetries));
        pAr->m_dwFlags |= kArFlagReleasePending;
        pAr->SetAbort(kArAbortTimerUs);
        ReleaseAr(pAr);
        return;
    }

    // One queued event while both CRs are idle.
    for (const AlarmCrEntry* cr : crs)
        if (cr && (cr->m_nSendState == 2 || cr->m_nAlarmState == 2)) return;
    SubmoduleEvent* e = pAr->m_pAlarmEvent;
    // Looked at without the lock, every cycle: an event put meanwhile is taken next time. The station's
    // mark is read now, not when the walk took it: this AR cycle may have queued an event since.
    if (!e && (!pAr->m_pEventPending ||
               (quiet && pAr->m_pStation == quiet && !__atomic_load_n(&quiet->m_bEventsQueued, __ATOMIC_ACQUIRE)) ||
               pAr->m_pEventPending->LooksEmpty()))
        return;
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    const bool redundant = PnArType(*pAr) == kArTypeSystemRedundancy;
    if (!controller && redundant &&
        (!(pAr->m_bRedundancyFlags & kRedundancyPrimary) || (pAr->m_bRedundancyFlags & kRedundancyPartnerWasPrimary)))
        return;
    pAr->m_pAlarmEvent = nullptr;
    if (!e && !pAr->m_pEventPending->Get(&e)) return;
    if (!e) return;
    SubmoduleEntry* table = controller ? m_pSubmodules : pAr->m_pExpectedSubmodules;
    const uint16_t count = controller ? m_nSubmoduleCount : pAr->m_nExpectedCount;
    if (table && e->m_nSubmoduleIndex < count &&
        !SendAlarmNotification(pAr, &table[e->m_nSubmoduleIndex], e->m_nKind, e->m_wUsi, e->m_dwErrorBit,
                               e->m_dwAppearing)) {
        pAr->m_pAlarmEvent = e;  // not sent now (its alarm CR busy or no frame): it goes out first in a later cycle
        return;
    }
    if (!controller && redundant) TakeEventFromArSet(pAr, *e);
    if (pAr->m_pEventFree) pAr->m_pEventFree->Put(e);
}

// The other members of a system-redundancy AR set would report the same event: it leaves their rings.
void CPnCm::TakeEventFromArSet(ArEntry* pAr, const SubmoduleEvent& sent)
{
    for (uint16_t a = 0; a < m_nArCount; ++a) {
        ArEntry& other = m_pArs[a];
        if (&other == pAr || !(other.m_dwFlags & kArFlagSystemRedundancy) || !other.m_pEventPending ||
            !other.m_pEventFree || std::memcmp(other.m_ARUUID, pAr->m_ARUUID, 6) != 0)
            continue;
        if (SubmoduleEvent* e = other.m_pEventPending->TakeFirst(sent, PnSameSubmoduleEvent))
            other.m_pEventFree->Put(e);
    }
}
