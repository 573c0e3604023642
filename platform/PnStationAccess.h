// IPnStationAccess: how other components of the runtime reach the stations and the stack of a
// PROFINET component (configurations, MRP domains, start-up, stations, identity objects).
#pragma once
#include "platform/Unknown.h"

// Opens the stations and the stack of a PROFINET component to other runtime components, from
// setting and comparing configurations to allocating, querying and shutting down stations. Calls
// that concern one station name it by number, and configuration data passes as untyped pointers,
// so caller and component must agree on the layout beforehand. Answers come back through output
// pointers beside the QvResult. Callers bind to table slots, so the declaration order must stay.
class IPnStationAccess : public IQvUnknown {
public:
    virtual QvResult SetControllerConfig(const void* pConfig, uint32_t a, uint32_t b) = 0;        // 3
    virtual QvResult CompareControllerConfig(const void* pConfig, uint32_t b, uint32_t c) = 0;    // 4
    virtual QvResult SetDeviceConfig(const void* pConfig, uint32_t a, uint32_t b) = 0;            // 5
    virtual QvResult CompareDeviceConfig(const void* pConfig, uint32_t b, uint32_t c) = 0;        // 6
    // The length is a number of records, not bytes; the record size is not passed, so both sides
    // must use the same one.
    virtual QvResult WriteMrpDomainTable(const void* pRecords, uint32_t count) = 0;               // 7
    virtual QvResult ReadMrpDomainTable(const void* pRecords, uint32_t count) = 0;                // 8
    virtual QvResult AcquirePortSendBuffers() = 0;                                                // 9
    virtual QvResult CompleteStartUp() = 0;                                                       // 10
    virtual QvResult ConfigureFreeStation(const void* pConfig, uint32_t cb, uint32_t c) = 0;      // 11
    virtual QvResult CompareStationConfigImage(const void* pImage, uint32_t cb, uint32_t station) = 0; // 12
    // Two outputs of different width: a 32-bit status and a single DCP state byte, with the
    // station number between them.
    virtual QvResult GetStationAssignmentStatus(uint32_t* pStatus, uint32_t station, uint8_t* pDcpState) = 0; // 13
    virtual QvResult ChangeStationSubmoduleState(uint32_t station, uint32_t a, uint32_t b) = 0;   // 14
    virtual QvResult SetStationSubmoduleState(uint32_t station, uint32_t a, uint32_t b, uint32_t c,
                                              uint32_t d) = 0;                                    // 15
    virtual QvResult ShutdownStation(uint32_t station) = 0;                                       // 16
    virtual QvResult AllocateStations(uint32_t n, uint32_t options) = 0;                          // 17
    // Writes at most cbData bytes at pData; the status byte is a PROFINET object-access status.
    virtual QvResult ReadStationIdentityObject(uint32_t index, uint32_t subindex, void* pData, uint8_t* pStatus,
                                               uint32_t cbData) = 0;                              // 18
    // The three word setters have identical signatures, so swapping their declarations would still
    // compile while existing callers reached the wrong word.
    virtual QvResult SetStackWordA(uint32_t value) = 0;                                           // 19
    virtual QvResult SetStackWordB(uint32_t value) = 0;                                           // 20
    virtual QvResult SetStackWordC(uint32_t value) = 0;                                           // 21
    // pData is not const, so the same buffer can carry a request in and an answer out.
    virtual QvResult ForwardStackRequest(uint32_t code, void* pData, uint32_t cb, uint32_t arg) = 0; // 22
};
