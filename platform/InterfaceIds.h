// 16-byte ids of the runtime's interfaces and objects, as the module uses them.
#pragma once
#include "platform/QvTypes.h"

namespace qv {

// Provides the compile-time keys by which interfaces, classes and objects of the runtime are named
// in query, registration and lookup calls. Most interface ids come from QvInterfaceId, which puts
// a 32-bit head into d1 over a fixed tail, so two of them differ only in d1 and, where given, d2.
// Equality is a memcmp over all 16 bytes, so one changed digit names another interface. Object ids
// are plain 32-bit numbers, passed beside an interface id to calls such as
// IObjectServer::GetObjectInterface.
constexpr QvGuid IID_IObjectBase = QvInterfaceId(0x00000001);
constexpr QvGuid IID_IClassIdProvider = QvInterfaceId(0x00000002);
constexpr QvGuid IID_IComponentObject = QvInterfaceId(0x00000012);
constexpr QvGuid IID_IModuleUsageCounter = QvInterfaceId(0x00000022);
constexpr QvGuid IID_IObjectServer = QvInterfaceId(0x00000030);
constexpr QvGuid IID_IIdEnumerator = QvInterfaceId(0x00000038);
constexpr QvGuid IID_IComponentFactory = QvInterfaceId(0x00000046);
constexpr QvGuid IID_IComponentFactoryEx = QvInterfaceId(0x0000004F);
constexpr QvGuid IID_IExtComponentFactory = QvInterfaceId(0x00000055);
constexpr QvGuid IID_IFileStream = QvInterfaceId(0x00000049);
constexpr QvGuid IID_IClassRegistry = QvInterfaceId(0x00000056);
constexpr QvGuid IID_IModuleInfoProvider = QvInterfaceId(0x00000060);
// Shares the head 0x00000060 with IID_IModuleInfoProvider; the second argument sets d2 to 1, which
// gives {00000060-0001-0000-E000-000000000064}. Code that compared only d1 would confuse the two.
constexpr QvGuid IID_IModuleVersionInfo = QvInterfaceId(0x00000060, 0x0001);
constexpr QvGuid IID_IModuleRegistry = QvInterfaceId(0x00000061);
constexpr QvGuid IID_ITimeStampConverter = QvInterfaceId(0x00000066);
// Written out member by member because its d3 and its tail differ from the pattern of
// QvInterfaceId, which therefore cannot build it.
constexpr QvGuid IID_IModuleFlags = {0x4CDC89D5, 0x3DB4, 0x4035, {0x80, 0x98, 0xA3, 0x1D, 0xD6, 0x12, 0x00, 0x75}};
constexpr QvGuid IID_IModuleUsage = {0xFC7FAA09, 0xB9D5, 0x408B, {0xBC, 0x6F, 0x3A, 0xCC, 0xF4, 0x67, 0xDF, 0x14}};

constexpr QvGuid IID_IMessageRouter = QvInterfaceId(0x01000000);
// The digit in these three names is the slot of GetAllocator, not the end of the id: slot 3 goes
// with 0x01000002. A pointer obtained under one id must be called through the class with the same
// digit, or the call lands on another slot.
constexpr QvGuid IID_IRouterMemory3 = QvInterfaceId(0x01000002);  // allocator at operation 3
constexpr QvGuid IID_IRouterMemory4 = QvInterfaceId(0x01000004);  // allocator at operation 4
constexpr QvGuid IID_IRouterMemory5 = QvInterfaceId(0x01000005);  // allocator at operation 5
constexpr QvGuid IID_IHuxTransport = {0x3D1CDBE4, 0x9F56, 0x4CF3, {0x9C, 0xA5, 0xD4, 0x6A, 0xB0, 0x73, 0x1B, 0x43}};

constexpr QvGuid IID_IRealTimeSystem = QvInterfaceId(0x02000010);
constexpr QvGuid IID_IRealTimeStackInfo = QvInterfaceId(0x02000102);

constexpr QvGuid IID_ICycleCallback = QvInterfaceId(0x03000010);
constexpr QvGuid IID_IIoCycleCallback = QvInterfaceId(0x03000011);
constexpr QvGuid IID_IIoDeviceInfo = QvInterfaceId(0x03000019);
constexpr QvGuid IID_IPnStationAccess = QvInterfaceId(0x03031000);
constexpr QvGuid IID_IPnLinkedObjectHost = QvInterfaceId(0x03031002);
constexpr QvGuid IID_IPnTypeIdProvider = {0xB236C450, 0x7AC0, 0x4166, {0xB0, 0x9F, 0xE1, 0xAA, 0xF1, 0x35, 0x98, 0xB0}};

// Fixed object ids of the runtime's own objects.
constexpr uint32_t OID_MessageRouter = 0x01000000;
constexpr uint32_t OID_RealTimeSystem = 0x02000000;
// The same number is the head of IID_IIoDeviceRegistry. One is a uint32_t and the other a 16-byte
// QvGuid, so the compiler rejects a mix-up.
constexpr uint32_t OID_IoSystem = 0x03000000;

} // namespace qv

namespace qv {
// Interfaces of the PROFINET component and the host objects it uses.
constexpr QvGuid IID_IIoCycleCallbackRegistry = QvInterfaceId(0x0300001F);
constexpr QvGuid IID_ICycleCallbackRegistry = QvInterfaceId(0x0300001E);
constexpr QvGuid IID_IDataArea = QvInterfaceId(0x03000012);
constexpr QvGuid IID_IIoDeviceRegistry = QvInterfaceId(0x03000000);
constexpr QvGuid IID_IModeQuery = QvInterfaceId(0x00000036);
constexpr QvGuid IID_ICycleGate = QvInterfaceId(0x03000024);
constexpr QvGuid IID_ISyncClock = QvInterfaceId(0x03070061);
constexpr QvGuid IID_ILinkedService = QvInterfaceId(0x03021001);
constexpr QvGuid IID_IPnTerminalFrameService = QvInterfaceId(0x03150002);
constexpr QvGuid IID_IPnTerminalNameService = QvInterfaceId(0x03150004);
constexpr QvGuid IID_IPnLinkedObject = QvInterfaceId(0x03031001);
// Type id that IPnTypeIdProvider answers.
constexpr QvGuid PnComponentTypeId = {0x3EBB9639, 0x5FF3, 0x42B6, {0x88, 0x47, 0x35, 0xC7, 0x0D, 0xC0, 0x13, 0xC8}};
} // namespace qv

namespace qv {
// Ethernet adapter interfaces of the runtime and the receiver interface an adapter calls.
constexpr QvGuid IID_IEthernetReceiver = QvInterfaceId(0x03010035);
constexpr QvGuid IID_IEthernetRtSend = QvInterfaceId(0x03010036);
constexpr QvGuid IID_IEthernetAdapter = QvInterfaceId(0x03010039);
constexpr QvGuid IID_IEthernetTimedSend = QvInterfaceId(0x03010061);
constexpr QvGuid IID_IEthernetTimestampSend = QvInterfaceId(0x03010064);
constexpr QvGuid IID_IEthernetMulticastFilter = QvInterfaceId(0x03010067);
} // namespace qv

namespace qv {
// Class of the component's adapter-port objects.
constexpr QvGuid CLSID_PnAdapterPort = QvClassId(0x03030003);
} // namespace qv
