/*
 * Writes an osteotomy as XML and rebuilds one from it. While reading, the base properties and the
 * type go straight into the object, whereas handlers, mesh, thickness and pending edits are
 * collected in the SAX object. InitAfterLoading must follow the last tag: it checks that the
 * pending parts belong together and commits the collected state through _ReInitUnsafe, which does
 * not check the thickness range. Nested handlers and meshes are read by helpers pushed onto the
 * reader, so these helpers have to outlive the reading of their element.
 */
#include "persistence/UIOsteotomy_SAX.h"

#include <MSAXReader.h>
#include <MSAXWriter.h>
#include <MStreamTextIn.h>
#include <MStreamTextOut.h>
#include <ObjectReader.h>
#include <ObjectWriter.h>
#include <SAXFactory.h>
#include <SAXHelperResolver.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace Kol::DataModel {

namespace {

bool WriteCoordinate(MSAXWriter& writer, const wchar_t* tag, const MMVector<double, 3>& position) {
    writer.StartTag(tag);
    MStreamTextOut out;
    // One text holds all three numbers; ReadCoordinate relies on this x, y, z order.
    out << position.x() << position.y() << position.z();
    writer.WriteText(out.str());
    writer.EndTag(tag);
    return true;
}

bool ReadCoordinate(MSAXReader& reader, MMVector<double, 3>& target) {
    const std::wstring text = reader.GetText();
    // Empty text leaves the target as the caller prepared it, so an empty PendingCoordinate
    // element counts as present and gives (0, 0, 0).
    if (text.empty()) {
        return false;
    }
    MStreamTextIn in(text);
    in >> target.x();
    in >> target.y();
    in >> target.z();
    return true;
}

bool ReadNumber(MSAXReader& reader, double& target) {
    const std::wstring text = reader.GetText();
    // Empty text keeps the former value: an empty PendingThickness gives the 0.0 set by the
    // caller. HandleTag ignores the result.
    if (text.empty()) {
        return false;
    }
    MStreamTextIn in(text);
    in >> target;
    return true;
}

// A name for messages: printable ASCII as it is, everything else as \uXXXX.
std::string Quoted(const std::wstring& text) {
    std::string out = "\"";
    // Cuts long names after 60 units of the source text, so that a message stays short; an escape
    // counts as one unit here although it adds several characters.
    for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char code[16];
            std::snprintf(code, sizeof code, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
            out += code;
        }
    }
    return out + (text.size() > 60 ? "...\"" : "\"");
}

// Runs the writing of one text; a text that the file cannot hold is reported with what it belongs
// to.
template <class F> void WriteNamed(const std::string& what, F&& write) {
    try {
        // Only std::invalid_argument gets the prefix; other exceptions pass through unchanged.
        write();
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(what + ": " + error.what());
    }
}

// Registered while the library is loaded; withdrawn at unload.
const Tavmir::SAXFactory::Registrator<UIOsteotomy::SAX> registrator(L"Osteotomy", L"Object", L"");

} // namespace

UIOsteotomy::SAX::SAX() = default;

UIOsteotomy::SAX::~SAX() {
    // Explicit order: each mesh helper was built on a raw pointer to its mesh, so meshHelper goes
    // before mesh and the retired helpers before the retired meshes.
    pendingThickness.reset();
    pendingCoordinate.reset();
    pendingHandlerName.reset();
    meshHelper.reset();
    mesh.reset();
    handlersHelper.reset();
    retiredHelpers.clear();
    retiredMeshes.clear();
    Tavmir::SAX::SAXHelperResolver::Unregister(this);
}

std::unique_ptr<UIOsteotomy> UIOsteotomy::SAX::CreateObject() {
    // The default constructor is private, so std::make_unique could not call it; this nested class
    // can.
    return std::unique_ptr<UIOsteotomy>(new UIOsteotomy());
}

bool UIOsteotomy::SAX::HandleTag(const std::wstring& tag, MSAXReader& reader) {
    // The base reader is asked first: a tag that it accepts never reaches the osteotomy's own
    // branches.
    if (Tavmir::SAX::ObjectReader::HandleTag(*object, tag, reader)) {
        return true;
    }
    if (tag == L"Type") {
        reader.ReadText(object->type);
    } else if (tag == L"Handlers") {
        // A repeated Handlers element starts again with an empty helper, so the last one counts.
        // The former helper is parked, not destroyed, because the reader was given its raw
        // pointer.
        if (handlersHelper) {
            retiredHelpers.push_back(std::move(handlersHelper));
        }
        handlersHelper = std::make_unique<_HandlersHelper>();
        reader.PushHelper(handlersHelper.get());
    } else if (tag == L"Thickness") {
        ReadNumber(reader, thickness);
    } else if (tag == L"Mesh") {
        // Helper and mesh retire together, since the old helper still refers to the old mesh. Here
        // too the last element counts.
        if (meshHelper) {
            retiredHelpers.push_back(std::move(meshHelper));
            retiredMeshes.push_back(std::move(mesh));
        }
        mesh = std::make_unique<MStlBase>();
        meshHelper = std::make_unique<MSaxStlBase>(mesh.get());
        reader.PushHelper(meshHelper.get());
    } else if (tag == L"PendingHandler") {
        // Set before the text is read, so that even an empty element counts as a pending name and
        // requires a PendingCoordinate.
        pendingHandlerName.emplace();
        reader.ReadText(*pendingHandlerName);
    } else if (tag == L"PendingCoordinate") {
        pendingCoordinate.emplace(0.0, 0.0, 0.0);
        ReadCoordinate(reader, *pendingCoordinate);
    } else if (tag == L"PendingThickness") {
        pendingThickness.emplace(0.0);
        ReadNumber(reader, *pendingThickness);
    } else {
        return false;
    }
    return true;
}

void UIOsteotomy::SAX::InitAfterLoading() {
    // Copies colour, visibility and coordinate system from the object to the UI mesh, so it has to
    // wait until the base reader has filled them in.
    object->_InitUIStl();
    PendingHandler pending;
    // Name and position form a single pending edit; one without the other is refused before any
    // collected state is committed.
    if (pendingHandlerName && !pendingCoordinate) {
        throw std::runtime_error("PendingHandler without PendingCoordinate");
    }
    if (pendingCoordinate && !pendingHandlerName) {
        throw std::runtime_error("PendingCoordinate without PendingHandler");
    }
    if (pendingHandlerName) {
        pending.emplace(std::move(*pendingHandlerName), *pendingCoordinate);
    }
    HandlerMap handlers;
    if (handlersHelper) {
        handlers = std::move(handlersHelper->handlers);
    }
    // Without a Mesh element an empty mesh is passed rather than null, because _ReInitUnsafe takes
    // null as the request to keep the present mesh.
    object->_ReInitUnsafe(std::move(handlers), mesh ? std::move(mesh) : std::make_unique<MStlBase>(),
                          thickness, std::move(pending), pendingThickness);
    // The mesh has been handed over by now, so the helper pointing to it is dropped along with the
    // parked ones.
    handlersHelper.reset();
    meshHelper.reset();
    retiredHelpers.clear();
    retiredMeshes.clear();
}

bool UIOsteotomy::SAX::Write(MSAXWriter& writer) const {
    const UIOsteotomy& osteotomy = *object;
    MSAXTagWriter osteotomyElement(writer, L"Osteotomy");
    Tavmir::SAX::ObjectWriter(osteotomy, 15).Write(writer);
    const std::string osteotomyName = "osteotomy " + Quoted(osteotomy.type);
    WriteNamed("the type of the " + osteotomyName, [&] { writer.WriteTag(L"Type", osteotomy.type); });
    {
        MSAXTagWriter handlersElement(writer, L"Handlers");
        // The map's order makes the handlers come out sorted by name, whatever order they were set
        // in.
        for (const auto& [name, position] : osteotomy.handlerCoordinates) {
            const std::string handlerName = "handler " + Quoted(name) + " of the " + osteotomyName;
            // The name goes through a NUL-terminated string; one holding a NUL would be cut short
            // and could merge with another handler when read back.
            if (name.find(L'\0') != std::wstring::npos) {
                throw std::invalid_argument(handlerName +
                                            ": a handler name holds a NUL character, which XML cannot hold");
            }
            MSAXTagWriter handlerElement(writer, L"Handler");
            writer.StartTag(L"Name");
            MStreamTextOut text;
            text << name.c_str();
            WriteNamed(handlerName, [&] { writer.WriteText(text.str()); });
            writer.EndTag(L"Name");
            WriteCoordinate(writer, L"Coordinate", position);
        }
    }
    writer.WriteTag(L"Thickness", osteotomy.thickness, 17, false);
    MSAXTagWriter meshElement(writer, L"Mesh");
    const bool written = [&] {
        // The mesh helper only reads the mesh it is given when writing.
        const MSaxStlBase meshWriter(const_cast<MStlBase*>(osteotomy.uiStl->GetStl()));
        return meshWriter.Write(writer);
    }();
    if (osteotomy.pendingHandler) {
        WriteNamed("pending handler " + Quoted(osteotomy.pendingHandler->first) + " of the " + osteotomyName,
                   [&] { writer.WriteTag(L"PendingHandler", osteotomy.pendingHandler->first); });
        WriteCoordinate(writer, L"PendingCoordinate", osteotomy.pendingHandler->second);
    }
    if (osteotomy.pendingThickness) {
        writer.WriteTag(L"PendingThickness", *osteotomy.pendingThickness, 17, false);
    }
    // The result is that of the mesh writing alone; texts that cannot be written leave this method
    // as exceptions.
    return written;
}

std::size_t UIOsteotomy::SAX::TextLimit(const std::wstring& tag) const {
    using namespace Tavmir::SAX;
    // Zero from the base reader means that it sets no limit for the tag, and the osteotomy's own
    // tags are tried.
    if (const std::size_t limit = ObjectReader::TextLimit(tag); limit > 0) {
        return limit;
    }
    if (tag == L"Type" || tag == L"PendingHandler") {
        return TextLimits::Name;
    }
    if (tag == L"Thickness" || tag == L"PendingThickness") {
        return TextLimits::Number;
    }
    // The coordinate is one text of three numbers, hence three times the limit of one.
    return tag == L"PendingCoordinate" ? 3 * TextLimits::Number : 0;
}

UIOsteotomy::SAX::_HandlersHelper::~_HandlersHelper() = default;

std::size_t UIOsteotomy::SAX::_HandlersHelper::TextLimit(const std::wstring& tag) const {
    if (tag == L"Name") {
        return Tavmir::SAX::TextLimits::Name;
    }
    return tag == L"Coordinate" ? 3 * Tavmir::SAX::TextLimits::Number : 0;
}

bool UIOsteotomy::SAX::_HandlersHelper::HandleTag(const std::wstring& tag, MSAXReader& reader) {
    if (tag == L"Name") {
        name.emplace();
        reader.ReadText(*name);
        return true;
    }
    if (tag == L"Coordinate") {
        coordinate.emplace(0.0, 0.0, 0.0);
        ReadCoordinate(reader, *coordinate);
        return true;
    }
    // The enclosing Handler tag is accepted without any work; the handler is stored when its end
    // tag arrives, so Name and Coordinate may come in either order.
    return tag == L"Handler";
}

void UIOsteotomy::SAX::_HandlersHelper::HandleEndTag(const std::wstring& tag) {
    if (tag != L"Handler") {
        return;
    }
    if (!name || !coordinate) {
        throw std::runtime_error(!name && !coordinate ? "Handler without Name and Coordinate"
                                 : !name              ? "Handler without Name"
                                                      : "Handler without Coordinate");
    }
    // emplace does not overwrite: of two handlers with the same name, the first read stays and the
    // later position is dropped.
    handlers.emplace(std::move(*name), *coordinate);
    // Emptied for the next handler; otherwise one lacking a Name or Coordinate would pass the
    // check above with its predecessor's value.
    name.reset();
    coordinate.reset();
}

} // namespace Kol::DataModel
