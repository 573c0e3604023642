// The records of the symbol and data type tables: field offsets, accessors over records that were
// validated when the block was built, and the validation itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "framework/ByteOrder.h"

// ZemSymbolEntry.
constexpr uint32_t kSymEntryFixed = 30;
constexpr uint32_t kSymFlagPersistent = 0x0001;
constexpr uint32_t kSymFlagBitAddress = 0x0002;
constexpr uint32_t kSymFlagReference = 0x0004;
constexpr uint32_t kSymFlagGuid = 0x0008;
constexpr uint32_t kSymFlagReadOnly = 0x0020;
// Context bits a dynamic symbol's entry copies from its root symbol.
constexpr uint32_t kSymFlagsFromBase = 0x0F00;
constexpr uint32_t kSymFlagAttributes = 0x1000;
constexpr uint32_t kSymFlagExtFlags = 0x8000;
constexpr uint32_t kSymExtFlagFormerNames = 0x4;

// ZemDataTypeEntry.
constexpr uint32_t kTypeEntryFixed = 42;
constexpr uint32_t kTypeFlagDataItem = 0x00000002;
constexpr uint32_t kTypeFlagBitSized = 0x00000020;
constexpr uint32_t kTypeFlagGuid = 0x00000080;
// On a member: it is persistent; on a type: it holds persistent members.
constexpr uint32_t kTypeFlagPersistent = 0x00000100;
constexpr uint32_t kTypeFlagCopyMask = 0x00000200;
constexpr uint32_t kTypeFlagMethods = 0x00000800;
constexpr uint32_t kTypeFlagAttributes = 0x00001000;
constexpr uint32_t kTypeFlagEnum = 0x00002000;
constexpr uint32_t kTypeFlagNotCopied = 0x00080000;
constexpr uint32_t kTypeFlagCounted = 0x00200000;
constexpr uint32_t kTypeFlagFormerNames = 0x01000000;
constexpr uint32_t kTypeFlagIncomplete = 0x04000000;
constexpr uint32_t kTypeFlagCopyTable = 0x10000000;
// On a member: a VARIANTTYPE value or an array of them; on a type: it holds such members.
constexpr uint32_t kTypeFlagVariants = 0x40000000;
constexpr uint32_t kTypeFlagExtraWord = 0x80000000;
// Flags of member entries (the same word as a type's flags). A member's flags become the parse flags
// of the step behind it.
constexpr uint32_t kMemberFlagReference = 0x00000004;
constexpr uint32_t kMemberFlagPropertyObject = 0x00000008;
constexpr uint32_t kMemberFlagProperty = 0x00000040;
constexpr uint32_t kMemberFlagInterface = 0x00000400;
constexpr uint32_t kMemberFlagStatic = 0x00020000;
constexpr uint32_t kMemberFlagIndirect = 0x08000000;
// Members that typed copies and loads pass over: static ones, properties and types not copied.
constexpr uint32_t kMemberFlagsNotCopied = kTypeFlagNotCopied | kMemberFlagStatic | kMemberFlagProperty;

// Method information record: name lengths at 48, parameter count at 54, texts at 56.
constexpr uint32_t kMethodFixed = 56;
constexpr uint32_t kMethodParamMin = 44;
// Deepest nesting of members a download may carry.
constexpr uint32_t kMaxTypeNesting = 64;

struct ZemGuid {
    uint8_t bytes[16];
};

inline uint32_t EntryLength(const uint8_t* e) { return LoadLe32(e); }

// Symbol entry fields.
inline uint32_t SymGroup(const uint8_t* e) { return LoadLe32(e + 4); }
inline uint32_t SymOffset(const uint8_t* e) { return LoadLe32(e + 8); }
inline uint32_t SymSize(const uint8_t* e) { return LoadLe32(e + 12); }
inline uint32_t SymDataType(const uint8_t* e) { return LoadLe32(e + 16); }
inline uint16_t SymFlags(const uint8_t* e) { return LoadLe16(e + 20); }
inline uint16_t SymNameLength(const uint8_t* e) { return LoadLe16(e + 24); }
inline uint16_t SymTypeLength(const uint8_t* e) { return LoadLe16(e + 26); }
inline uint16_t SymCommentLength(const uint8_t* e) { return LoadLe16(e + 28); }
inline const char* SymName(const uint8_t* e) { return reinterpret_cast<const char*>(e + kSymEntryFixed); }
inline const char* SymTypeName(const uint8_t* e) { return SymName(e) + SymNameLength(e) + 1; }
inline const char* SymComment(const uint8_t* e) { return SymTypeName(e) + SymTypeLength(e) + 1; }
// Start of the optional parts (GUID, attributes, extended flags, former names).
inline const uint8_t* SymOptional(const uint8_t* e)
{
    return reinterpret_cast<const uint8_t*>(SymComment(e) + SymCommentLength(e) + 1);
}

// Data type entry fields.
inline uint32_t TypeSize(const uint8_t* e) { return LoadLe32(e + 16); }
inline uint32_t TypeOffset(const uint8_t* e) { return LoadLe32(e + 20); }
inline uint32_t TypeDataType(const uint8_t* e) { return LoadLe32(e + 24); }
inline uint32_t TypeFlags(const uint8_t* e) { return LoadLe32(e + 28); }
inline uint16_t TypeNameLength(const uint8_t* e) { return LoadLe16(e + 32); }
inline uint16_t TypeTypeLength(const uint8_t* e) { return LoadLe16(e + 34); }
inline uint16_t TypeCommentLength(const uint8_t* e) { return LoadLe16(e + 36); }
inline uint16_t TypeDimensions(const uint8_t* e) { return LoadLe16(e + 38); }
inline uint16_t TypeSubItems(const uint8_t* e) { return LoadLe16(e + 40); }
inline const char* TypeName(const uint8_t* e) { return reinterpret_cast<const char*>(e + kTypeEntryFixed); }
inline const char* TypeTypeName(const uint8_t* e) { return TypeName(e) + TypeNameLength(e) + 1; }
inline const char* TypeComment(const uint8_t* e) { return TypeTypeName(e) + TypeTypeLength(e) + 1; }
// A type entry's own name is exactly the text (prefix: starts with it); the length of the literal.
template <size_t N>
inline bool TypeHasName(const uint8_t* e, const char (&text)[N], bool prefix)
{
    const size_t n = TypeNameLength(e);
    return (prefix ? n >= N - 1 : n == N - 1) && std::memcmp(TypeName(e), text, N - 1) == 0;
}
// The {i32 lower bound, u32 element count} pairs, then the members.
inline const uint8_t* TypeArrayInfo(const uint8_t* e)
{
    return reinterpret_cast<const uint8_t*>(TypeComment(e) + TypeCommentLength(e) + 1);
}
inline uint32_t TypeElementCount(const uint8_t* e, uint32_t dim) { return LoadLe32(TypeArrayInfo(e) + 8 * dim + 4); }
inline const uint8_t* TypeFirstMember(const uint8_t* e) { return TypeArrayInfo(e) + 8 * TypeDimensions(e); }
// Start of the optional parts behind the members.
const uint8_t* TypeOptional(const uint8_t* e);

// Method information record fields.
inline uint16_t MethodNameLength(const uint8_t* m) { return LoadLe16(m + 48); }
inline const char* MethodName(const uint8_t* m) { return reinterpret_cast<const char*>(m + kMethodFixed); }
inline uint32_t MethodTableIndex(const uint8_t* m) { return LoadLe32(m + 8); }
inline uint32_t MethodReturnSize(const uint8_t* m) { return LoadLe32(m + 12); }
inline uint32_t MethodReturnAlignment(const uint8_t* m) { return LoadLe32(m + 16); }
inline uint32_t MethodReturnTypeId(const uint8_t* m) { return LoadLe32(m + 40); }
inline uint32_t MethodFlags(const uint8_t* m) { return LoadLe32(m + 44); }
inline uint16_t MethodParamCount(const uint8_t* m) { return LoadLe16(m + 54); }
inline const char* MethodReturnTypeName(const uint8_t* m) { return MethodName(m) + MethodNameLength(m) + 1; }
// The first parameter entry, behind the three texts; each starts with its u32 length.
inline const uint8_t* MethodFirstParam(const uint8_t* m)
{
    const uint8_t* p = m + kMethodFixed + MethodNameLength(m) + 1;
    p += LoadLe16(m + 50) + 1;
    return p + LoadLe16(m + 52) + 1;
}
inline uint32_t ParamSize(const uint8_t* p) { return LoadLe32(p + 4); }
inline uint32_t ParamFlags(const uint8_t* p) { return LoadLe32(p + 16); }
// The type name of a parameter entry: behind its name.
inline const char* ParamTypeName(const uint8_t* p)
{
    return reinterpret_cast<const char*>(p + 48) + LoadLe16(p + 42) + 1;
}
// The method records of a type (flag 0x800), null without; *pCount receives their number.
const uint8_t* TypeMethods(const uint8_t* e, uint16_t* pCount);

// The enumerators of a type (flag 0x2000), each {u8 name length, name, NUL, value of the type's size};
// null without, *pCount receives their number.
const uint8_t* TypeEnumerators(const uint8_t* e, uint16_t* pCount);
// The 16-byte entries of a type's copy table (flag 0x10000000), null without; *pCount their number.
const uint8_t* TypeCopyTable(const uint8_t* e, uint16_t* pCount);
// Sub-item index of a type, null past the last.
const uint8_t* TypeSubItem(const uint8_t* e, uint32_t index);

// GUIDs (zero when absent) and attributes.
ZemGuid GetDataTypeGuid(const uint8_t* type);
ZemGuid GetSymbolGuid(const uint8_t* sym);
uint16_t GetDataTypeAttributeCount(const uint8_t* type);
const uint8_t* GetDataTypeAttribute(const uint8_t* type, uint32_t i);
const uint8_t* GetSymbolAttribute(const uint8_t* sym, uint32_t i);
uint32_t GetSymbolExtFlags(const uint8_t* sym);
// The symbol's name at name version v: the first former name whose key is above v, else the current.
const char* SymbolNameAtVersion(const uint8_t* sym, uint32_t v, uint16_t* pLength);
// A member's name at name version v by its former names (flag 0x01000000); version 0 takes the first.
const char* MemberNameAtVersion(const uint8_t* member, uint32_t v, uint16_t* pLength);

// Fixed fields of a symbol entry the server composes.
struct SymbolEntryHead {
    uint32_t group, offset, size, dataType, flags;
};
// Writes the fixed part, then the type text and comment behind a name of nameLength bytes that the
// caller writes (with its NUL); returns the position behind the comment's NUL.
uint8_t* WriteSymbolEntryTexts(uint8_t* out, uint32_t length, const SymbolEntryHead& h, uint32_t nameLength,
                               const char* type, uint32_t typeLength, const char* comment, uint32_t commentLength);

// Validation of one record of length len (its own length word must equal len): every text ends in its
// NUL, every count and optional part stays inside, members inside their parent up to kMaxTypeNesting.
bool ValidateSymbolEntry(const uint8_t* e, uint32_t len);
bool ValidateDataTypeEntry(const uint8_t* e, uint32_t len);
