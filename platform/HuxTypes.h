// HUX message records shared by the module and the runtime's router (host byte order).
#pragma once
#include "platform/QvTypes.h"

struct HuxNetId {
    uint8_t b[6];
};
static_assert(sizeof(HuxNetId) == 6);

struct HuxAddr {
    HuxNetId netId;
    uint16_t port;
};
static_assert(sizeof(HuxAddr) == 8);

// State flags of a message.
constexpr uint16_t HUX_STATE_RESPONSE = 0x0001;
constexpr uint16_t HUX_STATE_ZEMCMD = 0x0004;
constexpr uint16_t HUX_STATE_RAW = 0x0400;

struct HuxHeader {
    HuxNetId targetNetId;   // 0
    uint16_t targetPort;    // 6
    HuxNetId sourceNetId;   // 8
    uint16_t sourcePort;    // 14
    uint16_t cmdId;         // 16
    uint16_t stateFlags;    // 18
    uint32_t cbData;        // 20
    uint32_t errorCode;     // 24
    uint32_t invokeId;      // 28
};
static_assert(sizeof(HuxHeader) == 32);
static_assert(offsetof(HuxHeader, cbData) == 20);

constexpr uint32_t kHuxHeaderSize = sizeof(HuxHeader);

struct HuxPortRegistration {
    uint32_t kind;          // 1 port, 0 companion route
    uint16_t port;
    uint16_t fixed80;       // always 80
    uint32_t paramA;
    uint32_t paramB;
    char name[32];          // byte 47 always 0
};
static_assert(sizeof(HuxPortRegistration) == 48);

struct HuxRouteRegistration {
    HuxPortRegistration reg;
    uint32_t reserved;      // 0
    HuxNetId targetNetId;
    uint16_t padding;
};
static_assert(sizeof(HuxRouteRegistration) == 60);

// Well-known router ports.
constexpr uint16_t HUX_PORT_LOGGER = 100;
constexpr uint16_t HUX_PORT_SYSTEMSERVICE = 10000;
