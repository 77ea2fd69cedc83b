// Attribute value reading and writing shared by the stores (see StoreValues.h).
#include "core/store/StoreValues.h"

#include <limits>

#include "util/misc/Misc.h"

namespace TrovCore::StoreValues {

// Only the first character counts, so "true", "Yes" and "1" read true, and "false", "no" and "0"
// read false; an empty or missing value gives '\0' and reads false.
bool ReadFlag(const pugi::xml_attribute& attr) {
    const char c = attr.value()[0];
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

// A value wider than 32 bits keeps only its low 32 bits, so 4294967296 reads as 0.
uint32_t ReadUInt32(const pugi::xml_attribute& attr) {
    // Decimal text read into 32 bits as the C library's unsigned conversion does.
    return static_cast<uint32_t>(TrovUtil::CMisc::StringToUInt64(attr.value(), 10));
}

uint64_t ReadUInt64(const pugi::xml_attribute& attr) {
    return TrovUtil::CMisc::StringToUInt64(attr.value(), 10);
}

int ReadInt(const pugi::xml_attribute& attr) {
    const int64_t v = TrovUtil::CMisc::StringToInt64(attr.value(), 10);
    // Values outside the int range saturate instead of wrapping: 3000000000 reads as INT_MAX and
    // -3000000000 as INT_MIN.
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::string ReadText(const pugi::xml_attribute& attr) {
    return attr.value();
}

// Returns false for an empty element handle. An attribute that already exists is overwritten in
// place rather than having a second one with the same name added.
bool SetOrAppend(pugi::xml_node element, const char* name, const std::string& value) {
    if (!element)
        return false;
    pugi::xml_attribute attr = element.attribute(name);
    if (!attr)
        attr = element.append_attribute(name);
    // An empty handle from a failed append also gives false.
    return attr && attr.set_value(value.c_str());
}

}  // namespace TrovCore::StoreValues
