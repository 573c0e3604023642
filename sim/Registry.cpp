// Registry values in a text file, one value a line: key, name, type and the data in hex, separated by
// tabs; key and name escape tab, newline, '%' and control characters as %XX.
#include "sim/Registry.h"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include "platform/QvOsSysSim.h"
#include "platform/ResultCodes.h"

namespace sim {

namespace {

// A tab becomes %09 and the percent sign itself %25, so that Unescape can tell an escape from
// plain text. Bytes from 0x80 on pass unchanged, which keeps UTF-8 text readable in the file.
std::string Escape(const std::string& s)
{
    std::string out;
    // Taken as unsigned: as a signed char, a byte from 0x80 on would be negative and fall under
    // the test for control characters.
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// False for an escape that is cut short or not hex, such as "50%2"; out then holds only the part
// before it and must not be used.
bool Unescape(const std::string& s, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out->push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size() || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) return false;
        out->push_back(char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
        i += 2;
    }
    return true;
}

// Takes both letter cases: "0aFF" gives the bytes 0x0A and 0xFF. An empty text is valid and gives
// no bytes; an odd length is refused.
bool FromHex(const std::string& s, std::vector<uint8_t>* out)
{
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

// Folds ASCII only and asks no locale, so the map's keys do not depend on the process's settings.
std::string Lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Follows the usual size protocol: with no buffer or one too small, the needed size is stored and
// QV_E_INVALIDSIZE returned. For a value of 10 bytes and a buffer of 4, *pcbData becomes 10 and
// nothing is copied, though the type is already set.
QvResult QueryHook(void* context, const char* key, const char* valueName, uint32_t* pType, void* pData,
                   uint32_t* pcbData)
{
    if (!key || !valueName || !pcbData) return qv::E_POINTER;
    // Read returns a copy, so the bytes stay valid here after the registry's lock is released.
    auto value = static_cast<CSimRegistry*>(context)->Read(key, valueName);
    if (!value) return qv::QV_E_NOTFOUND;
    if (pType) *pType = value->type;
    const uint32_t need = uint32_t(value->data.size());
    if (!pData || *pcbData < need) {
        *pcbData = need;
        return qv::QV_E_INVALIDSIZE;
    }
    if (need) std::memcpy(pData, value->data.data(), need);
    *pcbData = need;
    return 0;
}

}  // namespace

CSimRegistry::CSimRegistry(std::string filePath) : m_path(std::move(filePath))
{
    Load();
}

CSimRegistry::~CSimRegistry()
{
    RemoveOsHook();
}

// The newline keeps the two parts apart: without it key "ab" with name "c" and key "a" with name
// "bc" would both fold to "abc".
std::string CSimRegistry::Fold(const std::string& key, const std::string& name)
{
    return Lower(key) + '\n' + Lower(name);
}

void CSimRegistry::Load()
{
    std::ifstream in(m_path);
    if (!in) return;
    std::string line;
    size_t number = 0;
    // With no slash in the path rfind gives npos, and npos + 1 is 0, so the whole path serves as
    // the file name.
    const std::string file = m_path.substr(m_path.rfind('/') + 1);
    auto skip = [&](const char* why) { m_skipped.push_back(file + " line " + std::to_string(number) + ": " + why); };
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        // getline yields no field after a final tab, yet a value without data is written just so;
        // the empty fourth field is added by hand.
        if (line.back() == '\t') fields.emplace_back();
        Entry e;
        char* end = nullptr;
        if (fields.size() != 4) {
            skip("not four tab-separated fields");
            continue;
        }
        if (!Unescape(fields[0], &e.key) || !Unescape(fields[1], &e.name)) {
            skip("a bad %-escape in key or name");
            continue;
        }
        if (!FromHex(fields[3], &e.value.data)) {
            skip("data not whole hex bytes");
            continue;
        }
        // strtoul sets errno on overflow but does not clear it on success, so an old error would
        // reject a good line.
        errno = 0;
        const unsigned long type = fields[2].empty() ? 0 : std::strtoul(fields[2].c_str(), &end, 10);
        // strtoul would accept "-1" and wrap it, and stops quietly at the x of "4x"; hence the
        // tests for the minus sign and for text left over. The empty field is tested first because
        // end is still null then.
        if (fields[2].empty() || *end || fields[2][0] == '-' || errno || type > UINT32_MAX) {
            skip("type not a number");
            continue;
        }
        e.value.type = uint32_t(type);
        // When two lines fold to the same key, the later one wins.
        m_values[Fold(e.key, e.name)] = std::move(e);
    }
}

bool CSimRegistry::Save() const
{
    // Written beside the file and renamed over it, so a crash never leaves half a registry.
    const std::string temp = m_path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) return false;
        out << "# registry of the simulated runtime: key\tname\ttype\tdata (hex)\n";
        for (const auto& [folded, e] : m_values) {
            out << Escape(e.key) << '\t' << Escape(e.name) << '\t' << e.value.type << '\t';
            for (uint8_t b : e.value.data) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", b);
                out << buf;
            }
            out << '\n';
        }
        // Flushed before the rename, so a failed write leaves the old file in place; the end of
        // the block closes the stream.
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), m_path.c_str()) == 0;
}

bool CSimRegistry::Write(const std::string& key, const std::string& name, uint32_t type, const void* data,
                         size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Finds or creates the entry; an existing one also takes over the letter case of this call.
    Entry& e = m_values[Fold(key, name)];
    e.key = key;
    e.name = name;
    e.value.type = type;
    const auto* p = static_cast<const uint8_t*>(data);
    // A null data pointer stores an empty value, whatever the length says.
    e.value.data.assign(p, p + (p ? length : 0));
    return Save();
}

std::optional<CSimRegistry::Value> CSimRegistry::Read(const std::string& key, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(Fold(key, name));
    if (it == m_values.end()) return std::nullopt;
    return it->second.value;
}

bool CSimRegistry::Remove(const std::string& key, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_values.erase(Fold(key, name))) return false;
    Save();
    return true;
}

size_t CSimRegistry::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.size();
}

void CSimRegistry::InstallOsHook()
{
    // The hook keeps a bare pointer to this registry, which is why the destructor has to take it
    // out.
    OsSimSetRegistryHook(&QueryHook, this);
    m_bHooked = true;
}

void CSimRegistry::RemoveOsHook()
{
    // Only a registry that installed the hook clears it, so destroying another one leaves the
    // installed hook alone.
    if (!m_bHooked) return;
    OsSimSetRegistryHook(nullptr, nullptr);
    m_bHooked = false;
}

}  // namespace sim
