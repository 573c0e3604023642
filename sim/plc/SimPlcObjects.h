// PLC function block instances as PLC code lays them out: a pointer to the method table first, then the
// instance's data. The methods are Microsoft x64 code, as PLC code is.
#pragma once
#include <cstdint>

namespace sim {

struct SimPlcObject {
    const void* const* table;
    int32_t nState;
    int32_t reserved;
};

// Table slots: 0 the instance adjustment (0); 1 Add(a, b) = a + b + state; 2 Boom(x) raises an
// exception; 3 Free(x) = 1; 4 Start(x: INT) stores x as the state; 5 Check(out o: DINT) = 1, o = state;
// 6 Length(s: a text of any length) = its length; 7 Sum(n, a: DINT elements) = a[0] + ... + a[n - 1].
const void* const* SimPlcMethodTable();

} // namespace sim
