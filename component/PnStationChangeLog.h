// What a change of a station's name or address leaves in the log. A CPnStationChangeLog notes the
// station's NameOfStation and IP suite when a change begins (a DCP Set request, a DHCP lease, a ZEM
// write, the address switch) and, when it goes, logs one line for each of the two that differs: a
// refused or repeated change leaves no line. A reset to factory has a line of its own.
#pragma once
#include <cstdint>

class CPnStation;

constexpr uint32_t kPnStationNameBuffer = 241;

class CPnStationChangeLog {
public:
    // cause: who changes them, as the line says it ("DCP Set", "DHCP", ...); a literal.
    CPnStationChangeLog(CPnStation* pStation, const char* cause);
    ~CPnStationChangeLog();
    CPnStationChangeLog(const CPnStationChangeLog&) = delete;
    CPnStationChangeLog& operator=(const CPnStationChangeLog&) = delete;

private:
    CPnStation* m_pStation;
    const char* m_szCause;
    char m_szName[kPnStationNameBuffer];
    uint8_t m_abSuite[12];  // address, mask, gateway
};

// The station's NameOfStation, NUL-terminated.
void PnCopyStationName(const CPnStation* pStation, char (&name)[kPnStationNameBuffer]);

// "... is reset to factory (mode N) by CAUSE!" for a reset the station carried out; nameBefore is its
// NameOfStation before the reset (which clears it).
void PnLogFactoryReset(CPnStation* pStation, const char* nameBefore, uint32_t mode, const char* cause);
