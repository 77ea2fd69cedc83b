// TrovGlobal::TrovName: the device's product name and software version, as it reports them.
#pragma once

#include <string>

namespace TrovGlobal {

struct TrovName {
    std::string strName;
    std::string strVersion;
};

}  // namespace TrovGlobal
