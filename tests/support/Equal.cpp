#include "support/Equal.h"

#include <UIOsteotomy_AsFriend.h>

#include <QString>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace KolTest {

namespace {

template <class T> bool SameBitsOf(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T, std::size_t N> bool SameBits(const MMVector<T, N>& a, const MMVector<T, N>& b) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!SameBitsOf(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

template <class T, std::size_t N> std::string Show(const MMVector<T, N>& v) {
    std::ostringstream out;
    out.precision(17);
    out << "(";
    for (std::size_t i = 0; i < N; ++i) {
        out << (i ? ", " : "") << v[i];
    }
    return out.str() + ")";
}

std::string Show(const std::wstring& text) {
    return "\"" + QString::fromStdWString(text).toStdString() + "\"";
}

std::string Show(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

} // namespace

bool SameBits(double a, double b) {
    return SameBitsOf(a, b);
}

::testing::AssertionResult MeshesEqual(const MStlBase& expected, const MStlBase& actual) {
    const MStlHybrid& e = *expected.hybrid;
    const MStlHybrid& a = *actual.hybrid;
    if (e.GetTriangleCount() != a.GetTriangleCount()) {
        return ::testing::AssertionFailure()
               << "triangle count " << a.GetTriangleCount() << ", expected " << e.GetTriangleCount();
    }
    if (e.IsBitwiseEqual(a)) {
        return ::testing::AssertionSuccess();
    }
    const MStlHybrid::Soup expectedSoup(e);
    const MStlHybrid::Soup actualSoup(a);
    const std::vector<float>& es = expectedSoup.Data();
    const std::vector<float>& as = actualSoup.Data();
    for (std::size_t corner = 0; corner < es.size() / 3; ++corner) {
        const MMVector<float, 3> ev(es[3 * corner], es[3 * corner + 1], es[3 * corner + 2]);
        const MMVector<float, 3> av(as[3 * corner], as[3 * corner + 1], as[3 * corner + 2]);
        if (!SameBits(ev, av)) {
            return ::testing::AssertionFailure() << "triangle " << corner / 3 << " vertex " << corner % 3
                                                 << " is " << Show(av) << ", expected " << Show(ev);
        }
    }
    return ::testing::AssertionFailure() << "the meshes differ";
}

::testing::AssertionResult OsteotomiesEqual(const Kol::DataModel::UIOsteotomy& expected,
                                            const Kol::DataModel::UIOsteotomy& actual) {
    using Friend = Kol::DataModel::UIOsteotomy::AsFriend;
    if (expected.GetType() != actual.GetType()) {
        return ::testing::AssertionFailure()
               << "type " << Show(actual.GetType()) << ", expected " << Show(expected.GetType());
    }
    const auto& eh = expected.GetHandlerCoordinates();
    const auto& ah = actual.GetHandlerCoordinates();
    if (eh.size() != ah.size()) {
        return ::testing::AssertionFailure() << ah.size() << " handlers, expected " << eh.size();
    }
    for (auto e = eh.begin(), a = ah.begin(); e != eh.end(); ++e, ++a) {
        if (e->first != a->first) {
            return ::testing::AssertionFailure()
                   << "handler name " << Show(a->first) << ", expected " << Show(e->first);
        }
        if (!SameBits(e->second, a->second)) {
            return ::testing::AssertionFailure() << "handler " << Show(e->first) << " at " << Show(a->second)
                                                 << ", expected " << Show(e->second);
        }
    }
    if (!SameBits(expected.GetThickness(), actual.GetThickness())) {
        return ::testing::AssertionFailure() << "thickness " << Show(actual.GetThickness()) << ", expected "
                                             << Show(expected.GetThickness());
    }
    const auto& ep = Friend::GetPendingHandler(expected);
    const auto& ap = Friend::GetPendingHandler(actual);
    if (ep.has_value() != ap.has_value() ||
        (ep && (ep->first != ap->first || !SameBits(ep->second, ap->second)))) {
        return ::testing::AssertionFailure()
               << "pending handler " << (ap ? Show(ap->first) + " at " + Show(ap->second) : "none")
               << ", expected " << (ep ? Show(ep->first) + " at " + Show(ep->second) : "none");
    }
    const auto& et = Friend::GetPendingThickness(expected);
    const auto& at = Friend::GetPendingThickness(actual);
    if (et.has_value() != at.has_value() || (et && !SameBits(*et, *at))) {
        return ::testing::AssertionFailure() << "pending thickness " << (at ? Show(*at) : "none")
                                             << ", expected " << (et ? Show(*et) : "none");
    }
    if (expected.GetLabel() != actual.GetLabel()) {
        return ::testing::AssertionFailure()
               << "label " << Show(actual.GetLabel()) << ", expected " << Show(expected.GetLabel());
    }
    if (expected.GetMColor() != actual.GetMColor()) {
        return ::testing::AssertionFailure() << "colour differs";
    }
    if (expected.GetVisibleViews() != actual.GetVisibleViews() ||
        expected.IsSliceVisible() != actual.IsSliceVisible()) {
        return ::testing::AssertionFailure()
               << "visibility " << actual.GetVisibleViews() << "/" << actual.IsSliceVisible() << ", expected "
               << expected.GetVisibleViews() << "/" << expected.IsSliceVisible();
    }
    const MCoordinateSystem& ec = expected.GetCoordinateSystem();
    const MCoordinateSystem& ac = actual.GetCoordinateSystem();
    if (!SameBits(ec.origin, ac.origin) || !SameBits(ec.xAxis, ac.xAxis) || !SameBits(ec.yAxis, ac.yAxis) ||
        !SameBits(ec.zAxis, ac.zAxis)) {
        return ::testing::AssertionFailure()
               << "coordinate system with origin " << Show(ac.origin) << ", expected " << Show(ec.origin);
    }
    const auto meshes = MeshesEqual(*Friend::GetUIStl(expected).GetStl(), *Friend::GetUIStl(actual).GetStl());
    if (!meshes) {
        return ::testing::AssertionFailure() << "mesh: " << meshes.message();
    }
    return ::testing::AssertionSuccess();
}

} // namespace KolTest
