// Identity part of a simulated host object's IComponentObject: object id, name, secondary id.
#pragma once
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include "platform/QvTypes.h"
#include "platform/ResultCodes.h"

namespace sim {

// Keeps the two ids and the name behind one mutex, so that calls from several threads see whole
// values. The id accessors share Get and Set, while the class id is a constant all-zero value and
// needs no lock.
class CSimObjectIdentity {
public:
    QvResult GetClassId(QvGuid* pClassId) const
    {
        if (!pClassId) return qv::E_POINTER;
        *pClassId = QvGuid{};
        return 0;
    }
    QvResult GetObjectId(uint32_t* pObjectId) const { return Get(m_objectId, pObjectId); }
    QvResult SetObjectId(uint32_t objectId) { return Set(m_objectId, objectId); }
    QvResult GetSecondaryId(uint32_t* pId) const { return Get(m_secondaryId, pId); }
    QvResult SetSecondaryId(uint32_t id) { return Set(m_secondaryId, id); }
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) const
    {
        // Without room for a byte this succeeds and writes nothing; it also keeps cbBuffer - 1
        // from wrapping.
        if (!pBuffer || cbBuffer == 0) return 0;
        std::lock_guard<std::mutex> g(m_lock);
        // Cuts the name to leave room for the terminator: "Adapter" in 4 bytes becomes "Ada".
        size_t n = std::min<size_t>(m_name.size(), cbBuffer - 1);
        std::memcpy(pBuffer, m_name.data(), n);
        pBuffer[n] = 0;
        return 0;
    }
    QvResult SetObjectName(const char* pName)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A std::string must not be assigned a null pointer, so null clears the name.
        m_name = pName ? pName : "";
        return 0;
    }

private:
    QvResult Get(const uint32_t& field, uint32_t* pOut) const
    {
        if (!pOut) return qv::E_POINTER;
        std::lock_guard<std::mutex> g(m_lock);
        *pOut = field;
        return 0;
    }
    QvResult Set(uint32_t& field, uint32_t value)
    {
        std::lock_guard<std::mutex> g(m_lock);
        field = value;
        return 0;
    }

    mutable std::mutex m_lock;
    uint32_t m_objectId = 0;
    uint32_t m_secondaryId = 0;
    std::string m_name;
};

} // namespace sim
