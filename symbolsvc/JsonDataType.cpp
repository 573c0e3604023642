/*
 * Turns one binary type entry into a JSON object, reading names, members and values in place from
 * the entry. The name and the size are written for every type, the other keys only when the entry
 * has something for them. Members and enumerators differ in length, so each loop steps on by the
 * lengths found in the data. EnumValue turns an enumerator's raw bytes into a number, a bool or
 * null.
 */
#include "symbolsvc/JsonDataType.h"
#include "framework/ByteOrder.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbolsvc/JsonValueTypes.h"

namespace {

// An enumerator's value of the type's size, by the type's id.
void EnumValue(CJsonLibWriter& w, uint32_t id, const uint8_t* v, uint32_t size)
{
    // A size below the width of the id would make the loads read into the next enumerator, so such
    // a value becomes null. The key is already written by then and needs some value after it.
    if (size < ZemTypeWidth(id)) {
        w.Null();
        return;
    }
    switch (id) {
        case ZemTypeInt16:
            w.Int(int16_t(LoadLe16(v)));
            break;
        case ZemTypeInt32:
            w.Int(int32_t(LoadLe32(v)));
            break;
        case ZemTypeInt8:
            w.Int(int8_t(v[0]));
            break;
        case ZemTypeUint8:
            w.Uint(v[0]);
            break;
        case ZemTypeUint16:
            w.Uint(LoadLe16(v));
            break;
        case ZemTypeUint32:
            w.Uint(LoadLe32(v));
            break;
        case ZemTypeInt64:
            w.Int64(int64_t(LoadLe64(v)));
            break;
        case ZemTypeUint64:
            w.Uint64(LoadLe64(v));
            break;
        case ZemTypeBit:
            w.Bool(v[0] != 0);
            break;
        default:
            w.Null();
            break;
    }
}

}  // namespace

bool WriteDataTypeJson(CJsonLibWriter& w, const uint8_t* type)
{
    w.StartObject();
    JsonKeyString(w, "name", TypeName(type));
    if (TypeTypeLength(type)) JsonKeyString(w, "type", TypeTypeName(type));
    if (TypeCommentLength(type)) JsonKeyString(w, "comment", TypeComment(type));
    if (const uint16_t dims = TypeDimensions(type)) {
        JsonKeyStartArray(w, "array");
        for (uint32_t d = 0; d < dims; ++d) {
            w.StartObject();
            // Each dimension takes 8 bytes with the lower bound in the first four, so dimension 1
            // is read at offset 8.
            JsonKeyInt(w, "lBound", int32_t(LoadLe32(TypeArrayInfo(type) + 8 * d)));
            JsonKeyUint(w, "elements", TypeElementCount(type, d));
            w.EndObject();
        }
        w.EndArray();
    }
    if (TypeSubItems(type)) {
        JsonKeyStartArray(w, "items");
        const uint8_t* m = TypeFirstMember(type);
        for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
            w.StartObject();
            JsonKeyString(w, "name", TypeName(m));
            JsonKeyString(w, "type", TypeTypeName(m));
            JsonKeyInt(w, "offs", int32_t(TypeOffset(m)));
            JsonKeyInt(w, "size", int32_t(TypeSize(m)));
            w.EndObject();
        }
        w.EndArray();
    }
    uint16_t count = 0;
    if (const uint8_t* e = TypeEnumerators(type, &count)) {
        JsonKeyStartObject(w, "enums");
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = reinterpret_cast<const char*>(e + 1);
            w.Key(name, e[0]);
            // An enumerator is a length byte, the name, one more byte, then the value in the
            // type's size. With a name of 3 characters and a size of 2, the value is at e + 5 and
            // the next enumerator at e + 7.
            EnumValue(w, TypeDataType(type), e + 2 + e[0], TypeSize(type));
            e += 2 + e[0] + TypeSize(type);
        }
        w.EndObject();
    }
    JsonKeyInt(w, "size", int32_t(TypeSize(type)));
    if (const uint16_t n = GetDataTypeAttributeCount(type)) {
        JsonKeyStartArray(w, "attributes");
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* a = GetDataTypeAttribute(type, i);
            w.StartObject();
            JsonKeyString(w, "name", reinterpret_cast<const char*>(a + 2));
            // a[0] is the length of the name and a[1] that of the value. The value follows the
            // name's NUL: a name of 4 characters puts it at a + 7.
            if (a[1]) JsonKeyString(w, "value", reinterpret_cast<const char*>(a + 2 + a[0] + 1));
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
    return true;
}
