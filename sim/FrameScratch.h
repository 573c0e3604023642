// A frame copy in a vector that keeps its capacity from one frame to the next on this thread, for
// the callbacks that take frames as vectors: no heap allocation per frame once warm. One vector per
// nesting level, as a switch relays a frame from inside another frame's arrival.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class CFrameScratch {
public:
    // The copy of cb bytes at p, zero-padded to minSize.
    CFrameScratch(const uint8_t* p, size_t cb, size_t minSize = 0)
        : m_frame(s_depth < kLevels ? s_levels[s_depth] : m_own)
    {
        ++s_depth;
        m_frame.assign(p, p + cb);
        if (m_frame.size() < minSize) m_frame.resize(minSize, 0);
    }
    ~CFrameScratch() { --s_depth; }
    CFrameScratch(const CFrameScratch&) = delete;
    CFrameScratch& operator=(const CFrameScratch&) = delete;

    const std::vector<uint8_t>& Frame() const { return m_frame; }

private:
    static constexpr size_t kLevels = 8;
    static inline thread_local std::vector<uint8_t> s_levels[kLevels];
    static inline thread_local size_t s_depth = 0;
    std::vector<uint8_t> m_own;  // deeper than kLevels: an ordinary copy
    std::vector<uint8_t>& m_frame;
};

}  // namespace sim
