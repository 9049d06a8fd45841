#include "NaturalNameOrder.h"

#include <QString>

#include <algorithm>

namespace Kol::Planning {

namespace {

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// <0, 0 or >0 as a is before, equal to or after b in natural order. On UTF-16 text, so that names
// compare alike where wchar_t holds UTF-32 (Linux) and where it holds UTF-16 (Windows).
int Compare(const QString& a, const QString& b) {
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the two runs by value: without leading zeros, the longer is larger; at equal
            // length, the first differing digit decides.
            int endA = i, endB = j;
            while (endA < a.size() && IsDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && IsDigit(b[endB])) {
                ++endB;
            }
            int startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == QLatin1Char('0')) {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == QLatin1Char('0')) {
                ++startB;
            }
            const int lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB) {
                return lengthA < lengthB ? -1 : 1;
            }
            const int digits = a.midRef(startA, lengthA).compare(b.midRef(startB, lengthB));
            if (digits != 0) {
                return digits;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i].unicode() < b[j].unicode() ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    return 0;
}

bool Before(const QString& a, const QString& b) {
    const int natural = Compare(a, b);
    return natural != 0 ? natural < 0 : a < b;
}

} // namespace

bool NaturalNameOrder::operator()(const std::wstring& a, const std::wstring& b) const {
    return Before(QString::fromStdWString(a), QString::fromStdWString(b));
}

std::vector<const DataModel::HandlerMap::value_type*>
NaturalNameOrder::Sorted(const DataModel::HandlerMap& handlers) {
    std::vector<std::pair<QString, const DataModel::HandlerMap::value_type*>> keyed;
    keyed.reserve(handlers.size());
    for (const auto& entry : handlers) {
        keyed.emplace_back(QString::fromStdWString(entry.first), &entry);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return Before(a.first, b.first); });
    std::vector<const DataModel::HandlerMap::value_type*> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [key, entry] : keyed) {
        sorted.push_back(entry);
    }
    return sorted;
}

} // namespace Kol::Planning
