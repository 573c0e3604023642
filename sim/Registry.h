// The runtime's registry as the system service keeps it: values by key path and value name, stored in
// a text file so that they survive a restart of the runtime. Key paths and names compare without
// regard to ASCII letter case, as the runtime's registry does.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class CSimRegistry {
public:
    // Value types the module writes.
    static constexpr uint32_t kTypeText = 1;
    static constexpr uint32_t kTypeBinary = 3;
    static constexpr uint32_t kTypeDword = 4;

    struct Value {
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };

    // Loads the file when it exists; a line that cannot be read is skipped and said in Skipped().
    explicit CSimRegistry(std::string filePath);
    ~CSimRegistry();
    CSimRegistry(const CSimRegistry&) = delete;
    CSimRegistry& operator=(const CSimRegistry&) = delete;

    // Stores a value and writes the file; false when the file cannot be written (the value is kept).
    bool Write(const std::string& key, const std::string& name, uint32_t type, const void* data, size_t length);
    std::optional<Value> Read(const std::string& key, const std::string& name) const;
    bool Remove(const std::string& key, const std::string& name);
    size_t Count() const;
    size_t SkippedLines() const { return m_skipped.size(); }
    // One text a skipped line: "registry.txt line 3: not four fields".
    const std::vector<std::string>& Skipped() const { return m_skipped; }
    const std::string& FilePath() const { return m_path; }

    // Answers the OS library's OsRegQueryDirect from this registry until removed or destroyed.
    void InstallOsHook();
    void RemoveOsHook();

private:
    struct Entry {
        std::string key;
        std::string name;
        Value value;
    };
    static std::string Fold(const std::string& key, const std::string& name);
    void Load();
    bool Save() const;

    std::string m_path;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_values;
    std::vector<std::string> m_skipped;
    bool m_bHooked = false;
};

}  // namespace sim
