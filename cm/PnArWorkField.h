// The module-wide AR work generation, and the fields a controller's AR step reads to decide that a CM
// object has nothing to do: every write of them steps the generation, so a CM object found at rest
// under a generation stays at rest while the generation stands. A write cannot miss the step: the
// fields give out no reference and no address, only their value.
#pragma once
// A byte copy over a struct that holds them would write them unseen.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic error "-Wclass-memaccess"
#endif
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// 64 bits: a CM object whose station sleeps keeps the generation it rested under for as long as it
// sleeps, and a wrapped counter must not come back to it. It starts at 1: a mark of 0 matches none.
extern std::atomic<uint64_t> g_qwPnArWorkGeneration;
// Release after the field's store, acquire before the walk reads the fields: a walk that sees the new
// generation sees the new value too (no cost on x86).
inline void PnArWorkChanged()
{
    g_qwPnArWorkGeneration.fetch_add(1, std::memory_order_release);
}
inline uint64_t PnArWorkGeneration()
{
    return g_qwPnArWorkGeneration.load(std::memory_order_acquire);
}

// Read as the value; every assignment, compound assignment and step writes it and steps the
// generation. Zeroed memory reads as 0 (the tables are allocated zeroed).
// kOnChange: a field written for every frame that seldom changes steps the generation only when a
// write changes the value (one compare a write).
template <class T, bool kOnChange = false>
class PnArWorkField {
public:
    PnArWorkField() = default;
    constexpr PnArWorkField(T v) : m_v(v) {}
    PnArWorkField(const PnArWorkField&) = default;
    PnArWorkField& operator=(const PnArWorkField& o) { return *this = o.m_v; }
    PnArWorkField& operator=(T v)
    {
        if constexpr (kOnChange)
            if (m_v == v) return *this;
        m_v = v;
        PnArWorkChanged();
        return *this;
    }
    operator T() const { return m_v; }
    // No address: a byte copy into the field would write it unseen.
    PnArWorkField* operator&() = delete;
    const PnArWorkField* operator&() const = delete;
    T Get() const { return m_v; }
    T operator->() const requires std::is_pointer_v<T> { return m_v; }
    PnArWorkField& operator|=(T v) { return *this = T(m_v | v); }
    PnArWorkField& operator&=(T v) { return *this = T(m_v & v); }
    PnArWorkField& operator^=(T v) { return *this = T(m_v ^ v); }
    PnArWorkField& operator+=(T v) { return *this = T(m_v + v); }
    PnArWorkField& operator-=(T v) { return *this = T(m_v - v); }
    PnArWorkField& operator++() { return *this = T(m_v + 1); }
    PnArWorkField& operator--() { return *this = T(m_v - 1); }
    T operator++(int)
    {
        const T old = m_v;
        ++*this;
        return old;
    }
    T operator--(int)
    {
        const T old = m_v;
        --*this;
        return old;
    }

private:
    T m_v;
};

template <class T>
using PnArWorkValue = PnArWorkField<T, true>;

// A list of entries E under the generation: read as constant entries; replaced by assignment and an
// entry written through SetAt, each of which steps the generation.
template <class E>
class PnArWorkList {
public:
    PnArWorkList() = default;
    constexpr PnArWorkList(E* p) : m_p(p) {}
    PnArWorkList(const PnArWorkList&) = default;
    PnArWorkList& operator=(const PnArWorkList& o) { return *this = o.m_p; }
    PnArWorkList& operator=(E* p)
    {
        m_p = p;
        PnArWorkChanged();
        return *this;
    }
    operator const E*() const { return m_p; }
    void SetAt(size_t i, E v)
    {
        m_p[i] = v;
        PnArWorkChanged();
    }
    // Writes entries through fill(E*), then steps the generation (after: a walk that read them half
    // written took the generation before the step).
    template <class F>
    auto Fill(F&& fill)
    {
        auto r = fill(m_p);
        PnArWorkChanged();
        return r;
    }
    PnArWorkList* operator&() = delete;
    const PnArWorkList* operator&() const = delete;

private:
    E* m_p;
};

