// The contents of the parameter file as one staging copy: written from the live values, read in full
// and checked before anything of it is applied.
#pragma once
#include <cstdint>

class CBinaryArchive;
struct MrpDomainRecord;

namespace pnfile {

constexpr uint32_t kVersion = 1010;
constexpr uint32_t kMaxPorts = 2;
constexpr uint32_t kMaxText = 240;  // peer names and the sync record's variable part
constexpr uint32_t kSyncRecordSize = 120;
constexpr uint32_t kSyncVarLengthOffset = 108;  // the length byte of the variable part
constexpr uint32_t kMrpSectionSize = 52;
constexpr uint32_t kOldMrpRecordSize = 316;
constexpr uint32_t kMaxMrpDomains = 1024;
constexpr uint32_t kMaxIrEntries = 32;  // c
constexpr uint32_t kMaxIrPhases = 128;  // d
constexpr uint32_t kMaxImageAreas = 2;
constexpr uint32_t kPersistedBlockSize = 64;

// PDev content and option bits that select sections.
constexpr uint16_t kContentMrp = 0x1;
constexpr uint16_t kContentIr = 0x2;
constexpr uint16_t kContentSync = 0x4;
constexpr uint16_t kOptionMrp = 0x1;
constexpr uint16_t kOptionValue = 0x8;

// Per-port check and adjust flags.
constexpr uint16_t kCheckPeers = 0x1;
constexpr uint16_t kCheckMau = 0x2;
constexpr uint16_t kCheckLinkState = 0x8;
constexpr uint16_t kCheckLineDelay = 0x10;
constexpr uint16_t kAdjustMrpUuid = 0x1;
constexpr uint16_t kAdjustMau = 0x2;
constexpr uint16_t kAdjustPeerToPeer = 0x4;
constexpr uint16_t kAdjustDcp = 0x8;
constexpr uint16_t kAdjustDomain = 0x10;

struct IrBlock {
    uint8_t abA[16];
    uint16_t nEntries;  // c
    uint8_t abX[kMaxIrEntries][16];
    uint8_t abY[kMaxIrEntries][16];
    uint8_t abB[16];
    uint8_t abC[16];
    uint16_t nPhases;  // d
    uint16_t awP[kMaxIrPhases];
    uint16_t awQ[kMaxIrPhases];
};

struct PortValues {
    IrBlock ir;
    uint16_t wCheckFlags;
    uint16_t wAdjustFlags;
    uint16_t cbPeerStation;
    uint8_t abPeerStation[kMaxText];
    uint16_t cbPeerPort;
    uint8_t abPeerPort[kMaxText];
    uint16_t wCheckMauType;
    uint16_t wCheckLinkState;
    uint32_t dwCheckLineDelay;
    uint32_t dwPeerToPeerBoundary;
    uint32_t dwDcpBoundary;
    uint8_t abMrpDomainUuid[16];
    uint32_t dwDomainBoundaryIngress;
    uint32_t dwDomainBoundaryEgress;
    uint16_t wAdjustMauType;
};

struct ImageArea {
    uint16_t wAreaId;
    uint32_t dwInputLength;
    uint32_t dwOutputLength;
};

struct Image {
    uint32_t dwVersion;
    uint16_t wPdevContent;
    uint16_t wPdevOptions;
    uint16_t wMulticastOptions;
    int32_t nStartOffsetNs;
    uint16_t wTerminalOptions;
    // The sync record, its variable part (length byte at kSyncVarLengthOffset) and the two sync words.
    uint8_t abSyncRecord[kSyncRecordSize];
    uint8_t abSyncVar[kMaxText];
    uint16_t awSyncWords[2];
    uint16_t wMrpRole;
    uint16_t wMrpDomain;
    uint16_t wMrpRingPorts;
    uint8_t abMrpSectionRest[kMrpSectionSize - 6];  // no part of the stack holds these: written as read
    uint32_t nMrpDomains;
    MrpDomainRecord* pMrpDomains;  // OS heap, owned by the image
    uint32_t dwOptionValue;
    uint32_t nPorts;
    PortValues aPorts[kMaxPorts];
    uint32_t dwPersistedOptions;
    uint8_t abPersistedBlock[kPersistedBlockSize];
    uint32_t dwExtraFlags;
    uint16_t wTerminalWord;
    uint16_t nImageAreas;
    ImageArea aImageAreas[kMaxImageAreas];
};

// The IR block of a port as the file and the port's IR frame table take it (little-endian); its
// length, 0 when out does not hold it.
constexpr uint32_t kMaxIrBlockSize = 16 + 2 + 2 * kMaxIrEntries * 16 + 32 + 2 + 4 * kMaxIrPhases;
uint32_t EncodeIr(const IrBlock& ir, uint8_t* out, uint32_t cbOut);

// An image allocated cleared (OS heap: it is too large for a stack frame of the cycle task).
Image* NewImage();
void DeleteImage(Image* image);
// Takes a copy of count records into the image; false when it cannot be allocated.
bool SetMrpDomains(Image& image, const MrpDomainRecord* records, uint32_t count);

// Writes the image as version 1010; the archive's error.
uint32_t WriteImage(CBinaryArchive& archive, const Image& image);
// Reads a whole file of image.nPorts ports into the image; 0, the archive's error, or 0x706 for a
// stored count or length beyond its room. *pWhat names the item that failed.
uint32_t ReadImage(CBinaryArchive& archive, Image& image, const char** pWhat);

}  // namespace pnfile
