/*
 * Logs station changes by comparing two moments: the constructor copies the name and the 12
 * address bytes, the destructor reads the station again and logs what differs. The station must
 * therefore outlive the object, and the change must be finished before the scope ends.
 */
#include "component/PnStationChangeLog.h"
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/LogWire.h"

namespace {

constexpr uint32_t kSuiteAt = 4;  // behind the prefix word

const char* Source(CPnStack* pStack)
{
    const char* name = pStack ? pStack->GetLogSourceName() : nullptr;
    return name ? name : "";
}

}  // namespace

CPnStationChangeLog::CPnStationChangeLog(CPnStation* pStation, const char* cause)
    : m_pStation(pStation), m_szCause(cause ? cause : "")
{
    std::memset(m_szName, 0, sizeof m_szName);
    std::memset(m_abSuite, 0, sizeof m_abSuite);
    if (!pStation) return;
    PnCopyStationName(pStation, m_szName);
    std::memcpy(m_abSuite, pStation->m_IpSuite + kSuiteAt, sizeof m_abSuite);
}

CPnStationChangeLog::~CPnStationChangeLog()
{
    CPnStation* s = m_pStation;
    CPnStack* stack = s ? s->m_pStack : nullptr;
    if (!stack) return;
    char name[kPnStationNameBuffer];
    PnCopyStationName(s, name);
    // Both sides went through PnCopyStationName, so both are terminated and strcmp stays inside
    // the buffers.
    if (std::strcmp(name, m_szName) != 0)
        stack->Log(kLogLevelInfo, "%s: Profinet IO -> NameOfStation \"%s\" is set by %s (was \"%s\")!", Source(stack), name,
                   m_szCause, m_szName);
    // Points into the live station, while m_abSuite holds the old bytes. The line gives only the
    // old address, so a change of the mask alone shows the same address as new and old.
    const uint8_t* now = s->m_IpSuite + kSuiteAt;
    if (std::memcmp(now, m_abSuite, sizeof m_abSuite) != 0)
        stack->Log(kLogLevelInfo,
                   "%s: Profinet IO -> IP %u.%u.%u.%u, mask %u.%u.%u.%u, gateway %u.%u.%u.%u of device \"%s\" is "
                   "set by %s (was %u.%u.%u.%u)!",
                   Source(stack), now[0], now[1], now[2], now[3], now[4], now[5], now[6], now[7], now[8], now[9],
                   now[10], now[11], name, m_szCause, m_abSuite[0], m_abSuite[1], m_abSuite[2], m_abSuite[3]);
}

void PnCopyStationName(const CPnStation* pStation, char (&name)[kPnStationNameBuffer])
{
    static_assert(sizeof name == sizeof pStation->m_Texts.szNameOfStation);
    std::memcpy(name, pStation->m_Texts.szNameOfStation, sizeof name);
    // A name that fills all 241 bytes loses its last character to the terminator.
    name[sizeof name - 1] = 0;
}

// The caller has to copy the name before the reset, because the station is asked only for its
// stack here.
void PnLogFactoryReset(CPnStation* pStation, const char* nameBefore, uint32_t mode, const char* cause)
{
    CPnStack* stack = pStation ? pStation->m_pStack : nullptr;
    if (!stack) return;
    stack->Log(kLogLevelInfo, "%s: Profinet IO -> Device \"%s\" is reset to factory (mode %u) by %s!", Source(stack),
               nameBefore, unsigned(mode), cause ? cause : "");
}
