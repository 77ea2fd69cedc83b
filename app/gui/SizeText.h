// Sizes as the explorer view's dialogs show them: bytes below 1 KB, else KB, MB or GB (base
// 1024) with up to four decimals (trailing zeros dropped), in the locale's number format.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace TrovGui {

// 532 -> "532 bytes", 1536 -> "1.5 KB", 2400016 -> "2.2888 MB", 5 GiB -> "5 GB". A value that
// rounds to 1024 of a unit is shown in the next one; GB is the largest unit.
QString SizeText(uint64_t bytes, const QLocale& locale = QLocale());

// The exact byte count in the catalogue's wording ("1,536 bytes").
QString ByteCountText(uint64_t bytes, const QLocale& locale = QLocale());

}  // namespace TrovGui
