// A host for the stack core in unit tests: station table, adapter ports, object server, IO objects and the
// PHY request block, each present or missing as a test needs. Messages come from the OS heap so that
// allocation counts cover them.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "platform/ComponentObject.h"
#include "platform/ObjectServer.h"
#include "platform/QvOsSys.h"

namespace pntest {

class CLogServer : public IObjectServer {
public:
    QvResult answer = 0;
    std::vector<std::string> lines;
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return qv::E_NOINTERFACE; }
    uint32_t Release() override { return 1; }
    QvResult Reserved3() override { return 0; }
    QvResult Reserved4() override { return 0; }
    QvResult RegisterClass(const QvGuid&, IQvUnknown*) override { return 0; }
    QvResult RegisterObject(uint32_t, IQvUnknown*) override { return 0; }
    QvResult Reserved7() override { return 0; }
    QvResult Reserved8() override { return 0; }
    QvResult Reserved9() override { return 0; }
    QvResult GetObjectInterface(uint32_t, const QvGuid&, void**) override { return qv::E_NOINTERFACE; }
    QvResult Reserved11() override { return 0; }
    QvResult Reserved12() override { return 0; }
    QvResult UnregisterClass(const QvGuid&) override { return 0; }
    QvResult UnregisterObject(uint32_t) override { return 0; }
    QvResult Reserved15() override { return 0; }
    QvResult Reserved16() override { return 0; }
    QvResult Reserved17() override { return 0; }
    QvResult Log(uint32_t level, const char* format, va_list args) override
    {
        char text[256];
        vsnprintf(text, sizeof text, format, args);
        lines.push_back(std::to_string(level) + " " + text);
        return answer;
    }
};

// A host IO object whose parameter 0x1234 the host records reach.
class CIoObject : public IComponentObject {
public:
    std::vector<uint8_t> stored;
    std::vector<uint8_t> stateRecord;  // parameter 0x1235 (read only)
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return qv::E_NOINTERFACE; }
    uint32_t Release() override { return 1; }
    QvResult GetClassId(QvGuid*) override { return 0; }
    QvResult GetObjectId(uint32_t*) override { return 0; }
    QvResult GetObjectName(char*, uint32_t) override { return 0; }
    QvResult SetObjectId(uint32_t) override { return 0; }
    QvResult SetObjectName(const char*) override { return 0; }
    QvResult SetObjectState(int32_t, IObjectServer*, const void*) override { return 0; }
    QvResult GetObjectState(int32_t*) override { return 0; }
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t) override
    {
        const std::vector<uint8_t>& src = id == 0x1235 ? stateRecord : stored;
        if ((id != 0x1234 && id != 0x1235) || *pcb < src.size()) return qv::QV_E_INVALIDSIZE;
        std::copy(src.begin(), src.end(), static_cast<uint8_t*>(*ppData));
        *pcb = uint32_t(src.size());
        return 0;
    }
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t) override
    {
        if (id != 0x1234) return qv::QV_E_INVALIDPARM;
        stored.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + cb);
        return 0;
    }
    QvResult GetSecondaryId(uint32_t*) override { return 0; }
    QvResult SetSecondaryId(uint32_t) override { return 0; }
};

class CTestStackHost : public CPnStackHost {
public:
    uint32_t role = kPnRoleDevice;
    uint64_t timeStamp = 0;
    IObjectServer* server = nullptr;
    std::vector<CPnStation*> stations;  // the table (capacity = size)
    uint32_t stationCount = 0;
    std::vector<CPnPort*> ports;
    std::vector<IComponentObject*> ioObjects;
    bool hasPhy = true;
    PnPhyRequest phy{};
    int phyStarts = 0;
    std::vector<uint32_t> imageSizes;
    uint16_t switchWord = 0;  // the address switch (upcall slot 19)
    // A terminal name service: every request is recorded (read flag, code, port and, for a write, the
    // bytes handed over); a read is filled from nameServiceData, as far as it goes.
    struct NameRequest {
        uint32_t read;
        uint32_t code;
        uint32_t port;
        std::vector<uint8_t> data;
    };
    bool nameService = false;
    std::vector<NameRequest> nameRequests;
    std::vector<uint8_t> nameServiceData;

    // A linked object that answers requests by code with fixed bytes (none: no linked object).
    std::map<uint32_t, std::vector<uint8_t>> linkedAnswers;

    uint32_t GetRole() override { return role; }
    bool HasLinkedObject() override { return !linkedAnswers.empty(); }
    QvResult LinkedObjectRequest(uint32_t code, uint32_t, void* buffer, uint32_t length, uint32_t) override
    {
        const auto it = linkedAnswers.find(code);
        if (it == linkedAnswers.end()) return 1;
        std::memcpy(buffer, it->second.data(), std::min<size_t>(length, it->second.size()));
        return 0;
    }
    bool HasTerminalNameService() override { return nameService; }
    QvResult TerminalNameOp8(void* buffer, uint32_t length, uint32_t read, uint32_t code, uint32_t port, uint32_t,
                             uint32_t) override
    {
        auto* p = static_cast<uint8_t*>(buffer);
        nameRequests.push_back({read, code, port, read ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + length)});
        // A test that gives no answer bytes leaves the buffer as the caller filled it.
        const size_t n = std::min<size_t>(length, nameServiceData.size());
        if (read && n) std::memcpy(p, nameServiceData.data(), n);
        return 0;
    }
    uint64_t GetLogTimeStamp() override { return timeStamp; }
    void GetLedStatusWord(uint16_t* pWord) override { *pWord = switchWord; }
    IObjectServer* GetObjectServer() override { return server; }
    void* AllocMessage(uint32_t size) override { return QvMemAllocate(size ? size : 1, this, __LINE__); }
    void FreeMessage(void* message) override { QvMemFree(message, this, __LINE__); }
    uint32_t GetAdapterPortCount() override { return uint32_t(ports.size()); }
    CPnPort* GetAdapterPort(uint32_t port) override { return port < ports.size() ? ports[port] : nullptr; }
    uint32_t GetStationCount() override { return stationCount; }
    void SetStationCount(uint32_t count) override { stationCount = count; }
    uint32_t GetStationCapacity() override { return uint32_t(stations.size()); }
    CPnStation* GetStationEntry(uint32_t index) override { return index < stations.size() ? stations[index] : nullptr; }
    uint32_t GetIoObjectCount() override { return uint32_t(ioObjects.size()); }
    IComponentObject* GetIoObject(uint32_t index) override
    {
        return index < ioObjects.size() ? ioObjects[index] : nullptr;
    }
    PnPhyRequest* GetPhyRequest() override { return hasPhy ? &phy : nullptr; }
    void StartPhyStateMachine() override { ++phyStarts; }
    QvResult GetImageAreaSize(uint32_t area, uint32_t* pSize) override
    {
        if (area >= imageSizes.size()) return qv::E_NOINTERFACE;
        *pSize = imageSizes[area];
        return 0;
    }
    // Process-image areas a test lays out (empty: none can be mapped); maps and unmaps are counted.
    std::vector<std::vector<uint8_t>> imageMemory;
    uint32_t imageMaps = 0;
    uint32_t imageUnmaps = 0;
    QvResult MapImageArea(uint32_t size, uint32_t, uint32_t area, void** ppArea) override
    {
        if (area >= imageMemory.size() || imageMemory[area].size() < size) return qv::E_NOINTERFACE;
        ++imageMaps;
        *ppArea = imageMemory[area].data();
        return 0;
    }
    QvResult UnmapImageArea(void*) override
    {
        ++imageUnmaps;
        return 0;
    }
};

}  // namespace pntest
