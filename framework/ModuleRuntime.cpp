/*
 * Keeps the module's run-time state: the privilege flag, the floating-point constants and a table
 * of static destructors. ModuleAttach must come first, since it empties the table and would drop
 * earlier registrations; ModuleDetach runs what was registered since.
 */
#include "framework/ModuleRuntime.h"
#include <limits>

uint32_t g_bKernelMode = 0;

namespace {
constexpr int kMaxStaticDestructors = 128;
void (*g_staticDestructors[kMaxStaticDestructors])();
int g_nStaticDestructors = 0;
int g_nStaticDestructorsRun = 0;
} // namespace

// Floating-point constants of the formatting run time.
double g_dblPlusInfinity;
double g_dblMinusInfinity;
double g_dblNaN;

uint16_t GetCodeSegment()
{
#if defined(__x86_64__) || defined(__i386__)
    uint16_t cs;
    __asm__ volatile("mov %%cs, %0" : "=r"(cs));
    return cs;
#else
    return 3; // no segments: user mode
#endif
}

// Selector 0x33 has low bits 3 and gives 0; 0x10 has low bits 0 and gives 1.
void InitKernelModeFlag() { g_bKernelMode = KernelModeFromSelector(GetCodeSegment()); }

void ModuleAttach()
{
    for (auto& fn : g_staticDestructors) fn = nullptr;
    g_nStaticDestructors = 0;
    g_nStaticDestructorsRun = 0;
    g_dblPlusInfinity = std::numeric_limits<double>::infinity();
    g_dblMinusInfinity = -std::numeric_limits<double>::infinity();
    g_dblNaN = std::numeric_limits<double>::quiet_NaN();
    InitKernelModeFlag();
}

bool ModuleRegisterStaticDestructor(void (*fn)())
{
    if (g_nStaticDestructors >= kMaxStaticDestructors) return false;
    g_staticDestructors[g_nStaticDestructors++] = fn;
    return true;
}

void ModuleRunStaticDestructors()
{
    while (g_nStaticDestructors > 0) {
        // The last one registered runs first. The slot is released before the call, so a
        // destructor may register another, which this loop then runs too.
        void (*fn)() = g_staticDestructors[--g_nStaticDestructors];
        g_staticDestructors[g_nStaticDestructors] = nullptr;
        if (fn) {
            fn();
            ++g_nStaticDestructorsRun;
        }
    }
}

void ModuleDetach() { ModuleRunStaticDestructors(); }
