// TrovUtil::CIniFile: reads and writes settings files ("Misc.ini") with the semantics of the
// classic profile functions: [SECTION] and key=value lines, section and key names compared
// without regard to ASCII case, values trimmed of surrounding blanks and one pair of quotes,
// integer and string defaults, result buffers with a size limit. Writes keep every other
// line (comments included) and replace the file atomically. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace TrovUtil {

class CIniFile {
public:
    // The value of key in section; 'def' when the file, section or key is missing. At most
    // bufferSize - 1 UTF-16 units are returned (bufferSize 0 returns an empty text).
    static std::string GetProfileString(const std::string& section, const std::string& key,
                                        const std::string& def, const std::string& file,
                                        uint32_t bufferSize = 1024);
    // The leading integer of the value (optional sign, decimal); 'def' when the key is
    // missing; 0 when the value does not start with a number.
    static int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t def,
                                 const std::string& file);
    // Sets key to value, creating section and file as needed. Returns 1 on success.
    static int WriteProfileString(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& file);
    // Removes one key, or a whole section. Returns 1 on success (also when it was absent).
    static int DeleteProfileKey(const std::string& section, const std::string& key,
                                const std::string& file);
    static int DeleteProfileSection(const std::string& section, const std::string& file);
};

}  // namespace TrovUtil
