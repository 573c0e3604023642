// What orbalix-host run tells of the task thread's timing and of the ARs' ends, for its status and
// closing lines.
#include <cstdio>
#include <string>
#include "tools/host/RunCommand_Internal.h"

namespace host {

// The driver's nanoseconds become milliseconds with two decimals: 210000 ns reads "0.21 ms".
std::string LatenessText(const sim::CSimTaskDriver& driver)
{
    std::string text;
    Appendf(text, "late at most %.2f ms, %llu over a period late, %llu given up",
            double(driver.LargestLatenessNs()) / 1e6, static_cast<unsigned long long>(driver.PeriodsOverOneLate()),
            static_cast<unsigned long long>(driver.SkippedPeriods()));
    return text;
}

CArEndCount::CArEndCount(sim::CSimLogger& logger, const std::vector<RunComponent>& comps) : m_logger(logger)
{
    m_counts.resize(comps.size());
    for (size_t k = 0; k < comps.size(); ++k)
        m_counts[k].prefix = comps[k].scenario->roleRecord.logSourceName + ": Profinet IO -> AR with ";
    // Installed last, once the counts and prefixes are complete, because lines may arrive from
    // another thread at once. The callback holds this object's address, so the object must not
    // move.
    m_logger.onLine = [this](const sim::LogRecord& record, const std::string&) { OnLine(record.text); };
}

CArEndCount::~CArEndCount()
{
    // Detaches the callback so that a later log line cannot reach a destroyed object.
    m_logger.onLine = nullptr;
}

// Sorts a log line by its wording alone, so the counts depend on the module's exact texts; a line
// without a matching prefix or a quoted peer changes nothing.
void CArEndCount::OnLine(const std::string& text)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (Counts& c : m_counts) {
        if (text.compare(0, c.prefix.size(), c.prefix) != 0) continue;
        // The peer: the first quoted name behind the prefix (a controller's line says 'device "NAME"').
        const size_t open = text.find('"', c.prefix.size());
        const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close == std::string::npos) return;
        const std::string peer = text.substr(open + 1, close - open - 1);
        // The search starts at the closing quote, so a peer name containing such words cannot be
        // taken for the event.
        if (text.find(" is released", close) != std::string::npos ||
            text.find(" is aborted", close) != std::string::npos) {
            ++c.ends;
            // An end may be logged for an AR that was never counted as established; the check
            // keeps the unsigned count from wrapping below 0.
            if (c.running) --c.running;
            c.ended.insert(peer);
        } else if (text.find(" is established", close) != std::string::npos) {
            ++c.running;
            // Peers stay in the set, so every later start counts: established, aborted,
            // established for one peer gives 1 end, 1 reconnect and 1 running.
            if (c.ended.count(peer)) ++c.reconnects;
        }
        // One line counts for one component only, the first whose prefix matches.
        return;
    }
}

uint64_t CArEndCount::Running(size_t k) const
{
    std::lock_guard<std::mutex> g(m_lock);
    // An index past the components reads as nothing running; Text gives an empty string for it.
    return k < m_counts.size() ? m_counts[k].running : 0;
}

std::string CArEndCount::Text(size_t k) const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::string text;
    if (k < m_counts.size())
        Appendf(text, "AR ends %llu, reconnects %llu", static_cast<unsigned long long>(m_counts[k].ends),
                static_cast<unsigned long long>(m_counts[k].reconnects));
    return text;
}

}  // namespace host
