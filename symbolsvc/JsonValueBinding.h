// Binding of JSON levels inside a typed value: a member by its key, an array level by its owner.
#pragma once
#include <cstddef>
#include "symbolsvc/JsonValueStackEntry.h"

class CZemWatchServerR0;

// The member of the parent's type named exactly by the key (without case); false when it has none.
// A member of a type the table lacks is bound without data type.
bool BindJsonMember(CZemWatchServerR0& server, const JsonValueStackEntry& parent, const char* key, size_t length,
                    JsonValueStackEntry* pOut);
// The next dimension of the owner's array type, or its elements; false without one or for an empty
// dimension.
bool BindJsonArrayLevel(CZemWatchServerR0& server, const JsonValueStackEntry& owner, JsonValueStackEntry* pOut);
