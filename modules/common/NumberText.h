#pragma once

#include <MMVector.h>

#include <QString>

#include <cstddef>
#include <optional>

namespace Kol::Common {

// Numbers as text for people: what every command and picture prints. At most six significant
// digits; a rounded -0 reads 0; NaN and infinities as Qt writes them.
class NumberText {
public:
    static constexpr int Significant = 6;

    // At most six significant digits; -0 reads 0.
    static QString Number(double value);
    // "(x, y, z)", the three rounded together so that float noise next to larger values reads 0.
    static QString Point(const MMVector<double, 3>& p);
    // value with the given number of decimals, trailing zeros dropped; a rounded -0 reads 0.
    static QString Fixed(double value, int decimals);
    // Decimals that give the largest magnitude six significant digits; nullopt where the
    // scientific form suits better (very large or very small magnitudes, or no finite value).
    static std::optional<int> DecimalsFor(double largest);
    // "1 handler", "2 handlers".
    static QString Count(std::size_t count, const QString& singular, const QString& plural);
};

} // namespace Kol::Common
