/*
 * Finds the first difference between two osteotomies by bringing both sides, live or captured,
 * into the same View and walking its members in a fixed order. Each helper returns a sentence, or
 * an empty string for no difference, and its caller passes on the first one that is not empty.
 * SameBits decides equality and the Show overloads write the values into the message. Meshes are
 * compared as flat lists of floats, which the public functions obtain before the walk starts.
 */
#include "OsteotomyComparison.h"

#include <UIOsteotomy_AsFriend.h>

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

namespace Kol::Common {

namespace {

using DataModel::UIOsteotomy;

// What the comparison reads of one side, an osteotomy or a captured state.
struct View {
    // The reference members borrow from the osteotomy, state or soup that the view was made from,
    // which therefore has to outlive it. Both ViewOf functions fill the members by position, so a
    // change of order here must be made there too.
    const std::wstring& type;
    const DataModel::HandlerMap& handlers;
    double thickness;
    const std::vector<float>& mesh;
    const DataModel::PendingHandler& pendingHandler;
    const std::optional<double>& pendingThickness;
    const std::wstring& label;
    VorSDK::Common::Color color;
    ViewSelector visibleViews;
    bool sliceVisible;
    const MCoordinateSystem& coordinateSystem;
};

template <class T> bool SameBits(T a, T b) {
    // Padding bytes in a struct could differ between equal values, so compound types get overloads
    // that compare member by member.
    static_assert(std::is_arithmetic_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T, std::size_t N> bool SameBits(const MMVector<T, N>& a, const MMVector<T, N>& b) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!SameBits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool SameBits(const VorSDK::Common::Color& a, const VorSDK::Common::Color& b) {
    return SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b) && SameBits(a.a, b.a);
}

bool SameBits(const MCoordinateSystem& a, const MCoordinateSystem& b) {
    return SameBits(a.origin, b.origin) && SameBits(a.xAxis, b.xAxis) && SameBits(a.yAxis, b.yAxis) &&
           SameBits(a.zAxis, b.zAxis);
}

// Numbers in full precision; a NaN with its bits, since NaNs differ only there.
template <class T> std::string Show(T value) {
    std::ostringstream out;
    // max_digits10 (9 for float, 17 for double) is enough for two different finite values to print
    // differently, so a message does not show the same number twice.
    out.precision(std::numeric_limits<T>::max_digits10);
    out << value;
    if (std::isnan(value)) {
        // An unsigned integer of the same size takes the bits; memcpy reads them without breaking
        // the aliasing rules.
        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t> bits = 0;
        static_assert(sizeof bits == sizeof value);
        std::memcpy(&bits, &value, sizeof value);
        // The longest text is "(0x", 16 digits and ")", which with the terminator makes 21
        // characters.
        char hex[24];
        std::snprintf(hex, sizeof hex, "(0x%llx)", static_cast<unsigned long long>(bits));
        out << hex;
    }
    return out.str();
}

template <class T, std::size_t N> std::string Show(const MMVector<T, N>& v) {
    std::string text = "(";
    for (std::size_t i = 0; i < N; ++i) {
        text += (i ? ", " : "") + Show(v[i]);
    }
    return text + ")";
}

std::string Show(const std::wstring& text) {
    return "\"" + QString::fromStdWString(text).toStdString() + "\"";
}

std::string Show(const VorSDK::Common::Color& c) {
    return "(" + Show(c.r) + ", " + Show(c.g) + ", " + Show(c.b) + ", " + Show(c.a) + ")";
}

std::string Show(const DataModel::PendingHandler& pending) {
    return pending ? Show(pending->first) + " at " + Show(pending->second) : "none";
}

std::string Show(const std::optional<double>& pending) {
    return pending ? Show(*pending) : "none";
}

// The actual value comes first here, while the comparing functions take the expected side first;
// mind the swap when adding a call.
std::string Differs(const std::string& what, const std::string& actual, const std::string& expected) {
    return what + " " + actual + ", expected " + expected;
}

std::string HandlerDifference(const DataModel::HandlerMap& expected, const DataModel::HandlerMap& actual) {
    // Equal sizes are needed by the loop below, which advances both iterators but tests only the
    // expected one against its end.
    if (expected.size() != actual.size()) {
        return std::to_string(actual.size()) + " handlers, expected " + std::to_string(expected.size());
    }
    for (auto e = expected.begin(), a = actual.begin(); e != expected.end(); ++e, ++a) {
        if (e->first != a->first) {
            return Differs("handler name", Show(a->first), Show(e->first));
        }
        if (!SameBits(e->second, a->second)) {
            return Differs("handler " + Show(e->first) + " at", Show(a->second), Show(e->second));
        }
    }
    return {};
}

// Two triangle soups, 9 floats per triangle.
std::string SoupDifference(const std::vector<float>& expected, const std::vector<float>& actual) {
    // The floats are counted here but the message gives triangles, nine floats each.
    if (expected.size() != actual.size()) {
        return Differs("triangle count", std::to_string(actual.size() / 9),
                       std::to_string(expected.size() / 9));
    }
    // Goes corner by corner, three floats at a time, to name the place: corner 7 is read from
    // floats 21 to 23 and reported as triangle 2, vertex 1.
    for (std::size_t corner = 0; corner < expected.size() / 3; ++corner) {
        const MMVector<float, 3> e(expected[3 * corner], expected[3 * corner + 1], expected[3 * corner + 2]);
        const MMVector<float, 3> a(actual[3 * corner], actual[3 * corner + 1], actual[3 * corner + 2]);
        if (!SameBits(e, a)) {
            return Differs("triangle " + std::to_string(corner / 3) + " vertex " +
                               std::to_string(corner % 3) + " is",
                           Show(a), Show(e));
        }
    }
    return {};
}

// The mesh comes last, so a difference in the type, handlers, thickness or pending edits is
// reported without going through the triangles, and is named in preference to the mesh change that
// may go with it.
std::string StateDifference(const View& expected, const View& actual) {
    if (expected.type != actual.type) {
        return Differs("type", Show(actual.type), Show(expected.type));
    }
    if (std::string difference = HandlerDifference(expected.handlers, actual.handlers); !difference.empty()) {
        return difference;
    }
    if (!SameBits(expected.thickness, actual.thickness)) {
        return Differs("thickness", Show(actual.thickness), Show(expected.thickness));
    }
    const auto& ep = expected.pendingHandler;
    const auto& ap = actual.pendingHandler;
    // The presence of a value is compared first. After that either both sides hold one or neither
    // does, so testing ep alone is enough before both are read.
    if (ep.has_value() != ap.has_value() ||
        (ep && (ep->first != ap->first || !SameBits(ep->second, ap->second)))) {
        return Differs("pending handler", Show(ap), Show(ep));
    }
    const auto& et = expected.pendingThickness;
    const auto& at = actual.pendingThickness;
    if (et.has_value() != at.has_value() || (et && !SameBits(*et, *at))) {
        return Differs("pending thickness", Show(at), Show(et));
    }
    if (std::string difference = SoupDifference(expected.mesh, actual.mesh); !difference.empty()) {
        return "mesh: " + difference;
    }
    return {};
}

std::string DisplayDifference(const View& expected, const View& actual) {
    if (expected.label != actual.label) {
        return Differs("label", Show(actual.label), Show(expected.label));
    }
    if (!SameBits(expected.color, actual.color)) {
        return Differs("colour", Show(actual.color), Show(expected.color));
    }
    if (expected.visibleViews != actual.visibleViews) {
        return Differs("visible views", std::to_string(actual.visibleViews),
                       std::to_string(expected.visibleViews));
    }
    if (expected.sliceVisible != actual.sliceVisible) {
        return Differs("slice visibility", actual.sliceVisible ? "on" : "off",
                       expected.sliceVisible ? "on" : "off");
    }
    const MCoordinateSystem& ec = expected.coordinateSystem;
    const MCoordinateSystem& ac = actual.coordinateSystem;
    if (!SameBits(ec, ac)) {
        // Origin and axes are all written out, whichever of them differs.
        return Differs("coordinate system with origin " + Show(ac.origin) + " and axes",
                       Show(ac.xAxis) + " " + Show(ac.yAxis) + " " + Show(ac.zAxis),
                       "origin " + Show(ec.origin) + " and axes " + Show(ec.xAxis) + " " + Show(ec.yAxis) +
                           " " + Show(ec.zAxis));
    }
    return {};
}

std::string Difference(const View& expected, const View& actual, OsteotomyComparison::Scope scope) {
    std::string difference = StateDifference(expected, actual);
    // The display part is looked at only when the state is equal, so a difference in state hides
    // one in display.
    if (difference.empty() && scope == OsteotomyComparison::Scope::StateAndDisplay) {
        difference = DisplayDifference(expected, actual);
    }
    return difference;
}

View ViewOf(const OsteotomyState& s) {
    return {s.type,           s.handlerCoordinates, s.thickness,       s.mesh,
            s.pendingHandler, s.pendingThickness,   s.label,           s.color,
            s.visibleViews,   s.sliceVisible,       s.coordinateSystem};
}

// The mesh is read where it lies when it is held as a soup, decoded otherwise.
View ViewOf(const UIOsteotomy& o, const MStlHybrid::Soup& mesh) {
    using Friend = UIOsteotomy::AsFriend;
    return {o.GetType(),
            o.GetHandlerCoordinates(),
            o.GetThickness(),
            mesh.Data(),
            Friend::GetPendingHandler(o),
            Friend::GetPendingThickness(o),
            o.GetLabel(),
            o.GetMColor(),
            o.GetVisibleViews(),
            o.IsSliceVisible(),
            o.GetCoordinateSystem()};
}

// Expects an osteotomy whose UI mesh is set, since each pointer on the way is followed directly.
const MStlHybrid& MeshOf(const UIOsteotomy& o) {
    return *UIOsteotomy::AsFriend::GetUIStl(o).GetStl()->hybrid;
}

} // namespace

std::string OsteotomyComparison::Difference(const UIOsteotomy& expected, const UIOsteotomy& actual,
                                            Scope scope) {
    // The soups are named variables because the views keep references into their data until the
    // comparison returns.
    const MStlHybrid::Soup expectedMesh(MeshOf(expected));
    const MStlHybrid::Soup actualMesh(MeshOf(actual));
    // Qualified because the member functions of the same name would hide the one in the namespace.
    return Common::Difference(ViewOf(expected, expectedMesh), ViewOf(actual, actualMesh), scope);
}

std::string OsteotomyComparison::Difference(const OsteotomyState& expected, const OsteotomyState& actual,
                                            Scope scope) {
    return Common::Difference(ViewOf(expected), ViewOf(actual), scope);
}

std::string OsteotomyComparison::MeshDifference(const MStlBase& expected, const MStlBase& actual) {
    // Equal meshes end here without being turned into soups. Otherwise the soups decide, and the
    // result is still empty if their floats agree.
    if (expected.hybrid->IsBitwiseEqual(*actual.hybrid)) {
        return {};
    }
    // The temporary soups live until the end of the full expression, so their data stays valid
    // throughout the call.
    return SoupDifference(MStlHybrid::Soup(*expected.hybrid).Data(), MStlHybrid::Soup(*actual.hybrid).Data());
}

} // namespace Kol::Common
