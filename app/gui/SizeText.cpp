// Size texts of the explorer view's dialogs (properties, disk information).
#include "app/gui/SizeText.h"

#include <cmath>

#include "app/gui/GuiText.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextBytes = 10993;  // "%llu bytes"
constexpr double kUnit = 1024.0;
constexpr int kDecimals = 4;
}  // namespace

QString ByteCountText(uint64_t bytes, const QLocale& locale) {
    QString text = UiText(kTextBytes);
    // The catalogue text holds a "%llu" placeholder that is swapped for the locale's grouped
    // number, e.g. 1536 in an English locale gives "1,536 bytes".
    return text.replace(QStringLiteral("%llu"), locale.toString(static_cast<qulonglong>(bytes)));
}

QString SizeText(uint64_t bytes, const QLocale& locale) {
    if (bytes < 1024)
        return ByteCountText(bytes, locale);
    static const char* const kUnits[] = {"KB", "MB", "GB"};
    const double scale = std::pow(10.0, kDecimals);
    double value = static_cast<double>(bytes) / kUnit;
    size_t unit = 0;
    // The value is compared after rounding to four decimals, so one that would print as 1024 moves
    // up: 1073741800 bytes is 1048575.97 KB, then 1023.99997 MB, which rounds to 1024, so it
    // becomes 0.99999997 GB and prints "1 GB". GB never moves up.
    while (unit + 1 < std::size(kUnits) && std::round(value * scale) / scale >= kUnit) {
        value /= kUnit;
        ++unit;
    }
    QString number = locale.toString(value, 'f', kDecimals);
    const QString point = locale.decimalPoint();
    // Zeros are dropped only after a decimal point, so "10" keeps its zero while "1.5000" becomes
    // "1.5" and "1.0000" becomes "1".
    if (number.contains(point)) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

}  // namespace TrovGui
