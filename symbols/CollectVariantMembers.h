// Walks a value's type for the variants it holds, with the path of each: ".member" steps and "[i,j]"
// element indices (from each dimension's lower bound) appended to a caller's name buffer.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZemSymbolData;

// Elements of an array type; 0 (nothing to walk) when a count is 0, there are too many dimensions, or
// the elements would take less than a byte each.
uint64_t ArrayElementCount(const uint8_t* a);
// Stride of dimension k: the type's size divided by the counts of dimensions 0 to k (0 counts left out).
uint64_t ArrayElementStride(const uint8_t* a, uint32_t k);

// A path in a fixed buffer; a step that does not fit marks the path as not fitting until cut back.
struct VariantPath {
    char* text;
    uint32_t room;
    uint32_t length = 0;
    bool fits = true;

    struct Mark {
        uint32_t length;
        bool fits;
    };
    void Set(const char* name, size_t n);
    Mark Append(const char* lead, const char* s, size_t n);
    void CutBack(const Mark& mark);
};

// Called per variant found with its group, offset, persistent bit and path (only paths that fit);
// false stops the walk.
using VariantFoundFn = bool (*)(void* ctx, uint32_t group, uint64_t offset, bool persistent, const char* path,
                                uint32_t length);
struct VariantVisit {
    ZemSymbolData* p;
    VariantFoundFn found;
    void* ctx;
    // Array elements the walk may still visit (null: no limit); at 0 the walk stops.
    uint64_t* pBudget = nullptr;
};

// The variant members of a value of type at group:offset (the array form for an array type); a member
// is persistent when it, a parent member or the caller says so. False when the walk was stopped.
bool CollectVariantMembers(const VariantVisit& v, const uint8_t* type, uint32_t group, uint64_t offset,
                           bool persistent, VariantPath& path, uint32_t depth = 0);
