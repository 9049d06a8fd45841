/*
 * Formats numbers for display on top of QString::number. Point picks one count of decimals from
 * its largest coordinate through DecimalsFor and prints all three with Fixed, falling back to
 * Number when no such count fits.
 */
#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace Kol::Common {

QString NumberText::Fixed(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    // Without a decimal point the zeros are part of the value: "100" stays, while "12.500" becomes
    // "12.5" and "3.000" becomes "3".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

std::optional<int> NumberText::DecimalsFor(double largest) {
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        return largest == 0.0 ? std::optional<int>(0) : std::nullopt;
    }
    // 123.4 has 3 digits before the point and gets 3 decimals; 0.05 yields -1 and gets 7.
    const int digitsBeforePoint = static_cast<int>(std::floor(std::log10(largest))) + 1;
    if (digitsBeforePoint > Significant || digitsBeforePoint < -8) {
        return std::nullopt;
    }
    return Significant - digitsBeforePoint;
}

QString NumberText::Number(double value) {
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    const QString text = QString::number(value, 'g', Significant);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString NumberText::Point(const MMVector<double, 3>& p) {
    double largest = 0.0;
    bool finite = true;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // Tracked separately because std::max would drop a NaN.
        finite = finite && std::isfinite(p[axis]);
        largest = std::max(largest, std::abs(p[axis]));
    }
    const std::optional<int> decimals = finite ? DecimalsFor(largest) : std::nullopt;
    const auto show = [&decimals](double v) { return decimals ? Fixed(v, *decimals) : Number(v); };
    return QStringLiteral("(%1, %2, %3)").arg(show(p.x()), show(p.y()), show(p.z()));
}

QString NumberText::Count(std::size_t count, const QString& singular, const QString& plural) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}

} // namespace Kol::Common
