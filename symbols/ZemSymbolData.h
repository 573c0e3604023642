// The symbol server's index over one downloaded pair of tables: one allocation holding the header, the
// name-ordered symbol and type arrays, the symbols by handle index, dynamic pool 0, the types by GUID,
// the carry-over buffer and the address-tree nodes. The tables live in a reference-counted table block.
#pragma once
#include <cstdint>
#include "symbols/AvlTree.h"

class CZemWatchServerR0;
struct ZemSymbolRef;

// Handle layout: version in bits 24-31, bit 23 dynamic, index below.
constexpr uint32_t kZemHandleDynamic = 0x800000;
constexpr uint32_t kZemHandleIndexMask = 0xFFFFFF;
// Pool-0 handles and static indexes must stay below the dynamic bit.
constexpr uint32_t kZemMaxSymbols = 0x800000;
constexpr uint32_t kZemMaxDynSymbols = 0x800000;
constexpr uint32_t kZemDynPools = 8;
// The most memory one build of symbol data may take in one piece: the block with pool 0, the table
// block, a derived table. A download is checked against it before anything is allocated, so a forged
// size or count is refused at once instead of taking the machine's memory.
constexpr uint64_t kZemSymbolDataLimit = 256ull << 20;
// Elements and members the walks that build a block's derived tables may visit: a walk past it could
// not be held in the limit anyway, and is cut short with its table left out.
constexpr uint64_t kZemDerivedWalkLimit = kZemSymbolDataLimit / 8;
constexpr uint32_t kZemCarryOverEntries = 18;

struct ZemSymbolTableBlock {
    int32_t nRefCount;
    uint32_t nSymbols;
    uint32_t cbSymbols;
    uint32_t nDataTypes;
    uint32_t cbDataTypes;
    uint32_t nPersistent;
    uint32_t cbPersistent;
    uint8_t* pSymbols;
    uint8_t* pDataTypes;  // 4 bytes behind the symbol table
    uint8_t* pPersistentImage;
    void* pPersistentAddrTable;
};

struct ZemDataTypeRef {
    const uint8_t* pEntry;
    const uint8_t** ppMemberIndex;  // types with more than 3 members, sorted by name
    uint16_t nMethods;
    const uint8_t** ppMethodIndex;  // types with more than 3 methods, sorted by name

    // A member by the name cut at the first path character; ordinal and name length out.
    const uint8_t* FindSubItem(const char* name, uint16_t* pIndex, uint16_t* pNameLength, int64_t version) const;

    // A method by name cut at the first path character; with hide, "__" names stay hidden.
    const uint8_t* FindMethod(const char* name, bool hide) const;
    // A method whose whole name equals the text.
    const uint8_t* FindMethodExact(const char* text) const;
};

struct ZemSymbolRef {
    const uint8_t* pEntry;
    const uint8_t* pDType;
    uint32_t hStatic;
    uint32_t hHeld;
    void* pData;
    AvlNode* pDynRoot;
};

// A dynamic symbol entry; its links double as free/orphan list links and tree children.
struct ZemDynSymbolArrayEntry {
    AvlNode node;
    uint32_t handle;
    uint32_t refCnt;
    uint32_t iGroup;
    uint32_t iOffs;
    uint32_t pidOffs;
    uint32_t size;
    uint32_t symNameLength;
    void* pData;
    ZemSymbolRef* pSym;
    const uint8_t* pDType;
    ZemDynSymbolArrayEntry* pDeRef;
    ZemDynSymbolArrayEntry* pArrayLength;
    const uint8_t* pIfType;
    const uint8_t* pGetMethod;
    union {
        const uint8_t* pSetMethod;
        void* pMethodBlock;
        uint32_t cbDerefSize;
        uint32_t iIndex[3];
    };
    uint32_t cbElement;
    uint32_t flags;  // beside cbElement: no padding, an entry takes 152 bytes of a pool
    uint64_t parserWords[2];  // member path: value, radix

    // Stores the address; false after storing 0xF019 for a group that has no plain address.
    bool SetAddress(uint32_t group, uint32_t offset);
};

static_assert(sizeof(ZemDynSymbolArrayEntry) == 152);
// Bytes a pool gives each dynamic symbol: the entry and its slot in the pool index.
constexpr uint32_t kZemDynSymbolSlot = sizeof(ZemDynSymbolArrayEntry) + sizeof(void*);

constexpr uint32_t kDynFlagBit = 0x1;
constexpr uint32_t kDynFlagMethod = 0x2;
constexpr uint32_t kDynFlagInstancePtr = 0x4;
constexpr uint32_t kDynFlagProperty = 0x8;
constexpr uint32_t kDynFlagNotifyMethods = 0x800;
constexpr uint32_t kDynFlagNotifyUnlocked = 0x1000;
constexpr uint32_t kDynFlagAdjust = 0x2000;
constexpr uint32_t kDynFlagOpenDims = 0x600;
constexpr uint32_t kDynOpenDimsShift = 9;
// Parse flag: open (anysize) dimensions of arrays are collected instead of indexed.
constexpr uint32_t kParseFlagOpenDims = 0x100000;
// Suppresses the '.' property form on members and the instance-pointer flag of their accessors.
constexpr uint32_t kParseFlagNoProperty = 0x0040;
constexpr uint32_t kDynFlagCastMember = 0x4000;
constexpr uint32_t kDynFlagCastDeref = 0x8000;
constexpr uint32_t kDynFlagCastReference = 0xC000;
constexpr uint32_t kDynFlagCopyTable = 0x10000;
constexpr uint32_t kDynFlagVariant = 0x20000;
constexpr uint32_t kDynFlagSerialised = 0x40000;
// The level parsed behind a variant's value: the value lies in the variant when it is inline.
constexpr uint32_t kDynFlagVariantValue = 0x80000;
// Oversampling words of an entry ("[T]"): iIndex[0] the factor, iIndex[1] the element distance in bytes
// with a bit for a lower-case 't' and one for characters after the letter.
constexpr uint32_t kOvDistanceMask = 0x3FFFFFFF;
constexpr uint32_t kOvLowerCase = 0x40000000;
constexpr uint32_t kOvCharacters = 0x80000000;
// An old block's entry whose path a remap parsed already into the same handle of the next block.
constexpr uint32_t kDynFlagCarried = 0x40000000;

// An entry whose words are an oversampling factor and distance.
inline bool IsOversampling(const ZemDynSymbolArrayEntry* e)
{
    return e && !e->pArrayLength &&
           !(e->flags & (kDynFlagMethod | kDynFlagNotifyMethods | kDynFlagCopyTable | kDynFlagOpenDims)) && e->iIndex[0];
}

// Index-group rules of dynamic and bit addresses.
bool IsBitAddress(uint32_t group, uint32_t offset);
bool AddBitOffset(uint32_t* pGroup, uint32_t* pOffset, uint32_t bit);
bool ToBitAddress(uint32_t* pGroup, uint32_t* pOffset);
int CompareDynSymbolEntries(const ZemDynSymbolArrayEntry* a, const ZemDynSymbolArrayEntry* b);
int CompareDynSymbolNodes(const ZemDynSymbolArrayEntry* a, const ZemDynSymbolArrayEntry* b);
// Notification method blocks by their methods, sizes and argument bytes.
int CompareNotificationMethodBlocks(const void* a, const void* b);
// The same over the tree nodes at the start of the entries.
int CompareDynSymbolTreeNodes(const AvlNode* a, const AvlNode* b);

// Circular doubly linked list of dynamic entries through node.pLeft (next) and node.pRight (prev).
struct ZemDynList {
    AvlNode head;
    void Init() { head.pLeft = head.pRight = &head; head.nHeight = 0; }
    bool Empty() const { return head.pLeft == &head; }
    void PushBack(ZemDynSymbolArrayEntry* e)
    {
        AvlNode* n = &e->node;
        n->pLeft = &head;
        n->pRight = head.pRight;
        head.pRight->pLeft = n;
        head.pRight = n;
    }
};

struct ZemAddressTreeNode {
    AvlNode node;
    const uint8_t* pEntry;
};

// Values of the download extension, copied as one unit by every rebuild.
struct ZemSymbolExtValues {
    uint32_t dwExtValue;   // image offset 24 (extension offset 0)
    uint32_t dwOptions;    // option flags 0x01-0x40
    uint8_t abExt16[16];   // extension offset 16
    uint32_t nNameVersion; // extension offset 40
    uint8_t reserved[36];
};
static_assert(sizeof(ZemSymbolExtValues) == 64);

// A further pair of tables a host adds; host-owned, its tables follow the 24-byte header.
struct ZemAdditionalSymbolSet {
    uint32_t nSymbols;
    uint32_t cbSymbols;
    uint32_t nDataTypes;
    uint32_t cbDataTypes;
    uint8_t reserved[8];
    const uint8_t* Symbols() const { return reinterpret_cast<const uint8_t*>(this) + 24; }
    const uint8_t* DataTypes() const { return Symbols() + cbSymbols; }
};

struct ZemSymbolData {
    ZemSymbolTableBlock* pTables;
    CZemWatchServerR0* pOwner;
    uint32_t nRequestedDynSymbols;
    uint32_t nDynSymbolPools;
    uint32_t nPool0Size;
    uint32_t nSymbolArray;
    uint32_t nDataTypes;
    uint32_t nInterfaces;
    uint32_t nPointers;
    uint32_t bOnlineChange;
    ZemDataTypeRef* pTypesByName;
    ZemSymbolRef* pSymbolArray;
    ZemSymbolRef** ppSymbolsByIndex;
    uint32_t nSymbolsByIndex;  // room of ppSymbolsByIndex
    void* pInterfaceTable;
    void* pVariantList;
    void* pDerefList;
    void* pPointerTable;
    const uint8_t* pVariantType;
    ZemDynSymbolArrayEntry* pPoolEntries[kZemDynPools];
    ZemDynSymbolArrayEntry** ppPoolIndex[kZemDynPools];
    uint32_t nPoolCapacity[kZemDynPools];
    uint32_t nUsedDynSymbol;
    ZemDynList listFreeDynSymbol;
    char szNameBuffer[1000];
    char szMemberNameBuffer[512];
    char szRedirectBuffer[256];
    uint32_t bRemapped;
    uint32_t bInstalled;
    uint32_t bMerged;
    uint32_t nFlaggedTypes;
    uint32_t cbFlaggedTypes;
    uint8_t* pCarryOver;
    uint32_t nAdditionalSets;
    ZemAdditionalSymbolSet** ppAdditionalSets;
    uint8_t* pSetTables;  // a merged block's copy of the sets' data types its member index writes into
    ZemSymbolExtValues ext;
    const uint8_t** ppMemberIndexes;
    const uint8_t** ppMethodIndexes;
    const uint8_t** ppTypesByGuid;
    AvlCompare pfnAddressCompare;
    AvlNode* pAddressRoot;
    ZemAddressTreeNode* pFreeAddressNodes;  // chained through node.pLeft
    uint64_t cbBlock;                        // size of this allocation
    void* pJsonPlans;                        // the JSON reply's member plans (symbolsvc/JsonMemberPlan.h)
};

// Room a block gives its header. The host's allocator sees every block's size, which thus stays the
// documented one (2,280 + 2,736 + the arrays) whatever the fields above take.
constexpr uint64_t kZemSymbolDataHeader = 2280;
static_assert(sizeof(ZemSymbolData) <= kZemSymbolDataHeader && kZemSymbolDataHeader % 8 == 0);

// Bytes of a block with N symbols, T data types, room for S further static indexes and A pool-0 entries.
uint64_t SymbolDataSize(uint64_t N, uint64_t T, uint64_t S, uint64_t A);
// Points a zeroed block of that size at its arrays; pool 0 holds A entries.
void LayOutSymbolData(ZemSymbolData* p, uint64_t N, uint64_t T, uint64_t S, uint64_t A);
// Walks count records of a table into out (stride bytes apart), each checked; the end offset, or more
// than the size when a record runs past it or is malformed.
uint64_t WalkSymbolTable(const uint8_t* table, uint32_t size, uint32_t count, bool symbols, const uint8_t** out,
                         uint32_t outStride);
