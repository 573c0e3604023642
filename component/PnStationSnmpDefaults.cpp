/*
 * Holds one pair of community names shared by all stations, each name with its own flag that
 * decides between the host's value and the built-in one. Setting and resetting change the pair,
 * and copying reads it at the moment of the call, so buffers filled earlier keep their names.
 */
#include "component/PnStationSnmpDefaults.h"
#include <cstring>

namespace {

// Built-in defaults of the product; kept only here.
const char kBuiltInReadOnly[] = "dorvan";
const char kBuiltInReadWrite[] = "welkast";

// Names set by the host; empty until set, and then the built-in ones apply.
char g_szReadOnly[kSnmpCommunitySize];
char g_szReadWrite[kSnmpCommunitySize];
// A separate flag lets an empty name from the host count as set.
bool g_bReadOnlySet;
bool g_bReadWriteSet;

// Leaves room for the terminator: 240 characters fit, 241 do not.
bool Fits(const char* name) { return name && std::strlen(name) < kSnmpCommunitySize; }

// Clearing the whole buffer first removes the tail of a longer earlier name. The caller has
// checked the length.
void Store(char* dst, const char* src)
{
    std::memset(dst, 0, kSnmpCommunitySize);
    std::memcpy(dst, src, std::strlen(src));
}

} // namespace

bool PnSetDefaultSnmpCommunities(const char* readOnly, const char* readWrite)
{
    // The names are handled independently: one good and one over-long name stores the good one and
    // still returns false.
    bool ok = true;
    if (readOnly) {
        if (Fits(readOnly)) {
            Store(g_szReadOnly, readOnly);
            g_bReadOnlySet = true;
        } else {
            ok = false;
        }
    }
    if (readWrite) {
        if (Fits(readWrite)) {
            Store(g_szReadWrite, readWrite);
            g_bReadWriteSet = true;
        } else {
            ok = false;
        }
    }
    return ok;
}

void PnResetDefaultSnmpCommunities()
{
    std::memset(g_szReadOnly, 0, kSnmpCommunitySize);
    std::memset(g_szReadWrite, 0, kSnmpCommunitySize);
    g_bReadOnlySet = g_bReadWriteSet = false;
}

void PnCopyDefaultSnmpCommunities(char* readOnly, char* readWrite)
{
    if (readOnly) Store(readOnly, g_bReadOnlySet ? g_szReadOnly : kBuiltInReadOnly);
    if (readWrite) Store(readWrite, g_bReadWriteSet ? g_szReadWrite : kBuiltInReadWrite);
}
