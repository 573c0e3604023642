// MIB-II groups of the agent: system, interfaces (a row per port and one for the interface itself) and
// the snmp group's counters.
#include <cstring>
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "net/PnSnmpMib.h"

namespace snmp {
namespace {

// Answers SNMP queries for three groups by walking their instances and filling in the value the
// search accepts. WalkMib2Group picks the walker by group number. Each walker builds OIDs in
// ascending order and passes them to Offer of the shared CMibSearch; a true result makes it fill
// s.value. Done ends the leaf and column loops early, and EndColumn closes each run of offers.
// Values are read from the station, its stack and its ports during the walk; nothing is kept here
// between calls.
constexpr uint32_t kSysServices = 78;
constexpr uint32_t kIfMtu = 1536;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kSpeedWithoutPort = 100000000;
// Has to match the switch in IfValue: a column above 22 would fall into its default and be
// answered with the OID 0.0.
constexpr uint32_t kIfColumns = 22;
constexpr char kInterfaceDescr[] = "PN Orbalix, Slot 0 InterfaceSubmodule";
constexpr uint32_t kSnmpEnableAuthenTraps = 30;
constexpr uint32_t kAuthenTrapsDisabled = 2;

void WalkSystem(CPnStation* st, CMibSearch& s)
{
    for (uint32_t leaf = 1; leaf <= 7 && !s.Done(); ++leaf) {
        if (!s.Offer(MakeOid(1, {leaf, 0}))) continue;
        Value& v = s.value;
        const PnIdentityTexts& t = st->m_Texts;
        switch (leaf) {
            case 1: {
                PnIdentityRecord record;
                st->FillIdentityRecord(&record);
                // The record is a local that ends with this case, so the value must not keep
                // pointing into it. The length is the whole field, not the length up to a
                // terminator.
                v.Copy(record.szText, sizeof record.szText);
                break;
            }
            case 2: {
                static constexpr uint32_t kObjectId[7] = {1, 3, 6, 1, 4, 1, kPnMakerEnterprise};
                v.OidValue(kObjectId, 7);
                break;
            }
            case 3:
                // TimeTicks are hundredths of a second, so the 10 ms count goes out unscaled: 6000
                // is one minute.
                v.Number(kTagTimeTicks, st->m_pStack->m_nUptime10ms);
                break;
            case 4:
                // strnlen stops at the field size, so a text that fills its array without a
                // terminator is still sent whole and not read past its end.
                v.Bytes(t.szSysContact, uint32_t(strnlen(t.szSysContact, sizeof t.szSysContact)));
                break;
            case 5:
                v.Bytes(t.szSysName, uint32_t(strnlen(t.szSysName, sizeof t.szSysName)));
                break;
            case 6:
                v.Bytes(t.szSysLocation, uint32_t(strnlen(t.szSysLocation, sizeof t.szSysLocation)));
                break;
            default:
                // sysServices adds 2^(L-1) for each layer L served: 78 = 2 + 4 + 8 + 64, layers 2,
                // 3, 4 and 7.
                v.Number(kTagInteger, kSysServices);
                break;
        }
    }
    s.EndColumn();
}

// Rows count from 1, ports from 0. With two ports, rows 1 and 2 are ports 0 and 1, and row 3 is
// the interface. A port that GetAdapterPort returns as null keeps its row and gets substitute
// values.
void IfValue(CPnStation* st, uint32_t column, uint32_t row, uint32_t ports, Value& v)
{
    CPnStack* stack = st->m_pStack;
    const bool iface = row == ports + 1;
    const CPnPort* port = iface ? nullptr : stack->GetAdapterPort(row - 1);
    // Interface row: the sum over all ports of the counters that have one.
    auto counter = [&](uint32_t PnPortIfCounters::*field, bool summed) {
        uint32_t sum = 0;
        if (!iface) {
            // For the interface row, a field passed with summed false stays 0. The 32-bit sum
            // wraps like any Counter32.
            sum = port ? port->m_IfCounters.*field : 0;
        } else if (summed) {
            for (uint32_t p = 0; p < ports; ++p)
                if (const CPnPort* q = stack->GetAdapterPort(p)) sum += q->m_IfCounters.*field;
        }
        v.Number(kTagCounter32, sum);
    };
    switch (column) {
        case 1:
            return v.Number(kTagInteger, row);
        case 2:
            // The array size counts the terminating zero, which must not go out as part of the
            // text.
            if (iface) return v.Bytes(kInterfaceDescr, sizeof kInterfaceDescr - 1);
            return v.Bytes(port ? port->m_pPortDescription : nullptr, port ? port->m_cbPortDescription : 0);
        case 3:
            return v.Number(kTagInteger, iface ? kIfTypeOther : kIfTypeEthernet);
        case 4:
            return v.Number(kTagInteger, kIfMtu);
        case 5:
            return v.Number(kTagGauge32, iface ? 0 : port ? port->m_adwLinkBitRate[0] : kSpeedWithoutPort);
        case 6:
            if (iface || !port) return v.Copy(st->m_abMac, 6);
            return v.Copy(port->m_abPortMac, 6);
        case 7:
            return v.Number(kTagInteger, 1);
        case 8:
            return v.Number(kTagInteger, iface || !port ? 1 : port->m_awIfOperStatus[0]);
        case 9:
            return v.Number(kTagTimeTicks, iface || !port ? 0 : port->m_dwLastLinkChange);
        case 10:
            return counter(&PnPortIfCounters::dwInOctets, true);
        case 11:
            return counter(&PnPortIfCounters::dwInUcastPkts, false);
        case 13:
            return counter(&PnPortIfCounters::dwInDiscards, true);
        case 14:
            return counter(&PnPortIfCounters::dwInErrors, true);
        case 15:
            return counter(&PnPortIfCounters::dwInUnknownProtos, false);
        case 16:
            return counter(&PnPortIfCounters::dwOutOctets, true);
        case 17:
            return counter(&PnPortIfCounters::dwOutUcastPkts, false);
        case 19:
            return counter(&PnPortIfCounters::dwOutDiscards, true);
        case 20:
            return counter(&PnPortIfCounters::dwOutErrors, true);
        case 12:
            return counter(&PnPortIfCounters::dwInNUcastPkts, false);
        case 18:
            return counter(&PnPortIfCounters::dwOutNUcastPkts, false);
        case 21:
            return v.Number(kTagGauge32, 0);
        default: {
            static constexpr uint32_t kNullOid[2] = {0, 0};
            return v.OidValue(kNullOid, 2);
        }
    }
}

void WalkInterfaces(CPnStation* st, CMibSearch& s)
{
    // Read once, so that the interface number, the row range and the position of the interface row
    // agree within one walk.
    const uint32_t ports = st->m_pStack->GetAdapterPortCount();
    if (s.Offer(MakeOid(2, {1, 0}))) s.value.Number(kTagInteger, ports + 1);
    s.EndColumn();
    for (uint32_t column = 1; column <= kIfColumns && !s.Done(); ++column) {
        // Done is tested per column only, so the remaining rows are still offered after a match.
        for (uint32_t row = 1; row <= ports + 1; ++row)
            if (s.Offer(MakeOid(2, {2, 1, column, row}))) IfValue(st, column, row, ports, s.value);
        s.EndColumn();
    }
}

void WalkSnmpCounters(CPnStation* st, CMibSearch& s)
{
    uint32_t counter = 0;
    for (uint32_t leaf = 1; leaf <= 29 && !s.Done(); ++leaf) {
        // Skipping before the increment keeps the array dense: leaf 6 reads index 5, leaf 8 index
        // 6, leaf 24 index 21 and leaf 29 index 26.
        if (leaf == 7 || leaf == 23) continue;  // not in the group
        if (s.Offer(MakeOid(3, {leaf, 0}))) s.value.Number(kTagCounter32, st->m_adwSnmpCounters[counter]);
        ++counter;
    }
    if (s.Offer(MakeOid(3, {kSnmpEnableAuthenTraps, 0}))) s.value.Number(kTagInteger, kAuthenTrapsDisabled);
    s.EndColumn();
}

}  // namespace

void WalkMib2Group(CPnStation* pStation, uint32_t group, CMibSearch& s)
{
    switch (group) {
        case 1:
            return WalkSystem(pStation, s);
        case 2:
            return WalkInterfaces(pStation, s);
        // Any group number other than 1 or 2 ends here, and its OIDs are still built under group
        // 3.
        default:
            return WalkSnmpCounters(pStation, s);
    }
}

}  // namespace snmp
