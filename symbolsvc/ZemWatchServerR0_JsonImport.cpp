// JSON into a value of a named data type: built in a scratch copy, copied back only when the whole
// text was taken.
#include <cstring>
#include <new>
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/JsonNumberRange.h"
#include "symbolsvc/JsonToValueHandler.h"

namespace {
constexpr uint32_t kInlineScratch = 32;
}  // namespace

QvResult CZemWatchServerR0::SetValueFromJson(const char* json, const char* typeName, uint32_t size, void* data)
{
    // An unknown type or a wrong size is refused as the value view refuses it, not answered 0.
    const uint8_t* type = FindDataType(typeName);
    if (!type) return qv::ZEMERR_NOTFOUND;
    if (size != TypeSize(type)) return qv::ZEMERR_NOTIFYSIZE;
    if (!json || (!data && size)) return qv::ZEMERR_INVALIDPARM;
    if (FindJsonNumberOutOfRange(json, std::strlen(json)) != kJsonNumbersInRange) return qv::ZEMERR_INTERNAL;
    uint8_t small[kInlineScratch];
    uint8_t* scratch = size <= kInlineScratch ? small : jsonmem::AllocArray<uint8_t>(size);
    if (!scratch) return qv::ZEMERR_NOMEMORY;
    if (size) std::memcpy(scratch, data, size);
    QvResult result = 0;
    {
        CJsonToValueHandler handler(*this, type, scratch, size);
        rapidjson::Reader reader;
        rapidjson::StringStream in(json);
        if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, handler).IsError()) result = qv::ZEMERR_INTERNAL;
    }
    if (!result && size) std::memcpy(data, scratch, size);
    if (scratch != small) jsonmem::Free(scratch);
    return result;
}
