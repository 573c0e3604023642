// Dynamic symbols in JSON requests: chains through pointers, references and variants resolved to
// their value, and properties read and written through their accessors.
#include <cstring>
#include "symbols/ZemSymbolData.h"
#include "symbols/VariantStream.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/PlcCallGuard.h"
#include "symbolsvc/ZemJsonRequestHandler.h"

namespace {

// Serialised values, copy tables and notification pairs have no value in PLC memory to bind.
constexpr uint32_t kDynFlagsWithoutValue = kDynFlagSerialised | kDynFlagCopyTable | kDynFlagNotifyMethods;
constexpr char kReferencePrefix[] = "REFERENCE TO ";

}  // namespace

uint8_t* CZemJsonRequestHandler::ResolveDynamic(uint32_t handle)
{
    const ZemDynSymbolArrayEntry* e = m_pServer->ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt || (e->flags & kDynFlagsWithoutValue)) return nullptr;
    const bool chain = e->pDeRef != nullptr;
    uint8_t* address = nullptr;
    uint32_t length = e->size, size = 0;
    // A getter on the way that raises fails the request; anything else is an unknown symbol.
    if (const uint32_t r = m_pServer->ResolveDynSymbol(&e, &address, &length, &size, 0)) {
        m_bResolveRaised = r == qv::ZEMERR_PLCEXCEPTION;
        return nullptr;
    }
    if (!address || (e->flags & kDynFlagsWithoutValue)) return nullptr;
    if ((e->flags & kDynFlagMethod) && !(e->flags & kDynFlagProperty)) {
        PlcInstance instance;
        if (!e->pGetMethod || m_pServer->AccessorInstance(e, address, &instance)) return nullptr;
        m_pMethod = e->pGetMethod;
        m_bMethodAdjust = (e->flags & kDynFlagAdjust) != 0;
        QvRelease(m_pMethodInterface);
        m_pMethodInterface = instance.pHeld;
        instance.pHeld = nullptr;
        return static_cast<uint8_t*>(instance.pInstance);
    }
    m_pDataType = e->pDType;
    if (m_pDataType && !TypeSubItems(m_pDataType) && !TypeDimensions(m_pDataType))
        if (const uint8_t* named = Named(TypeTypeName(m_pDataType))) m_pDataType = named;
    m_nDataTypeId = m_pDataType ? TypeDataType(m_pDataType) : 0;
    if (e->flags & kDynFlagProperty) {
        // The address is where the instance (or the pointer to it) lies; the accessors find it there.
        m_pProperty = e;
        m_hProperty = handle;
        m_cbSize = m_cbPropertyValue = e->size;
        // A reference property answers the value its getter points to.
        const char* name = e->pDType ? TypeTypeName(e->pDType) : "";
        if (FollowTypedefsToPrefix(m_pServer->GetSymbolData(), kReferencePrefix, &name) && m_cbSize == 8) {
            m_pDataType = Named(name + sizeof kReferencePrefix - 1);
            m_nDataTypeId = m_pDataType ? TypeDataType(m_pDataType) : 0;
            m_cbSize = m_pDataType ? TypeSize(m_pDataType) : 0;
            m_bPropertyReference = true;
        }
        return address;
    }
    // Without a chain the server gives no more than it holds.
    m_cbSize = !chain && length < size ? length : size;
    if (e->flags & kDynFlagBit) m_nBitOffset = e->iOffs & 7;
    return address;
}

bool CZemJsonRequestHandler::BindProperty()
{
    const uint32_t size = m_cbPropertyValue ? m_cbPropertyValue : 1;
    m_pPropertyValue = jsonmem::AllocArray<uint8_t>(size);
    if (!m_pPropertyValue) return false;
    std::memset(m_pPropertyValue, 0, size);
    // A variant bound here would own blocks nobody frees once the setter has copied it, and a
    // reference property's setter takes an address: such values are consumed without a target.
    const bool variants = m_pDataType && ((TypeFlags(m_pDataType) & kTypeFlagVariants) ||
                                          !std::strcmp(TypeName(m_pDataType), "VARIANTTYPE"));
    if (!variants && !m_bPropertyReference)
        m_valueStack.Current() =
            JsonValueStackEntry{m_pDataType, m_pPropertyValue, m_cbSize, 0, 0, m_pPropertyValue + m_cbSize};
    return true;
}

bool CZemJsonRequestHandler::PresetProperty()
{
    // The accessors take the server's lock themselves: no level of the handler may be held.
    if (m_nPlcLockCount) return false;
    JsonValueStackEntry& e = m_valueStack.Current();
    if (e.pPosition) e.pPosition = m_pPropertyValue;
    std::memset(m_pPropertyValue, 0, m_cbPropertyValue);
    m_bPropertySet = false;
    // Members the request leaves out keep the value the getter gives.
    if (!m_pProperty->pGetMethod) return true;
    uint32_t used = 0;
    const uint32_t r =
        m_pServer->ReadAccessor(m_pProperty, m_pAddress, m_cbPropertyValue, m_pPropertyValue, &used);
    if (r == qv::ZEMERR_PLCEXCEPTION) return false;
    if (r) std::memset(m_pPropertyValue, 0, m_cbPropertyValue);
    return true;
}

bool CZemJsonRequestHandler::ExecuteProperty()
{
    if (m_nPlcLockCount) return false;
    if (m_bPropertySet) {
        m_bPropertySet = false;
        // A property without setter keeps its value, as a value that does not fit its target.
        if (m_pServer->WriteAccessor(m_pProperty, m_pAddress, m_cbPropertyValue, m_pPropertyValue) ==
            qv::ZEMERR_PLCEXCEPTION)
            return false;
    }
    if (!m_writer.Key("value")) return false;
    std::memset(m_pPropertyValue, 0, m_cbPropertyValue);
    uint32_t used = 0;
    const uint32_t r =
        m_pServer->ReadAccessor(m_pProperty, m_pAddress, m_cbPropertyValue, m_pPropertyValue, &used);
    if (r == qv::ZEMERR_PLCEXCEPTION) return false;
    // Without a getter there is nothing to read back.
    if (r) return m_writer.Null();
    if (!m_bPropertyReference) return WriteResolvedValue(m_pPropertyValue);
    uint64_t cell;
    std::memcpy(&cell, m_pPropertyValue, 8);
    auto* target = reinterpret_cast<const uint8_t*>(uintptr_t(cell));
    return target && m_pDataType ? WriteResolvedValue(target) : m_writer.Null();
}
