// The reply text of a server's JSON requests, kept between requests: a large reply then neither grows
// a fresh buffer from 256 bytes nor has the C heap hand its pages back and fault them in again each
// time. One request at a time holds it; a request nested in another, or one on another thread, writes
// a text of its own. A text that grew past kJsonKeptReply is given back when its request ends.
#pragma once
#include <atomic>
#include <cstddef>
#include "symbolsvc/RapidJson.h"

constexpr size_t kJsonKeptReply = size_t(4) << 20;

struct CJsonReplyText {
    std::atomic<bool> busy{false};
    rapidjson::StringBuffer text{nullptr, 256};
};

// The kept text, made at the first request, emptied and held; null when another request holds it or
// none could be made.
CJsonReplyText* AcquireJsonReplyText(std::atomic<CJsonReplyText*>& slot);
void ReleaseJsonReplyText(CJsonReplyText* t);
void DeleteJsonReplyText(CJsonReplyText* t);
