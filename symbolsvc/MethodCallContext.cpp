/*
 * Calls a PLC method from serialised bytes: the method's symbol record describes the parameters,
 * the input block supplies their values, and the reply takes the return value followed by the
 * outputs. Invoke keeps the order Init, ReadInputs, the call, Complete, and a failing step ends it
 * with that step's code. The parameter records are the shared state: ReadInputs notes where each
 * value lies and Complete collects the outputs from there. Values that may hold variants are
 * loaded into owned memory and serialised again afterwards. ByIndex first finds the code through
 * the instance's method table.
 */
#include "symbolsvc/MethodCallContext.h"
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/VariantStream.h"
#include "symbols/ZemSymbolLookup.h"

namespace {

// A parameter record starts with its own length, which is how the walks step to the next one.
constexpr uint32_t kParamLengthAt = 0;
// Each array dimension is sent as a 4-byte lower and a 4-byte upper bound.
constexpr uint32_t kDimPair = 8;
constexpr uint8_t kTypeIdReal = 4;
constexpr uint8_t kTypeIdLreal = 5;

inline uint32_t ParamAlignment(const uint8_t* p) { return LoadLe32(p + 8); }
inline uint32_t ParamTypeId(const uint8_t* p) { return LoadLe32(p + 12); }
inline ZemGuid ParamGuid(const uint8_t* p)
{
    ZemGuid g;
    std::memcpy(g.bytes, p + 24, 16);
    return g;
}
// Counts from 1, so that 0 can mean that no parameter holds the count.
inline uint16_t ParamCountIndex(const uint8_t* p) { return LoadLe16(p + 40); }

bool IsStringGuid(const ZemGuid& g)
{
    static const uint8_t kString[16] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A};
    return std::memcmp(g.bytes, kString, 16) == 0;
}

bool IsVariantName(const char* name)
{
    static const char kRef[] = "REFERENCE TO ";
    // The prefix is skipped once, so "REFERENCE TO VARIANTTYPE" counts as a variant too. The name
    // must not be null.
    if (std::strncmp(name, kRef, sizeof kRef - 1) == 0) name += sizeof kRef - 1;
    return std::strcmp(name, "VARIANTTYPE") == 0;
}

// True when the product fits. On overflow the output receives the wrapped product, so it may be
// used only after a true result.
bool Mul(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

} // namespace

// Null means that the return value is not serialised by a type. A GUID that finds no type falls
// back to the variant type, matching the choice Init makes for the same method.
const uint8_t* SerialisedReturnType(ZemSymbolData* pData, const uint8_t* method)
{
    if (!pData) return nullptr;
    if (IsVariantName(MethodReturnTypeName(method))) return pData->pVariantType;
    if (!(MethodFlags(method) & kMethodFlagReturnByGuid)) return nullptr;
    ZemGuid g;
    std::memcpy(g.bytes, method + 24, 16);
    const uint8_t* t = FindDataTypeByGuidIn(pData, g);
    return t ? t : pData->pVariantType;
}

MethodCallContext::~MethodCallContext()
{
    for (uint32_t i = 0; i < m_nRecords; ++i) {
        MethodParamRecord& r = m_pRecords[i];
        // What the PLC code put into a holder is its own: only the loaded value is freed.
        if (!r.holderOwned) continue;
        // Putting back the pointer and flags noted by LoadStructured makes the clearing work on
        // the loaded value even if the call replaced it.
        r.holder.m_value = r.loadedValue;
        r.holder.m_bFlags = r.loadedFlags;
        ClearVariantIn(m_pData, &r.holder);
    }
    // The inline array is part of this object; only an array allocated by Init is freed.
    if (m_pRecords != m_inline) QvMemFree(m_pRecords, nullptr, __LINE__);
    // An input used in place belongs to the caller.
    if (m_pInput && !m_bInputInPlace) QvMemFree(m_pInput, nullptr, __LINE__);
    if (m_pReturnValue) QvMemFree(m_pReturnValue, nullptr, __LINE__);
    if (m_pFrame) QvMemFree(m_pFrame, nullptr, __LINE__);
}

uint32_t MethodCallContext::AddRecord(MethodParamRecord** ppRecord)
{
    // The array does not grow here, because moving it would break record addresses already handed
    // out.
    if (m_nRecords == m_nCapacity) return qv::ZEMERR_NOTFOUND;
    MethodParamRecord* r = &m_pRecords[m_nRecords++];
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    // Zero is a valid reply offset and a valid record index, so "none" needs UINT64_MAX and -1.
    r->replyOffset = UINT64_MAX;
    r->bounds = -1;
    *ppRecord = r;
    return 0;
}

uint32_t MethodCallContext::Init(ZemSymbolData* pData, const uint8_t* method, uint8_t* reply, uint64_t capacity,
                                 bool takeReplyLength)
{
    m_pData = pData;
    m_pMethod = method;
    m_pReply = reply;
    m_cbCapacity = capacity;
    m_bTakeReplyLength = takeReplyLength;
    m_nParams = MethodParamCount(method);
    // When the caller takes the reply length, the return value may fill the whole reply. With a
    // capacity of 100 the outputs would start at 100, so ReadInputs refuses an output that needs
    // even one byte.
    m_cbReturn = takeReplyLength ? capacity : MethodReturnSize(method);
    m_returnAlignment = MethodReturnAlignment(method);
    const uint32_t typeId = MethodReturnTypeId(method);
    m_bReturnFloat = typeId == kTypeIdReal || typeId == kTypeIdLreal;
    const char* returnName = MethodReturnTypeName(method);
    m_bReturnVariant = IsVariantName(returnName);
    if ((MethodFlags(method) & kMethodFlagReturnByGuid) && !m_bReturnVariant) {
        ZemGuid g;
        std::memcpy(g.bytes, method + 24, 16);
        m_pReturnType = pData ? FindDataTypeByGuidIn(pData, g) : nullptr;
        // An unknown GUID is handled as a variant return, which then has to pass the exact size
        // check below.
        if (!m_pReturnType) m_bReturnVariant = true;
    }
    if (m_bReturnVariant || m_pReturnType) {
        // The PLC code writes the memory form; the reply gets it serialised.
        if (!pData || (m_bReturnVariant ? !pData->pVariantType || MethodReturnSize(method) != kZemVariantSize
                                        : TypeSize(m_pReturnType) > MethodReturnSize(method)))
            return qv::ZEMERR_INVALIDDATA;
        m_pReturnValue = static_cast<uint8_t*>(QvMemAllocate(MethodReturnSize(method), nullptr, __LINE__));
        if (!m_pReturnValue) return qv::ZEMERR_NOMEMORY;
        // Complete serialises this memory, so it must hold defined bytes even where the method
        // writes nothing.
        std::memset(m_pReturnValue, 0, MethodReturnSize(method));
    }
    // Every record is made now, so that none moves once the PLC code may be handed its address.
    uint32_t records = m_nParams;
    const uint8_t* p = MethodFirstParam(method);
    // An array sent with its bounds needs a second record for them: three parameters with one such
    // array make four records. This is an upper limit, as a count parameter takes precedence over
    // the dimensions in ReadInputs.
    for (uint32_t i = 0; i < m_nParams; ++i, p += LoadLe32(p))
        if ((ParamFlags(p) & kParamFlagVarLength) && (ParamFlags(p) & kParamFlagDimMask)) ++records;
    if (records > m_nCapacity) {
        m_pRecords = static_cast<MethodParamRecord*>(QvMemAllocate(records * sizeof(MethodParamRecord), nullptr, __LINE__));
        if (!m_pRecords) {
            // The destructor frees whatever is not the inline array, so the member must point back
            // to it when the allocation fails.
            m_pRecords = m_inline;
            return qv::ZEMERR_NOMEMORY;
        }
        m_nCapacity = records;
    }
    return 0;
}

uint32_t MethodCallContext::CountValue(uint32_t index, uint16_t countParam, uint64_t* pCount) const
{
    // The count parameter comes before this one and holds an input value.
    if (!countParam || uint32_t(countParam - 1) >= index || countParam - 1u >= m_nParams) return qv::ZEMERR_INVALIDPARM;
    const MethodParamRecord& c = m_pRecords[countParam - 1];
    if (!c.pParam || !c.pValue || c.byPointer) return qv::ZEMERR_INVALIDPARM;
    // The declared size sets the width, and the bytes are read unsigned: a one-byte count of 0xFF
    // means 255 elements, not -1.
    switch (ParamSize(c.pParam)) {
    case 1: *pCount = c.pValue[0]; return 0;
    case 2: *pCount = LoadLe16(c.pValue); return 0;
    case 4: *pCount = LoadLe32(c.pValue); return 0;
    case 8: *pCount = LoadLe64(c.pValue); return 0;
    default: return qv::ZEMERR_INVALIDPARM;
    }
}

uint32_t MethodCallContext::LoadStructured(MethodParamRecord& r, const uint8_t* in, uint64_t left)
{
    // A structured value is held as an owned variant of its type, so clearing frees it with its nested
    // variants.
    const uint8_t* type = r.variant ? m_pData->pVariantType : r.pType;
    if (!type) return qv::ZEMERR_INVALIDDATA;
    if (!r.variant) {
        const ZemGuid g = GetDataTypeGuid(type);
        r.holder.InitFromType(g, TypeSize(type), nullptr, 0, false);
        // A type of size zero needs no storage, so a null value counts as a failed allocation only
        // for other sizes.
        if (TypeSize(type) && !r.holder.Value()) return qv::ZEMERR_NOMEMORY;
        r.holder.m_bFlags |= kZemVariantOutOfLine | kZemVariantOwned;
    }
    r.holderOwned = true;
    // Noted before the stream is read, so that an early return still leaves the destructor a value
    // and flags to restore.
    r.loadedValue = r.holder.m_value;
    r.loadedFlags = r.holder.m_bFlags;
    // A variant is read into the holder itself, a structured value into the memory the holder
    // points to.
    uint8_t* dst = r.variant ? reinterpret_cast<uint8_t*>(&r.holder) : r.holder.Value();
    // An output-only value has no input bytes and keeps its initial state; the holder is still
    // freed later.
    if (!in) return 0;
    VariantReader reader{in, uint32_t(left > UINT32_MAX ? UINT32_MAX : left)};
    const uint32_t size = r.variant ? kZemVariantSize : TypeSize(type);
    if (uint32_t res = LoadMembersFromStreamIn(m_pData, type, dst, &reader, size))
        return res == qv::ZEMERR_NOTINIT ? qv::ZEMERR_INVALIDDATA : res;
    // The serialised length can differ from the size in memory, so ReadInputs advances through the
    // input by this number.
    r.cbValue = uint64_t(reader.in - in);
    // Reading a variant can change the holder's own pointer and flags, so they are noted again.
    r.loadedValue = r.holder.m_value;
    r.loadedFlags = r.holder.m_bFlags;
    return 0;
}

uint32_t MethodCallContext::ReadInputs(uint64_t inputLength, const uint8_t* input)
{
    if (inputLength && m_bInputInPlace) {
        // Records will point straight into the caller's buffer, so whatever the method writes to
        // such an input lands there.
        m_pInput = const_cast<uint8_t*>(input);
    } else if (inputLength) {
        m_pInput = static_cast<uint8_t*>(QvMemAllocate(size_t(inputLength), nullptr, __LINE__));
        if (!m_pInput) return qv::ZEMERR_NOMEMORY;
        std::memcpy(m_pInput, input, size_t(inputLength));
    }
    // c runs through the input bytes and d through the reply layout, which starts behind the
    // return value.
    uint64_t c = 0;
    uint64_t d = m_cbReturn;
    const uint8_t* p = MethodFirstParam(m_pMethod);
    const uint8_t* methodEnd = m_pMethod + EntryLength(m_pMethod);
    // The parameter records come first, so that a record's index is its parameter's.
    for (uint32_t i = 0; i < m_nParams; ++i) {
        MethodParamRecord* r;
        if (uint32_t res = AddRecord(&r)) return res;
    }
    for (uint32_t i = 0; i < m_nParams; ++i, p += LoadLe32(p + kParamLengthAt)) {
        if (p + 4 > methodEnd) return qv::ZEMERR_NOTFOUND;
        MethodParamRecord& r = m_pRecords[i];
        r.pParam = p;
        const uint32_t flags = ParamFlags(p);
        r.input = flags & kParamFlagInput;
        r.output = flags & kParamFlagOutput;
        r.alignment = ParamAlignment(p);
        uint64_t S = ParamSize(p);
        bool bounded = false;
        if (flags & kParamFlagVarLength) {
            r.byPointer = true;
            r.outputViaPointer = flags & kParamFlagOutputViaPointer;
            const uint32_t dims = (flags & kParamFlagDimMask) >> 4;
            if (ParamCountIndex(p)) {
                // The element size times the count gives the length: 4-byte elements and a count
                // of 10 make 40 bytes.
                uint64_t n = 0;
                if (uint32_t res = CountValue(i, ParamCountIndex(p), &n)) return res;
                if (!Mul(S, n, &S)) return qv::ZEMERR_INVALIDSIZE;
            } else if (dims) {
                if (!m_pInput || !m_pReply) return qv::ZEMERR_INVALIDPARM;
                // Every step checks before it advances c, so c never passes inputLength and this
                // difference cannot wrap.
                if (inputLength - c < uint64_t(kDimPair) * dims) return qv::ZEMERR_INVALIDSIZE;
                uint64_t n = 1;
                for (uint32_t k = 0; k < dims; ++k) {
                    const int32_t lower = int32_t(LoadLe32(m_pInput + c + 8 * k));
                    const int32_t upper = int32_t(LoadLe32(m_pInput + c + 8 * k + 4));
                    if (upper < lower) return qv::ZEMERR_INVALIDPARM;
                    // Bounds are inclusive: 0..9 and 1..3 give 10 * 3 = 30 elements, or 60 bytes
                    // at 2 bytes each. The subtraction is done in 64 bits because the full int32
                    // range has 2^32 elements, too many for 32 bits.
                    if (!Mul(n, uint64_t(int64_t(upper) - lower + 1), &n)) return qv::ZEMERR_INVALIDSIZE;
                }
                if (!Mul(S, n, &S)) return qv::ZEMERR_INVALIDSIZE;
                // The bounds get a record behind all parameter records, pointing at the pairs in
                // the input. The parameter keeps its index, and Complete uses it to copy the pairs
                // in front of the array.
                MethodParamRecord* b;
                if (uint32_t res = AddRecord(&b)) return res;
                b->pValue = m_pInput + c;
                b->cbValue = b->cbDeclared = uint64_t(kDimPair) * dims;
                b->byPointer = true;
                b->alignment = 8;
                m_pRecords[i].bounds = int32_t(m_nRecords - 1);
                m_pRecords[i].dims = dims;
                c += uint64_t(kDimPair) * dims;
                bounded = true;
            } else if (IsStringGuid(ParamGuid(p))) {
                if (!m_pInput) return qv::ZEMERR_INVALIDPARM;
                const uint8_t* s = m_pInput + c;
                // A string without count or dimensions is as long as its text. The NUL must lie in
                // the remaining input and is counted, so "ABC" takes 4 bytes.
                const void* nul = std::memchr(s, 0, size_t(inputLength - c));
                if (!nul) return qv::ZEMERR_INVALIDSIZE;
                S = uint64_t(static_cast<const uint8_t*>(nul) - s) + 1;
            }
        }
        MethodParamRecord& rec = m_pRecords[i];
        // passed is what the value takes from the input, S what it reserves in the reply. The two
        // can part only for values loaded through LoadStructured.
        uint64_t passed = S;
        if (flags & kParamFlagGuid) {
            rec.variant = IsVariantName(ParamTypeName(p));
            if (!rec.variant) {
                rec.pType = m_pData ? FindDataTypeByGuidIn(m_pData, ParamGuid(p)) : nullptr;
                if (!rec.pType) return qv::ZEMERR_INVALIDDATA;
            } else if (!m_pData || !m_pData->pVariantType) {
                return qv::ZEMERR_INVALIDDATA;
            }
            rec.withVariants = true;
            // The reply reserves the variant's size in memory, whatever its serialised length
            // turns out to be.
            if (rec.variant) S = kZemVariantSize;
            if (uint32_t res = LoadStructured(rec, rec.input ? m_pInput + c : nullptr, inputLength - c)) return res;
            passed = rec.input ? rec.cbValue : S;
            rec.pValue = rec.variant ? reinterpret_cast<uint8_t*>(&rec.holder) : rec.holder.Value();
            // Variants reach simple-form code by pointer, structured values always.
            rec.byPointer = rec.byPointer || !rec.variant;
        }
        if (rec.input) {
            if (passed > inputLength - c) return qv::ZEMERR_INVALIDSIZE;
            // A plain input needs no further copy and is used where it lies in the input block; a
            // loaded one already points to its holder.
            if (!rec.withVariants) rec.pValue = m_pInput + c;
            c += passed;
        }
        if (rec.output) {
            const uint64_t reserve = S + (bounded ? uint64_t(kDimPair) * rec.dims : 0);
            // d is tested first so that the subtraction cannot wrap. An array of 60 bytes with two
            // dimensions reserves 76: 16 for its bounds, then the elements, which is where
            // replyOffset points.
            if (d > m_cbCapacity || reserve > m_cbCapacity - d) return qv::ZEMERR_INVALIDSIZE;
            rec.replyOffset = d + (bounded ? uint64_t(kDimPair) * rec.dims : 0);
            if (!rec.input && !rec.withVariants) {
                if (rec.outputViaPointer) {
                    // The method delivers an address instead of the value, so it gets outPointer
                    // to fill in, and Complete follows that pointer.
                    rec.pValue = reinterpret_cast<uint8_t*>(&rec.outPointer);
                } else if (m_pReply) {
                    rec.pValue = m_pReply + rec.replyOffset;
                    // This place in the reply is the method's own output storage; zeroing it means
                    // that bytes left unwritten read as zero.
                    if (S) std::memset(rec.pValue, 0, size_t(S));
                }
            }
            d += reserve;
        }
        rec.cbValue = rec.withVariants ? rec.cbValue : passed;
        rec.cbDeclared = S;
        const uint32_t typeId = ParamTypeId(p);
        // Only a value passed directly counts as floating; for one passed by pointer the argument
        // is an address.
        rec.floating = !rec.byPointer && (typeId == kTypeIdReal || typeId == kTypeIdLreal);
    }
    m_cbInput = c;
    m_cbReply = d;
    return 0;
}

uint32_t MethodCallContext::WriteOutput(const MethodParamRecord& r, const uint8_t* from, uint8_t* out, uint64_t room,
                                        uint64_t* pLength)
{
    if (r.withVariants) {
        const uint8_t* type = r.variant ? m_pData->pVariantType : r.pType;
        VariantWriter w{out, uint32_t(room > UINT32_MAX ? UINT32_MAX : room)};
        // The plain length in *pLength plays no part here: the writer is bounded by room, and the
        // length it produced replaces the old one.
        if (uint32_t res = SaveValueWithVariantsIn(m_pData, type, from, nullptr, &w)) return res;
        *pLength = uint64_t(w.out - out);
        return 0;
    }
    if (*pLength > room) return qv::ZEMERR_INVALIDSIZE;
    if (from && *pLength) std::memmove(out, from, size_t(*pLength));
    return 0;
}

uint32_t MethodCallContext::Complete(uint64_t* pUsed)
{
    // Outputs are gathered behind the return value in a scratch copy, since a variant may grow past its
    // reserved place while a value written by the PLC code still sits at a later one.
    uint64_t outStart = m_cbReturn;
    if (m_pReturnValue && m_pMemoryReturn) {
        // This caller wants the bytes as the method left them, so nothing is serialised and the
        // reply's return area is zeroed.
        std::memcpy(m_pMemoryReturn, m_pReturnValue, MethodReturnSize(m_pMethod));
        std::memset(m_pReply, 0, size_t(m_cbReturn));
    } else if (m_pReturnValue) {
        const uint8_t* type = m_bReturnVariant ? m_pData->pVariantType : m_pReturnType;
        VariantWriter w{m_pReply, uint32_t(m_cbReturn > UINT32_MAX ? UINT32_MAX : m_cbReturn)};
        if (uint32_t res = SaveValueWithVariantsIn(m_pData, type, m_pReturnValue, nullptr, &w)) return res;
        const uint64_t written = uint64_t(w.out - m_pReply);
        // If 10 bytes are written and the reply length is taken, the used length counts from 10.
        // Otherwise a declared size of 24 stays reserved, the other 14 bytes are zeroed and the
        // outputs start at 24.
        if (m_bTakeReplyLength) outStart = written;
        else std::memset(m_pReply + written, 0, size_t(m_cbReturn - written));
    }
    // Invoke has checked that the reply holds the return size, so this cannot wrap.
    const uint64_t room = m_cbCapacity - m_cbReturn;
    uint8_t* scratch = nullptr;
    if (m_cbReply > outStart) {
        scratch = static_cast<uint8_t*>(QvMemAllocate(size_t(room), nullptr, __LINE__));
        if (!scratch) return qv::ZEMERR_NOMEMORY;
    }
    uint64_t p = 0;
    uint32_t result = 0;
    for (uint32_t i = 0; i < m_nParams && !result; ++i) {
        MethodParamRecord& r = m_pRecords[i];
        if (!r.output) continue;
        uint64_t L = r.cbDeclared;
        const uint32_t flags = ParamFlags(r.pParam);
        if ((flags & kParamFlagVarLength) && ParamCountIndex(r.pParam)) {
            uint64_t n = 0;
            // The count is read again, since its value may have changed during the call. With 10
            // elements of 4 bytes reserved, a count of 3 now yields 12 bytes, and a count of 20 is
            // held to 40 below.
            if ((result = CountValue(i, ParamCountIndex(r.pParam), &n))) break;
            // An overflowing product becomes the largest length, which the limit below cuts to the
            // declared one.
            if (!Mul(ParamSize(r.pParam), n, &L)) L = UINT64_MAX;
        }
        if (r.bounds >= 0) {
            const MethodParamRecord& b = m_pRecords[r.bounds];
            if (b.cbValue > room - p) {
                result = qv::ZEMERR_INVALIDSIZE;
                break;
            }
            // Bounds go in front of their array, in the order in which ReadInputs reserved the
            // space.
            std::memcpy(scratch + p, b.pValue, size_t(b.cbValue));
            p += b.cbValue;
        }
        // A count that grew during the call cannot take more than was reserved.
        if (L > r.cbDeclared) L = r.cbDeclared;
        const uint8_t* from = r.pValue;
        // An output-only value lies where the method's pointer says; one that is also an input
        // stays at the place passed in.
        if (r.outputViaPointer && !r.input) from = reinterpret_cast<const uint8_t*>(uintptr_t(r.outPointer));
        // No value came back, so zeros fill its length and the outputs behind it stay where a
        // reader expects them.
        if (!from && !r.withVariants) {
            if (L > room - p) {
                result = qv::ZEMERR_INVALIDSIZE;
                break;
            }
            if (L) std::memset(scratch + p, 0, size_t(L));
            p += L;
            continue;
        }
        result = WriteOutput(r, from, scratch + p, room - p, &L);
        p += L;
    }
    if (!result) {
        // The outputs reach their final place only after the whole loop has succeeded, and *pUsed
        // is set only then.
        if (p) std::memcpy(m_pReply + outStart, scratch, size_t(p));
        *pUsed = outStart + p;
    }
    if (scratch) QvMemFree(scratch, nullptr, __LINE__);
    return result;
}

namespace {

uint32_t Invoke(ZemSymbolData* pData, const uint8_t* method, const void* code, void* instance, uint32_t inputLength,
                const void* input, uint32_t* pReplyLength, void* reply, uint64_t contextValue, bool takeReplyLength,
                bool inPlace, uint8_t* memoryReturn = nullptr)
{
    if (!instance) return qv::ZEMERR_INVALIDACCESS;
    if (!code) return qv::ZEMERR_INVALIDSTATE;
    // A null reply is accepted only together with a length of zero.
    if (!method || !pReplyLength || (*pReplyLength && !reply)) return qv::ZEMERR_INVALIDPARM;
    if (*pReplyLength < MethodReturnSize(method)) return qv::ZEMERR_INVALIDSIZE;
    if (inputLength && !input) return qv::ZEMERR_INVALIDSIZE;
    MethodCallContext ctx;
    // Must be set before ReadInputs, which decides there whether to copy the input.
    if (inPlace) ctx.KeepInputInPlace();
    if (memoryReturn) ctx.KeepReturnInMemoryForm(memoryReturn);
    if (uint32_t res = ctx.Init(pData, method, static_cast<uint8_t*>(reply), *pReplyLength, takeReplyLength))
        return res;
    if (uint32_t res = ctx.ReadInputs(inputLength, static_cast<const uint8_t*>(input))) return res;
    // Leftover bytes mean that the caller and the method record disagree about the parameters, so
    // the method is not called.
    if (ctx.InputConsumed() != inputLength) return qv::ZEMERR_INVALIDSIZE;
    // The method's flag picks the calling form; contextValue reaches only methods called with a
    // frame.
    uint32_t res = (MethodFlags(method) & kMethodFlagFrame) ? ctx.CallMethodWithFrame(code, instance, contextValue)
                                                          : ctx.CallMethodSimple(code, instance);
    if (res) return res;
    uint64_t used = 0;
    // The caller's length is replaced only after this succeeds; on an error it keeps its old
    // value.
    if ((res = ctx.Complete(&used))) return res;
    *pReplyLength = uint32_t(used);
    return 0;
}

uint32_t ByIndex(ZemSymbolData* pData, const uint8_t* method, void* instance, uint32_t inputLength, const void* input,
                 uint32_t* pReplyLength, void* reply, uint64_t contextValue, bool adjust, bool inPlace,
                 uint8_t* memoryReturn = nullptr)
{
    if (!instance) return qv::ZEMERR_INVALIDACCESS;
    // Instances sit in packed PLC memory: the table pointer and its entries are read at any alignment.
    const auto* table = LoadUnaligned<const uint8_t*>(instance);
    if (!table) return qv::ZEMERR_INVALIDSTATE;
    // The index counts pointer-sized entries: with 8-byte pointers, index 3 is read 24 bytes into
    // the table.
    const void* code = LoadUnaligned<const void*>(table + sizeof(void*) * MethodTableIndex(method));
    if (!code) return qv::ZEMERR_INVALIDSTATE;
    // The number in the table's first entry is subtracted from the instance address, so 16 moves
    // it down by 16 bytes. The code pointer has to be fetched before this, because the table is
    // found through the unadjusted address.
    if (adjust && (MethodFlags(method) & kMethodFlagFrame))
        instance = static_cast<uint8_t*>(instance) - LoadUnaligned<uintptr_t>(table);
    // Calls by index keep the declared return size, so takeReplyLength is false here.
    return Invoke(pData, method, code, instance, inputLength, input, pReplyLength, reply, contextValue, false,
                  inPlace, memoryReturn);
}

} // namespace

// The caller supplies the code address, so no method table is read and the instance is passed on
// as given.
uint32_t InvokePlcMethod(ZemSymbolData* pData, const uint8_t* method, const void* code, void* instance,
                         uint32_t inputLength, const void* input, uint32_t* pReplyLength, void* reply,
                         uint64_t contextValue, bool takeReplyLength)
{
    return Invoke(pData, method, code, instance, inputLength, input, pReplyLength, reply, contextValue,
                  takeReplyLength, false);
}

// Works on a copy of the input, so writes to input values do not reach the caller's buffer.
uint32_t CallMethodByIndex(ZemSymbolData* pData, const uint8_t* method, void* instance, uint32_t inputLength,
                           const void* input, uint32_t* pReplyLength, void* reply, uint64_t contextValue, bool adjust)
{
    return ByIndex(pData, method, instance, inputLength, input, pReplyLength, reply, contextValue, adjust, false);
}

// The input is writable here because the method's values lie directly in it and may be changed by
// the call.
uint32_t CallMethodByIndexInPlace(ZemSymbolData* pData, const uint8_t* method, void* instance, uint32_t inputLength,
                                  void* input, uint32_t* pReplyLength, void* reply, uint64_t contextValue,
                                  bool adjust)
{
    return ByIndex(pData, method, instance, inputLength, input, pReplyLength, reply, contextValue, adjust, true);
}

// memoryReturn must have room for MethodReturnSize(method) bytes, as Complete copies that many. It
// is filled only for a variant or GUID-typed return value.
uint32_t CallMethodByIndexMemoryReturn(ZemSymbolData* pData, const uint8_t* method, void* instance,
                                       uint32_t inputLength, const void* input, uint32_t* pReplyLength, void* reply,
                                       uint64_t contextValue, bool adjust, uint8_t* memoryReturn)
{
    return ByIndex(pData, method, instance, inputLength, input, pReplyLength, reply, contextValue, adjust, false,
                   memoryReturn);
}
