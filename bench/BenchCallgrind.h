// Instruction counts of the timed loops alone: under `valgrind --tool=callgrind --collect-atstart=no`
// a benchmark's loop is collected (set-up, fixtures and the library's own rounds are not). Without
// valgrind's header it does nothing.
#pragma once
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace benchcg {

// Collects while it lives: make one around a benchmark's timed loop.
struct CollectLoop {
    CollectLoop() { CALLGRIND_TOGGLE_COLLECT; }
    ~CollectLoop() { CALLGRIND_TOGGLE_COLLECT; }
    CollectLoop(const CollectLoop&) = delete;
    CollectLoop& operator=(const CollectLoop&) = delete;
};

}  // namespace benchcg
