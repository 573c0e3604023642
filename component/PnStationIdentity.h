// A station's identity texts (NameOfStation, I&M, order id, revisions, SNMP texts) and the texts derived
// from them: software revision, serial number, system description and the I&M0 text record.
#pragma once
#include <cstdint>
#include "component/PnStationTypes.h"

// Field sizes with their terminators.
struct PnIdentityTexts {
    char szNameOfStation[241];
    char szConfiguredName[241];
    char szSystemDescription[100];
    char szImDate[17];           // 16 blanks
    char szImDescriptor[55];     // 54 blanks
    char szImSignature[56];
    char szImLocation[23];       // 22 blanks
    char szImFunction[33];       // 32 blanks
    char szOrderId[21];
    char szSerialNumber[17];
    char szSwRevision[20];       // prefix letter, "%3d.%3d.%3d"
    char szDefaultNameStem[31];
    char szVersionSource[20];    // letter, "%d.%d.%d"
    char szHwRevision[6];        // "%5d"
    char szDeviceType[26];
    char szSysContact[256];
    char szSysName[256];
    char szSysLocation[256];
    char szSyncDomain[20];
    uint16_t wDefaultHwRevision;
};

// Version source text used when the hardware gives none.
constexpr const char* kPnDefaultVersionSource = "V7.7.4";

// Step 6 of the configuration: every derived text zeroed, the I&M texts filled with blanks.
void PnResetIdentityTexts(PnIdentityTexts* t);
// Prefix letter and three numbers of the version source text as "%3d.%3d.%3d".
void PnFormatSoftwareRevision(char* out, uint32_t cbOut, const char* versionSource);
// Decimal MAC[3] * 1,000,000 + MAC[4] * 1,000 + MAC[5].
void PnFormatMacSerialNumber(char* out, uint32_t cbOut, const uint8_t* mac);
// The 80-character text record; blanks where a text is shorter.
void PnFillIdentityRecord(const PnIdentityTexts& t, PnIdentityRecord* pRecord);
// "<first part>, <order id>, SW <letter><a>.<b>.<c>, HW <revision>" into the 100-byte field.
void PnFormatSystemDescription(PnIdentityTexts* t, const char* firstPart, uint16_t hwRevision);
// Copies a text into a fixed field of cbField bytes, cut to cbField - 1 characters and zero-filled.
void PnCopyText(char* field, uint32_t cbField, const char* text);
