// Receive classifier for PROFINET RT frames (EtherType 0x8892) by FrameID: cyclic frames are evaluated
// at once, alarms and PTCP go to the small ring, RSI and RTA v3 to the general ring, DCP to its own.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "platform/ResultCodes.h"

using namespace pnframe;

namespace {

// Internal answer of the cyclic evaluation: no IOCR matched.
constexpr uint32_t kNoMatchingIocr = 0xFFFFFFFF;
constexpr uint8_t kRsiOpnumReadImplicit = 5;
constexpr uint8_t kRsiOpnumMask = 0x1F;
constexpr uint16_t kRtaV3Endpoints[] = {0x8892, 0x8894, 0x8895};

// An RSI endpoint of the station named by the frame's destination reference; once bound to a partner
// it takes frames of that partner only.
template <class Endpoint>
bool NamesEndpoint(Endpoint** list, uint16_t count, uint16_t ref, const uint8_t* source)
{
    static const uint8_t zero[6] = {};
    for (uint16_t i = 0; list && i < count; ++i) {
        const Endpoint* e = list[i];
        if (!e || e->m_wLocalRef != ref) continue;
        // An all-zero partner MAC marks an endpoint that is not bound yet and accepts any sender.
        // A matching reference with another partner does not end the search, since a later entry
        // may carry the same reference.
        if (std::memcmp(e->m_abPartnerMac, zero, 6) == 0 || std::memcmp(e->m_abPartnerMac, source, 6) == 0) return true;
    }
    return false;
}

}  // namespace

uint32_t CPnStack::ClassifyPnio(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                uint32_t adapterFlags)
{
    if (length < kRtData) return kPnClassifyNotTaken;
    const uint16_t f = LoadBe16(frame + kRtFrameId);
    const bool controller = GetRole() == kPnRoleController;
    // Where this holds, a frame without a station here sets kPnModeFrameShared.
    const bool shares = !IsHardwareVariant() && GetAdapterPortCount() >= 2;
    CPnStation* station = nullptr;
    // A controller knows its stations by the sender, and for cyclic frames by the FrameID as well.
    // A device goes by the destination, so a multicast frame leaves station null.
    if (controller)
        station = PnIsCyclicFrameId(f) ? FindCyclicSource(frame + kEthSrc, f) : FindStationByMac(frame + kEthSrc);
    else if (!PnIsMulticastMac(frame + kEthDst))
        station = FindStationByMac(frame + kEthDst);

    if (PnIsCyclicFrameId(f)) {
        // Any answer but kNoMatchingIocr is final; only an unmatched frame is offered to the
        // terminal.
        const uint32_t r = EvaluateCyclicFrame(port, frame, length, timeStamp, adapterFlags, station, f, controller);
        if (r != kNoMatchingIocr) return r;
        if (OfferToTerminal(frame, length, port) == 0) return kPnClassifyTaken;
        if (IsHardwareVariant() || GetAdapterPortCount() < 2) return qv::QV_E_NOCYCLICCR;
        m_dwModeFlags |= kPnModeFrameShared;
        return kPnClassifyNotTaken;
    }

    if (PnIsAlarmFrameId(f)) {
        // The lower bound keeps both 16-bit references inside the frame, the upper one keeps large
        // frames out of the small ring.
        if (station && length >= kRtaSrcEndpoint + 2 && length < kPnSmallFrameLimit) {
            uint16_t dst, src;
            // Both references are handed over in wire order, unlike the RSI branch, which converts
            // them with LoadBe16.
            std::memcpy(&dst, frame + kRtaDstEndpoint, 2);
            std::memcpy(&src, frame + kRtaSrcEndpoint, 2);
            const ArEntry* ar = station->FindArByAlarmRef(dst, src);
            // References are 16 bits: the AR's peer must also be the sender.
            if (ar && std::memcmp(ar->m_abPeerMac, frame + kEthSrc, 6) == 0 &&
                QueueSmall(port, frame, length, timeStamp) == kPnClassifyTaken)
                return kPnClassifyTaken;
            // An alarm for a known station is not offered to the terminal, even when no AR matches
            // or the ring refuses it.
            return kPnClassifyNotTaken;
        }
        if (!station) {
            if (OfferToTerminal(frame, length, port) == 0)
                return kPnClassifyTaken;
            if (shares) m_dwModeFlags |= kPnModeFrameShared;
        }
        return kPnClassifyNotTaken;
    }

    if (PnIsPtcpFrameId(f)) {
        if ((m_dwModeFlags & kPnModeHardwarePorts) && length < kPnSmallFrameLimit)
            return QueueSmall(port, frame, length, timeStamp);
        return kPnClassifyNotTaken;
    }

    if (f == kFrameIdRsi || f == kFrameIdRtaV3) {
        // The lookup is repeated because RSI and RTA v3 may also come from a supervisor. It reads
        // only the MAC addresses, so it can run before the length check.
        station = FindRtaStation(frame);
        if (!station || length < kRtaSrcEndpoint + 2) return kPnClassifyNotTaken;
        const uint16_t dst = LoadBe16(frame + kRtaDstEndpoint);
        if (f == kFrameIdRtaV3) {
            if (station->m_wStationFlags3 & kStationFlags3Addressed)
                for (uint16_t e : kRtaV3Endpoints)
                    if (dst == e) return QueueGeneral(port, frame, length);
            // Answering "taken" after counting the drop ends the frame here, so it is not passed
            // on as unclaimed.
            ++m_LimiterDrops.nRtaV3;
            return kPnClassifyTaken;
        }
        if (!(station->m_wStationFlags2 & kStationFlags2Rsi)) return kPnClassifyNotTaken;
        // These two cases need no existing endpoint. The opnum is the low five bits: 0x85 masked
        // with 0x1F gives 5, a Read Implicit. The length is tested before that byte is read.
        if (dst == kRtaNoEndpoint ||
            (length > kRsiOpnumByte && (frame[kRsiOpnumByte] & kRsiOpnumMask) == kRsiOpnumReadImplicit))
            return QueueGeneral(port, frame, length);
        if (NamesEndpoint(station->m_ppRsiInitiators, station->m_nRsiInitiators, dst, frame + kEthSrc) ||
            NamesEndpoint(station->m_ppRsiResponders, station->m_nRsiResponders, dst, frame + kEthSrc))
            return QueueGeneral(port, frame, length);
        ++m_LimiterDrops.nRsi;
        return kPnClassifyTaken;
    }

    // In the device role station is null here for a multicast DCP request.
    if (PnIsDcpFrameId(f)) return ClassifyDcp(port, frame, length, station, f);
    return kPnClassifyNotTaken;
}

// For a controller the supervisor comes first, then the station that sent the frame, and last the
// one it is addressed to. A device looks at the destination alone and finds none for multicast.
CPnStation* CPnStack::FindRtaStation(const uint8_t* frame)
{
    if (GetRole() == kPnRoleController) {
        CPnStation* station = FindSupervisorByMac(frame + kEthSrc);
        if (!station) station = FindStationByMac(frame + kEthSrc);
        return station ? station : FindStationByMac(frame + kEthDst);
    }
    return PnIsMulticastMac(frame + kEthDst) ? nullptr : FindStationByMac(frame + kEthDst);
}
