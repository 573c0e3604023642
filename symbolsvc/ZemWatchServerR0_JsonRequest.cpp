// The JSON request service: the 0xF070 read-write request with its error documents, and the same
// service as a direct call.
#include <cstring>
#include <new>
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/ZemJsonRequestHandler.h"

namespace {

constexpr uint32_t kJsonErrorDocumentsOffset = 1;

struct ParseOutcome {
    uint32_t code;  // RapidJSON's parse error code, 0 on success
    size_t offset;
};

// Parses one value; a reply that is not one whole document counts as the handler's refusal. Numbers
// come as text, each converted once by the handler, which refuses one no double carries: the reader's
// "too big" error at the number.
template <unsigned Flags, class Stream>
ParseOutcome Parse(Stream& in, CZemJsonRequestHandler& handler, size_t end)
{
    rapidjson::Reader reader;
    const rapidjson::ParseResult r = reader.Parse<Flags | rapidjson::kParseNumbersAsStringsFlag>(in, handler);
    if (r.IsError() && handler.NumberTooBigAt() != CZemJsonRequestHandler::kNoNumberTooBig)
        return {uint32_t(rapidjson::kParseErrorNumberTooBig), handler.NumberTooBigAt()};
    if (r.IsError()) return {uint32_t(r.Code()), r.Offset()};
    if (!handler.IsComplete()) return {uint32_t(rapidjson::kParseErrorTermination), end};
    return {0, 0};
}

void WriteErrorDocument(CJsonLibWriter& w, const char* reason, const char* key = nullptr, uint64_t value = 0)
{
    w.StartObject();
    w.Key("error");
    w.StartObject();
    JsonKeyString(w, "reason", reason);
    if (key) {
        w.Key(key);
        w.Uint64(value);
    }
    w.EndObject();
    w.EndObject();
}

const char* ParseReason(uint32_t code)
{
    return code <= rapidjson::kParseErrorUnspecificSyntaxError
               ? rapidjson::GetParseError_En(rapidjson::ParseErrorCode(code))
               : "Unknown error.";
}

}  // namespace

QvResult CZemWatchServerR0::ZemJsonRequest(const HuxAddr& requester, uint32_t invokeId, uint32_t indexGroup,
                                           uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                           const void* data)
{
    (void)indexGroup;
    rapidjson::StringBuffer errorText(nullptr, 256);
    CJsonLibWriter error(errorText);
    QvResult result = 0;
    const char* request = static_cast<const char*>(data);
    if (!writeLength || !data) {
        WriteErrorDocument(error, "Request buffer empty");
        result = qv::ZEMERR_INVALIDDATA;
    } else if (request[writeLength - 1] != 0) {
        WriteErrorDocument(error, "Request buffer should be null-terminated");
        result = qv::ZEMERR_INVALIDDATA;
    } else {
        // The reader works in place on the write data, which is the request's alone: strings are
        // unescaped where they stand.
        char* text = const_cast<char*>(request);
        CZemJsonRequestHandler handler(*this);
        handler.SetInPlaceText(text);
        rapidjson::InsituStringStream in(text);
        const ParseOutcome o = Parse<rapidjson::kParseInsituFlag>(in, handler, writeLength - 1);
        if (o.code) {
            WriteErrorDocument(error, ParseReason(o.code), "offset", o.offset);
            result = qv::ZEMERR_INTERNAL;
        } else if (handler.ReplyLength() < readLength) {
            ZemReadWriteRes(requester, invokeId, 0, uint32_t(handler.ReplyLength() + 1), handler.Reply());
            return 0;
        } else {
            WriteErrorDocument(error, "Buffer too small", "required_size", handler.ReplyLength() + 1);
            result = qv::ZEMERR_INVALIDSIZE;
        }
    }
    if (indexOffset == kJsonErrorDocumentsOffset && errorText.GetSize() < readLength) {
        ZemReadWriteRes(requester, invokeId, 0, uint32_t(errorText.GetSize() + 1), errorText.GetString());
        return 0;
    }
    return result;
}

QvResult CZemWatchServerR0::JsonRequest(const char* request, uint32_t* pLength, char* buffer)
{
    if (!request || !pLength) return qv::ZEMERR_INTERNAL;
    CZemJsonRequestHandler handler(*this);
    if (!buffer) handler.CountOnly();
    rapidjson::StringStream in(request);
    if (Parse<rapidjson::kParseNoFlags>(in, handler, std::strlen(request)).code) return qv::ZEMERR_INTERNAL;
    const size_t n = handler.ReplyLength();
    if (n >= UINT32_MAX) return qv::ZEMERR_INVALIDSIZE;
    if (!buffer) {
        *pLength = uint32_t(n);
        return 0;
    }
    if (*pLength < n) return qv::ZEMERR_INVALIDSIZE;
    std::memcpy(buffer, handler.Reply(), n);
    if (n < *pLength) buffer[n] = 0;
    *pLength = uint32_t(n);
    return 0;
}
