// The members of each structure of a symbol-data block as the JSON reply writes them, resolved once
// with the block: which member is a plain scalar (and of which type) and whose name is written as it
// stands, so that a reply does not look each member's type up by name again.
#pragma once
#include <cstdint>

class CZemWatchServerR0;
struct ZemSymbolData;

struct JsonMemberPlan {
    // A member written as a plain scalar of this type (its data type id the type's); null: the member
    // takes the value walk.
    const uint8_t* pScalarType;
    uint32_t nScalarId;
    // The member's name needs no escapes.
    bool bPlainKey;
};

// The plan of one member of a type of the block.
JsonMemberPlan PlanJsonMember(ZemSymbolData* p, const uint8_t* member);

// Builds the plans of the block's structure types into p->pJsonPlans; none without memory (the reply
// then walks by name). FreeJsonMemberPlans gives them back.
void BuildJsonMemberPlans(CZemWatchServerR0& server, ZemSymbolData* p);
void FreeJsonMemberPlans(CZemWatchServerR0& server, ZemSymbolData* p);
// The plans of a type's members in member order; null for a type without them.
const JsonMemberPlan* FindJsonMemberPlans(const ZemSymbolData* p, const uint8_t* type);
