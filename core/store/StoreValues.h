// How the stores read attribute values: numbers as decimal text (a missing or malformed
// value reads as zero), and flags as true when the first character is 1, t, T, y or Y.
#pragma once

#include <cstdint>
#include <string>

#include <pugixml.hpp>

namespace TrovCore::StoreValues {

bool ReadFlag(const pugi::xml_attribute& attr);
uint32_t ReadUInt32(const pugi::xml_attribute& attr);
uint64_t ReadUInt64(const pugi::xml_attribute& attr);
int ReadInt(const pugi::xml_attribute& attr);
std::string ReadText(const pugi::xml_attribute& attr);

// Sets the attribute's value, appending the attribute when the element lacks it.
bool SetOrAppend(pugi::xml_node element, const char* name, const std::string& value);

}  // namespace TrovCore::StoreValues
