// The parts of orbalix-host run: one component of a scenario created, configured and shown, its
// object-state steps, and the ZEM requests made to it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "framework/ZemTypes.h"
#include "platform/ComponentObject.h"
#include "sim/EtherCatSlave.h"
#include "sim/Runtime.h"
#include "sim/SimTerminals.h"
#include "tools/host/Scenario.h"

namespace host {

class CZemClient;
struct ZemAnswer;

struct RunComponent {
    const ComponentScenario* scenario = nullptr;
    IComponentObject* object = nullptr;
    std::vector<uint32_t> adapterIds;  // per port, as the runtime gave them
    std::vector<sim::CSimAdapter*> adapters;  // per port
    std::vector<sim::CSimIoObject*> ioObjects;  // the scenario's host IO objects, in their order
    std::vector<uint32_t> ioObjectIds;
    uint32_t miiAreaId = 0;  // the scenario's "MII": its area, answered by the runtime
    sim::CSimMiiArea* miiArea = nullptr;
    uint32_t ledAreaId = 0;  // the scenario's "LED": its LED and hardware-id areas
    uint32_t hardwareIdAreaId = 0;
    sim::CSimLedArea* ledArea = nullptr;
    sim::CSimSyncClock* syncClock = nullptr;  // the scenario's "syncClock" of the component's own
    uint32_t deviceImageAreaId = 0;           // the scenario's "deviceImage"
    sim::CSimDataArea* deviceImage = nullptr;
    sim::CSimProcessImage* ioImage = nullptr;  // its linked IO object, where the host knows it
    int32_t state = QV_STATE_INIT;
};

// Object ids of the components' MII areas (+ the component's index).
constexpr uint32_t kMiiAreaBase = 0x03090100;
// Object ids of the components' LED and hardware-id areas (+ the component's index).
constexpr uint32_t kLedAreaBase = 0x03090200;
constexpr uint32_t kHardwareIdAreaBase = 0x03090300;
// Object ids of the components' device image areas (+ the component's index), and their size.
constexpr uint32_t kDeviceImageAreaBase = 0x03090400;
constexpr uint32_t kDeviceImageAreaSize = 8192;

// The IR frame table of each port in the component's device image area, one line per port.
void PrintIrFrameTables(const RunComponent& rc, const char* when);
// The ports' run words and receive-delay cells of the device image area.
void PrintPortTimingWords(const RunComponent& rc);
// The hardware-id area: the id word at byte 16.
constexpr uint32_t kHardwareIdAreaSize = 32;
constexpr uint32_t kHardwareIdWord = 16;

// Creates the component, sets its parameters, takes it to PreOp, writes its station configuration,
// prints its stations and makes the ZEM requests that have no time (the scenario's, then extra).
// False on any failure (the object may still be there and must go down and be released).
bool ConfigureComponent(sim::CSimRuntime& runtime, RunComponent& rc, const std::vector<ZemRequest>& extra);

// The scenario's host IO objects of every component, registered with the runtime, and the module
// states the linked object answers.
void AddIoObjects(sim::CSimRuntime& runtime, std::vector<RunComponent>& comps);

// The timed states of the host IO objects: each sets its object's record and raises bit 0x100 of the
// station's control word (word 0 of the linked IO object's area 1) for 50 ms.
class CTimedIoStates {
public:
    CTimedIoStates(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps);
    ~CTimedIoStates() { Stop(); }
    void Start();
    void Stop();

private:
    struct Entry {
        double atSeconds;
        sim::CSimIoObject* object;
        const IoObjectState* state;
    };
    void OnPeriod(uint64_t nowNs);

    sim::CSimRuntime& m_runtime;
    std::vector<Entry> m_pending;
    size_t m_next = 0;
    uint64_t m_startNs = 0;
    uint64_t m_lowerAtNs = 0;  // 0: the bit is not raised
    int m_hook = 0;
};

// The scenario's EtherCAT slaves and terminals of every component, on the router for the whole run.
class CEtherCatSlaveRun {
public:
    CEtherCatSlaveRun(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps);
    // Every access the slaves took: "  NAME: EtherCAT slave PORT write 0xF302:0x80000101:LEN" and its data;
    // the linked object's dictionary writes and the frames and settings the terminals took.
    void Print() const;
    // The slaves of the run's first component that has any (null without).
    sim::CSimEtherCatSlaves* FirstSlaves() const { return m_entries.empty() ? nullptr : m_entries[0].slaves.get(); }
    // The terminals of that component (null without).
    sim::CSimTerminals* FirstTerminals() const { return m_entries.empty() ? nullptr : m_entries[0].terminals.get(); }

private:
    struct Entry {
        std::string name;
        std::unique_ptr<sim::CSimEtherCatSlaves> slaves;
        std::unique_ptr<sim::CSimTerminals> terminals;
    };
    sim::CSimRuntime& m_runtime;
    std::vector<Entry> m_entries;
};

// The linked IO objects of the components: the runtime's, or one the host registers for a controller
// that the scenario gave an object of its own (kOwnLinkedIoObjectBase + index).
void AddOwnIoImages(sim::CSimRuntime& runtime, std::vector<RunComponent>& comps);

// The components' IO data, as the runtime's IO task exchanges it with each component's image: the
// scenario's "outputData" (controller) and "inputData" (device) written there every period before the
// component sends, and what each submodule sent and received taken after the component received. At
// the end of a run, per submodule: "  NAME: input of STATION slot S/SS (N bytes): HEX" and "  NAME:
// output to STATION ..." for a controller (what it received and sent), "  NAME: input of STATION ..."
// and "  NAME: output of STATION ..." for a device (what it sent and received).
class CIoData {
public:
    CIoData(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps);
    ~CIoData() { Stop(); }
    void Start();
    void Stop();
    void Print() const;

private:
    struct Written {
        uint8_t* p;
        uint32_t cb;
        const IoDataScenario* data;
    };
    struct Shown {
        std::string line;  // the text before the bytes
        const uint8_t* p;
        uint32_t cb;
        std::vector<uint8_t> last;  // as the input hook last saw it
    };
    struct Image {
        sim::CSimProcessImage* image;
        std::vector<Written> written;
        std::vector<Shown> shown;
    };
    void BeforeSend(Image& image);
    void AfterReceive(Image& image);

    sim::CSimRuntime& m_runtime;
    std::vector<Image> m_images;
    mutable std::mutex m_lock;  // the copies in m_images[].shown
    uint64_t m_firstPeriod = 0;
    bool m_bStarted = false;
};

// The task thread of a real-time run: SCHED_FIFO at this priority by default where the user may have it
// (root, CAP_SYS_NICE or an rtprio limit; else the highest the limit allows, else the default
// scheduler), below the kernel's interrupt threads (50), so that frames are handed in before it runs.
constexpr int kDefaultTaskPriority = 40;
// The process's memory locked (mlockall): On must succeed; Auto locks where no memlock limit can make
// a later allocation fail (root, or an unlimited limit) and says so when refused; Off never.
enum class MemoryLock { Auto, On, Off };
// False only when On was refused (printed); *pLocked whether the memory is locked.
bool LockMemory(MemoryLock mode, bool* pLocked);
// "task thread: SCHED_FIFO priority 40, memory locked", or a note on what it runs without and why:
// asked 0 is --priority 0, where permissions are not the reason.
std::string SchedulingText(int priority, int asked, bool locked);

// How late the task thread began its periods, as a peer on a real wire sees it: "late at most 0.21 ms,
// 0 over a period late, 0 given up" (periods that began more than one period after their deadline, and
// periods given up).
std::string LatenessText(const sim::CSimTaskDriver& driver);

// The ends of each component's ARs and its reconnects (an AR with a peer established again after an end
// of one with that peer), counted from the module's log: every end is one line ("... AR with ... is
// released" or "is aborted"), every start one "is established" line. Counted on whatever thread logs.
class CArEndCount {
public:
    CArEndCount(sim::CSimLogger& logger, const std::vector<RunComponent>& comps);
    ~CArEndCount();
    CArEndCount(const CArEndCount&) = delete;
    CArEndCount& operator=(const CArEndCount&) = delete;
    // "AR ends N, reconnects M" of component k.
    std::string Text(size_t k) const;
    // The ARs of component k established and not ended since.
    uint64_t Running(size_t k) const;

private:
    struct Counts {
        std::string prefix;  // "NAME: Profinet IO -> AR with "
        uint64_t ends = 0;
        uint64_t reconnects = 0;
        uint64_t running = 0;
        std::set<std::string> ended;  // the peers whose AR ended
    };
    void OnLine(const std::string& text);
    sim::CSimLogger& m_logger;
    mutable std::mutex m_lock;
    std::vector<Counts> m_counts;
};

// A real-time run's status line every few seconds: "status at T s: N periods (lateness), frames sent
// S, received R", then per component the stations its ARs run on ("; NAME: station N status 0x.. DCP n
// (words)", tools/host/StatusWords.h) and its AR ends. Printed between two periods, on the task thread.
class CRunStatus {
public:
    CRunStatus(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps, double everySeconds,
               const CArEndCount* arEnds = nullptr);
    ~CRunStatus() { Stop(); }
    void Start();
    void Stop();

private:
    void OnPeriod(uint64_t nowNs);

    sim::CSimRuntime& m_runtime;
    const std::vector<RunComponent>& m_comps;
    double m_everySeconds;
    const CArEndCount* m_pArEnds;
    uint64_t m_startNs = 0;
    uint64_t m_nextNs = 0;
    uint64_t m_firstTick = 0;
    int m_hook = 0;
};

// The closing lines of a run: per component the stations its ARs run on, as the status line has them
// ("  NAME: station N status 0x.. DCP n (words)").
void PrintStationStatus(const std::vector<RunComponent>& comps);

// One object-state step, printed as "  NAME: state S: 0xR". False on failure.
bool StepComponentState(sim::CSimRuntime& runtime, RunComponent& rc, int32_t state);

const char* StateName(int32_t state);

// The component's ZEM address: the record's net id, or the router's with bytes 4-5 = 3.1.
HuxAddr ComponentAddress(sim::CSimRuntime& runtime, const ComponentScenario& c);
// Where the component's host record handler answers: its net id at the stack's init-word port.
HuxAddr HostRecordAddress(sim::CSimRuntime& runtime, const ComponentScenario& c);
// The ZEM port a station answers on (the component's for station 0; 0 when the scenario gives none).
uint16_t StationPort(const ComponentScenario& c, uint32_t station);

// Ctrl-C or SIGTERM of a real-time run: each controller releases the ARs it runs before the components
// go down, and the run waits (bounded) until their ends are logged.
void ReleaseControllerArs(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps,
                          const CArEndCount& arEnds);

// A ZEM result in words (null for codes without a text), and data as hex lines of sixteen bytes.
const char* ZemResultText(uint32_t result);
// "read", "write" or "readwrite".
const char* ZemKindText(const ZemRequest& r);
void PrintZemHex(const std::vector<uint8_t>& data);
void AppendZemHex(std::string& out, const std::vector<uint8_t>& data);
// printf into a string, and a text printed with one call (a log line printed meanwhile from another
// thread cannot split it).
void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintWhole(const std::string& text);
// "IG:IO" as the user typed them (else 0x-hex and decimal).
std::string ZemAddressText(const ZemRequest& r);
// "zem KIND IG:IO:LEN", "zem KIND IG:IO:N bytes" (write), "zem KIND IG:IO:LEN:N bytes" (read-write).
std::string ZemRequestText(const ZemRequest& r, const char* kind);
// " -> result 0x.. (text)" and, for a read, ", N bytes" and the data in hex; or the HUX error.
std::string ZemAnswerText(bool write, const ZemAnswer& a);

// How a request went: answered with result 0, answered with another result, not answered (or not
// sent), or not answered yet (its answer is printed when it comes).
enum class ZemOutcome { Done, Refused, Failed, Pending };

// Makes one ZEM read or write and prints it with its result in one piece ("  zem read 0xF804:0:257 ->
// result 0x0, 257 bytes" and a hex dump, "  zem write 0xF832:2:5 bytes -> result 0x706 (invalid
// value)"). prefix goes in front of "zem". With bAnswerLater a request without an answer yet is
// "answer pending" (the client prints it when it comes).
ZemOutcome MakeZemRequest(CZemClient& zem, sim::CSimRuntime& runtime, const ComponentScenario& c,
                          const ZemRequest& r, const std::string& prefix = std::string(), bool bAnswerLater = false);
// Requests answered with a result other than 0 so far (plc's exit status 3).
void NoteZemRefused();
unsigned ZemRefusals();
constexpr int kExitRefused = 3;
// Prints " -> result 0x.. (text)" (and the data of a read) or the HUX error; true for result 0.
bool PrintZemAnswer(bool write, const ZemAnswer& a);

}  // namespace host
