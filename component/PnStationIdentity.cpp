/*
 * Fills and formats a station's fixed-size identity texts. The version source becomes the padded
 * software revision, which in turn feeds both the identity record and the system description, so
 * it has to be formatted before those two. Struct fields are terminated, whereas the record holds
 * blank-padded columns without terminators.
 */
#include "component/PnStationIdentity.h"
#include <cstdio>
#include <cstring>

namespace {

// Writes blanks + 1 bytes, so callers pass the field size less one.
void Blank(char* field, uint32_t blanks)
{
    std::memset(field, ' ', blanks);
    field[blanks] = 0;
}

// Copies at most n characters of a text without its terminator.
void Put(char* dst, const char* src, uint32_t n)
{
    uint32_t len = uint32_t(strnlen(src, n));
    std::memcpy(dst, src, len);
}

void ParseVersion(const char* text, int* a, int* b, int* c)
{
    *a = *b = *c = 0;
    // Skips the prefix letter. Numbers that are missing stay 0, so "V7.7" gives 7, 7, 0; %d also
    // skips leading blanks, which lets the padded revision text be read back.
    if (text && text[0]) std::sscanf(text + 1, "%d.%d.%d", a, b, c);
}

} // namespace

void PnCopyText(char* field, uint32_t cbField, const char* text)
{
    if (!field || cbField == 0) return;
    std::memset(field, 0, cbField);
    if (text) std::memcpy(field, text, strnlen(text, cbField - 1));
}

// NameOfStation, the configured name and both hardware revision fields are not touched and keep
// their values.
void PnResetIdentityTexts(PnIdentityTexts* t)
{
    std::memset(t->szVersionSource, 0, sizeof t->szVersionSource);
    std::memset(t->szImSignature, 0, sizeof t->szImSignature);
    std::memset(t->szSysContact, 0, sizeof t->szSysContact);
    std::memset(t->szSysName, 0, sizeof t->szSysName);
    std::memset(t->szSysLocation, 0, sizeof t->szSysLocation);
    std::memset(t->szSyncDomain, 0, sizeof t->szSyncDomain);
    std::memset(t->szOrderId, 0, sizeof t->szOrderId);
    std::memset(t->szDeviceType, 0, sizeof t->szDeviceType);
    std::memset(t->szSerialNumber, 0, sizeof t->szSerialNumber);
    std::memset(t->szSwRevision, 0, sizeof t->szSwRevision);
    std::memset(t->szSystemDescription, 0, sizeof t->szSystemDescription);
    std::memset(t->szDefaultNameStem, 0, sizeof t->szDefaultNameStem);
    Blank(t->szImFunction, sizeof t->szImFunction - 1);
    Blank(t->szImLocation, sizeof t->szImLocation - 1);
    Blank(t->szImDate, sizeof t->szImDate - 1);
    Blank(t->szImDescriptor, sizeof t->szImDescriptor - 1);
}

void PnFormatSoftwareRevision(char* out, uint32_t cbOut, const char* versionSource)
{
    int a, b, c;
    ParseVersion(versionSource, &a, &b, &c);
    char prefix = versionSource && versionSource[0] ? versionSource[0] : ' ';
    std::memset(out, 0, cbOut);
    // "V7.7.4" becomes "V  7.  7.  4"; the record relies on these fixed columns.
    std::snprintf(out, cbOut, "%c%3d.%3d.%3d", prefix, a, b, c);
}

void PnFormatMacSerialNumber(char* out, uint32_t cbOut, const uint8_t* mac)
{
    // MAC bytes 1, 2, 3 at the end give 1002003. The largest value, 255255255, fits 32 bits.
    uint32_t value = uint32_t(mac[3]) * 1000000u + uint32_t(mac[4]) * 1000u + mac[5];
    std::memset(out, 0, cbOut);
    std::snprintf(out, cbOut, "%u", value);
}

void PnFillIdentityRecord(const PnIdentityTexts& t, PnIdentityRecord* pRecord)
{
    if (!pRecord) return;
    char* r = pRecord->szText;
    // Blanks go in first, because Put copies only the characters present and leaves the rest of a
    // column alone.
    std::memset(r, ' ', sizeof pRecord->szText);
    Put(r + kIdentityDeviceTypeAt, t.szDeviceType, 25);
    Put(r + kIdentityOrderIdAt, t.szOrderId, 20);
    Put(r + kIdentitySerialAt, t.szSerialNumber, 16);
    Put(r + kIdentityHwRevisionAt, t.szHwRevision, 5);
    // Prefix letter and the three 3-character numbers of the software revision, without the dots.
    const char* sw = t.szSwRevision;
    uint32_t len = uint32_t(strnlen(sw, sizeof t.szSwRevision));
    if (len > 0) r[kIdentitySwPrefixAt] = sw[0];
    for (uint32_t field = 0; field < 3; ++field)
        for (uint32_t i = 0; i < 3; ++i) {
            // Each group is four characters apart in the text but three in the record: characters
            // 1-3, 5-7 and 9-11 are taken and the dots at 4 and 8 dropped. "V  7.  7.  4" is
            // stored as "V  7  7  4".
            uint32_t from = 1 + field * 4 + i;
            if (from < len) r[kIdentitySwPrefixAt + 1 + field * 3 + i] = sw[from];
        }
}

void PnFormatSystemDescription(PnIdentityTexts* t, const char* firstPart, uint16_t hwRevision)
{
    int a, b, c;
    // Reads the formatted revision rather than the version source; while that is empty the text
    // shows a blank letter and 0.0.0.
    ParseVersion(t->szSwRevision, &a, &b, &c);
    char prefix = t->szSwRevision[0] ? t->szSwRevision[0] : ' ';
    char orderId[sizeof t->szOrderId];
    PnCopyText(orderId, sizeof orderId, t->szOrderId);
    std::memset(t->szSystemDescription, 0, sizeof t->szSystemDescription);
    // The precision bounds how far firstPart is read, so a device type field without a terminator
    // is not overrun.
    std::snprintf(t->szSystemDescription, sizeof t->szSystemDescription, "%.*s, %s, SW %c%d.%d.%d, HW %d",
                  int(sizeof t->szDeviceType), firstPart ? firstPart : "", orderId, prefix, a, b, c, int(hwRevision));
}
