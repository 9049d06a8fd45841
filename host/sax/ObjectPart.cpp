// The base-object part: ObjectWriter and ObjectReader, kept together so that both sides use the
// same tags in the same form.
#include "BaseObject.h"
#include "ISAXTextPolicy.h"
#include "MSAXReader.h"
#include "MSAXWriter.h"
#include "MStreamTextIn.h"
#include "MStreamTextOut.h"
#include "ObjectReader.h"
#include "ObjectWriter.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace Tavmir::SAX {

namespace {

constexpr const wchar_t* LabelTag = L"Label";
constexpr const wchar_t* ColorTag = L"Color";
constexpr const wchar_t* VisibilityTag = L"Visibility";
constexpr const wchar_t* CoordinateSystemTag = L"CoordinateSystem";

// Reads exactly N numbers: a missing one makes the extraction throw, and left-over text is refused
// after the loop. Nothing is returned on failure, so callers set the object from complete data or
// not at all.
template <std::size_t N> std::array<double, N> ReadNumbers(MSAXReader& reader) {
    MStreamTextIn in(reader.GetText());
    std::array<double, N> values{};
    for (double& value : values) {
        in >> value;
    }
    if (!in.AtEnd()) {
        throw MStreamTextIn::FormatError("more numbers than the " + std::to_string(N) + " expected");
    }
    return values;
}

void WriteVector(MStreamTextOut& out, const MMVector<double, 3>& v) {
    out << v.x() << v.y() << v.z();
}

} // namespace

ObjectWriter::ObjectWriter(const BaseObject& object, int options)
    : object(object)
    , options(options) {}

bool ObjectWriter::Write(MSAXWriter& writer) const {
    // The bits are independent: options 5 writes "Label" and "Visibility" and skips the others.
    if (options & Label) {
        writer.WriteTag(LabelTag, object.GetLabel());
    }
    if (options & Color) {
        // Inside this class, Color alone names the option bit, so the type is spelled in full.
        const VorSDK::Common::Color c = object.GetMColor();
        MStreamTextOut out;
        // The components are widened to double without loss and written in that form: 0.1f becomes
        // 0.10000000149011612.
        out << c.r << c.g << c.b << c.a;
        writer.WriteTag(ColorTag, out.str());
    }
    if (options & Visibility) {
        // Visible views as an unsigned integer, then the slice visibility as 0 or 1.
        const std::string views = std::to_string(object.GetVisibleViews());
        // Views 5 with a visible slice gives "5 1"; HandleTag accepts exactly one space there.
        writer.WriteTag(VisibilityTag,
                        std::wstring(views.begin(), views.end()) + (object.IsSliceVisible() ? L" 1" : L" 0"));
    }
    if (options & CoordinateSystem) {
        const MCoordinateSystem& system = object.GetCoordinateSystem();
        MStreamTextOut out;
        // Twelve numbers in a row, and their order is the format: HandleTag assigns them back by
        // position.
        WriteVector(out, system.origin);
        WriteVector(out, system.xAxis);
        WriteVector(out, system.yAxis);
        WriteVector(out, system.zAxis);
        writer.WriteTag(CoordinateSystemTag, out.str());
    }
    return true;
}

// The factors match the count of numbers that Write puts into the element, so a value added there
// needs a larger limit here.
std::size_t ObjectReader::TextLimit(const std::wstring& tag) {
    if (tag == LabelTag) {
        return TextLimits::Name;
    }
    if (tag == ColorTag) {
        return 4 * TextLimits::Number;
    }
    if (tag == VisibilityTag) {
        return 2 * TextLimits::Count;
    }
    if (tag == CoordinateSystemTag) {
        return 12 * TextLimits::Number;
    }
    return 0;
}

bool ObjectReader::HandleTag(BaseObject& object, const std::wstring& tag, MSAXReader& reader) {
    if (tag == LabelTag) {
        object.SetLabel(reader.GetText());
        return true;
    }
    if (tag == ColorTag) {
        const auto c = ReadNumbers<4>(reader);
        // The colour was written from floats, so the conversion back is exact.
        object.SetMColor({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                          static_cast<float>(c[3])},
                         Orba::IObject::UseGivenAlpha);
        return true;
    }
    if (tag == VisibilityTag) {
        const std::string_view text = reader.GetTextUtf8();
        ViewSelector views = 0;
        // Stops at the first character that is not a digit, so "5 1" leaves views at 5 and rest as
        // " 1".
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), views);
        const std::string_view rest(parsed.ptr,
                                    static_cast<std::size_t>(text.data() + text.size() - parsed.ptr));
        if (parsed.ec != std::errc() || (rest != " 0" && rest != " 1")) {
            throw std::runtime_error("\"" + std::string(text.substr(0, 40)) +
                                     "\" is not a view mask followed by 0 or 1");
        }
        // By now the whole text has been checked, so a malformed one changes nothing. Hiding all
        // views first keeps a view that was visible before, but is absent from the mask, from
        // staying visible.
        object.SetVisible(false, BaseObject::AllViews);
        object.SetVisible(true, views);
        object.SetSliceVisible(rest == " 1");
        return true;
    }
    if (tag == CoordinateSystemTag) {
        const auto n = ReadNumbers<12>(reader);
        MCoordinateSystem system;
        system.origin = {n[0], n[1], n[2]};
        system.xAxis = {n[3], n[4], n[5]};
        system.yAxis = {n[6], n[7], n[8]};
        system.zAxis = {n[9], n[10], n[11]};
        object.SetCoordinateSystem(system);
        return true;
    }
    // Not a tag of this part; the object has not been touched.
    return false;
}

} // namespace Tavmir::SAX
