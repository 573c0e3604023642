// Tests that lean on an outside tool (tshark, scapy) skip with the reason when it is missing, so that a
// developer's machine without it still runs the rest; with KOLVARIS_PEER_STRICT=1 (CI) the same test
// fails instead, so a missing tool can never pass a run unseen.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>

namespace toolcheck {

inline bool Strict()
{
    const char* value = std::getenv("KOLVARIS_PEER_STRICT");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace toolcheck

// Use as GTEST_SKIP(): `if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark is not installed";`
#define KOLVARIS_TOOL_MISSING()                                                                            \
    return ::testing::internal::AssertHelper(                                                              \
               toolcheck::Strict() ? ::testing::TestPartResult::kFatalFailure                             \
                                   : ::testing::TestPartResult::kSkip,                                    \
               __FILE__, __LINE__,                                                                         \
               toolcheck::Strict() ? "a tool is missing (KOLVARIS_PEER_STRICT=1: nothing may be skipped)" \
                                   : "Skipped") = ::testing::Message()
