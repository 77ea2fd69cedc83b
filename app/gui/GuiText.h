// The catalogue's texts as the windows show them: every window text comes from here.
#pragma once

#include <QString>

#include <cstdint>

#include "util/text/TextCatalogue.h"

namespace TrovGui {

inline QString UiText(uint32_t id) {
    return QString::fromStdString(TrovUtil::LoadText(id));
}

}  // namespace TrovGui
