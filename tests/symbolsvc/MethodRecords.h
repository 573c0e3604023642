// Method information records for call tests, in the download's layout.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace calltest {

struct Param {
    uint32_t size = 4;
    uint32_t flags = 1;
    uint32_t typeId = 3;
    uint16_t countIndex = 0;
    std::string name = "p";
    std::string type = "DINT";
    // 0: Encode writes the size instead.
    uint32_t alignment = 0;
    // Encode copies 16 bytes from here, so a replacement must not be shorter.
    std::vector<uint8_t> guid = std::vector<uint8_t>(16, 0);
};

struct Method {
    uint32_t index = 0;
    uint32_t returnSize = 0;
    uint32_t returnTypeId = 0;
    uint32_t flags = 0;
    uint32_t returnAlignment = 0;  // 0: the return size
    std::vector<Param> params;
    std::string name = "M";
    std::string returnType = "";
};

// Overwrites four bytes in host byte order; the vector must already reach at + 4.
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }
inline void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { std::memcpy(&v[at], &x, 2); }
inline void Texts(std::vector<uint8_t>& v, const std::string& a, const std::string& b)
{
    for (const std::string* s : {&a, &b}) {
        v.insert(v.end(), s->begin(), s->end());
        v.push_back(0);
    }
    v.push_back(0);  // empty comment
}

// Builds a 56-byte head, the method's texts, then one self-sized entry per parameter in list
// order; head bytes not set stay zero.
inline std::vector<uint8_t> Encode(const Method& m)
{
    std::vector<uint8_t> v(56, 0);
    Put32(v, 8, m.index);
    Put32(v, 12, m.returnSize);
    Put32(v, 16, m.returnAlignment ? m.returnAlignment : m.returnSize);
    Put32(v, 40, m.returnTypeId);
    Put32(v, 44, m.flags);
    // Lengths leave out the NUL that Texts adds, and the cast keeps only the low 16 bits.
    Put16(v, 48, uint16_t(m.name.size()));
    Put16(v, 50, uint16_t(m.returnType.size()));
    Put16(v, 54, uint16_t(m.params.size()));
    Texts(v, m.name, m.returnType);
    for (const Param& p : m.params) {
        std::vector<uint8_t> e(48, 0);
        Put32(e, 4, p.size);
        Put32(e, 8, p.alignment ? p.alignment : p.size);
        Put32(e, 12, p.typeId);
        Put32(e, 16, p.flags);
        std::memcpy(&e[24], p.guid.data(), 16);
        Put16(e, 40, p.countIndex);
        Put16(e, 42, uint16_t(p.name.size()));
        Put16(e, 44, uint16_t(p.type.size()));
        Texts(e, p.name, p.type);
        // Known only once the texts are in: a default Param gives 48 + 2 + 5 + 1 = 56 bytes.
        Put32(e, 0, uint32_t(e.size()));
        v.insert(v.end(), e.begin(), e.end());
    }
    // Counts the entries too, so it comes last: a default Method takes 60 bytes, or 116 with one
    // default Param.
    Put32(v, 0, uint32_t(v.size()));
    return v;
}

} // namespace calltest
