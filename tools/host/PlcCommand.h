// orbalix-host plc: its steps, run in command-line order once the test PLC host is up.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "platform/HuxTypes.h"

namespace sim {
class CSimPlcHost;
}

namespace host {

class CZemClient;

struct PlcContext {
    sim::CSimPlcHost& plc;
    CZemClient& zem;
    HuxAddr target;
    uint64_t* now;  // the virtual time of the period hook
};

// One step; false when it failed (the command then ends with status 1 after the remaining steps).
using PlcStep = std::function<bool(PlcContext&)>;

// A result other than 0 is the server's refusal: counted for exit status 3, as the step itself was
// made. True for a refusal.
bool NotePlcRefusal(uint32_t result);

// The JSON options (--json and its modifiers, --json-view, --json-attributes, --json-import,
// --type-at, --timestamp). Parse answers 1 when it took the option, 0 when the option is not one of
// them, -1 when its value is bad, kUnreadable when the file of --json @FILE cannot be read (said).
struct JsonRequestStep;
class CPlcJsonOptions {
public:
    static constexpr int kUnreadable = -2;
    int Parse(const std::string& option, const std::string& value, std::vector<PlcStep>& steps);
    // Whether the option is one of them.
    static bool Takes(const std::string& option);

private:
    std::shared_ptr<JsonRequestStep> m_last;  // the --json its modifiers apply to
};
extern const char kPlcJsonUsage[];

// Snapshots and runtime state (--snapshot-*, --state-*, --dump): 1 when the option was taken, else 0.
int ParseRedundancyOption(const std::string& option, const std::string& value, std::vector<PlcStep>& steps);
extern const char kPlcRedundancyUsage[];

// Additional symbol sets (--symbols-add, --symbols-remove): 1 when the option was taken, else 0. The
// sets live in state, which the steps share.
int ParseSymbolSetOption(const std::string& option, const std::string& value, std::vector<PlcStep>& steps,
                         std::shared_ptr<void>& state);
extern const char kPlcSymbolSetUsage[];

}  // namespace host
