// What orbalix-host run tells of the task thread's timing and of the ARs' ends, for its status and
// closing lines.
#include <cstdio>
#include <string>
#include "tools/host/RunCommand_Internal.h"

namespace host {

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
    for (const auto& c : comps) {
        auto counts = std::make_unique<Counts>();
        counts->prefix = c.scenario->roleRecord.logSourceName + ": Profinet IO -> AR with ";
        m_counts.push_back(std::move(counts));
    }
    m_logger.onLine = [this](const sim::LogRecord& record, const std::string&) { OnLine(record.text); };
}

CArEndCount::~CArEndCount()
{
    m_logger.onLine = nullptr;
}

void CArEndCount::OnLine(const std::string& text)
{
    for (auto& c : m_counts) {
        if (text.compare(0, c->prefix.size(), c->prefix) != 0) continue;
        if (text.find(" is released", c->prefix.size()) != std::string::npos ||
            text.find(" is aborted", c->prefix.size()) != std::string::npos)
            ++c->ends;
        else if (text.find(" is established", c->prefix.size()) != std::string::npos && c->ends)
            ++c->reconnects;
        return;
    }
}

std::string CArEndCount::Text(size_t k) const
{
    std::string text;
    if (k < m_counts.size())
        Appendf(text, "AR ends %llu, reconnects %llu", static_cast<unsigned long long>(m_counts[k]->ends.load()),
                static_cast<unsigned long long>(m_counts[k]->reconnects.load()));
    return text;
}

uint64_t CArEndCount::Ends(size_t k) const
{
    return k < m_counts.size() ? m_counts[k]->ends.load() : 0;
}

}  // namespace host
