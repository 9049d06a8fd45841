/*
 * Turns a caught exception into the message shown to the user. Describe tests the exception's type
 * in turn, and each branch settles two things: whether a file name goes in front, and whether the
 * text is passed through Reason, which rewrites library wording. Types it does not know get both.
 */
#include "PlainErrors.h"

#include "UsageError.h"

#include <AtomicFile.h>
#include <MeshFileError.h>
#include <PlanError.h>
#include <PlanningError.h>
#include <ProjectFileError.h>

#include <new>
#include <stdexcept>

namespace Kol::Tool {

namespace {

// Texts that the C++ library or Qt put into their messages, and what they mean here.
const struct {
    const char* internal;
    const char* plain;
} kInternalPhrases[] = {
    {"bad optional access", "a required part is missing"},
    {"std::bad_optional_access", "a required part is missing"},
    {"std::bad_alloc", "not enough memory"},
    {"bad_alloc", "not enough memory"},
    {"Unknown error", "the system gave no reason; the disk may be full or the file too large"},
};

// Messages that say nothing to a planner at all: the whole message is replaced.
const char* const kInternalMessages[] = {
    "bad_any_cast", "bad_function_call", "std::", "basic_string", "vector::", "map::at"};

QString Located(const QString& file, const QString& what) {
    return file.isEmpty() ? what : QStringLiteral("%1: %2").arg(file, what);
}

} // namespace

QString PlainErrors::Reason(const QString& reason) {
    QString plain = reason;
    // Phrases must be replaced before the search below, which would turn any text still holding
    // "std::" into an internal error. Table order matters too: were "bad_alloc" replaced first,
    // "std::bad_alloc" would become "std::not enough memory" and be lost that way.
    for (const auto& entry : kInternalPhrases) {
        plain.replace(QLatin1String(entry.internal), QLatin1String(entry.plain));
    }
    for (const char* internal : kInternalMessages) {
        if (plain.contains(QLatin1String(internal))) {
            return QStringLiteral("an internal error of the tool");
        }
    }
    return plain;
}

QString PlainErrors::Describe(const std::exception& error, const QString& file) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return Located(file, QStringLiteral("not enough memory to finish the command"));
    }
    if (const auto* located = dynamic_cast<const Tavmir::SAX::ProjectFileError*>(&error)) {
        QString where = located->File();
        // A line of 0 or less means no position, so just the file is named; otherwise the text
        // starts like "plan.xml:12:5: ". The error's own file is used, not the file argument.
        if (located->Line() > 0) {
            where += QStringLiteral(":%1:%2").arg(located->Line()).arg(located->Column());
        }
        return Located(where, Reason(located->Message()));
    }
    if (const auto* write = dynamic_cast<const Tavmir::IO::AtomicWriteError*>(&error)) {
        return QStringLiteral("%1: could not be written: %2").arg(write->Path(), Reason(write->Reason()));
    }
    const QString what = QString::fromStdString(error.what());
    // These messages go out word for word, and without the file argument in front.
    if (dynamic_cast<const InputError*>(&error) != nullptr ||
        dynamic_cast<const UsageError*>(&error) != nullptr ||
        dynamic_cast<const Plans::PlanError*>(&error) != nullptr) {
        return what;
    }
    if (dynamic_cast<const Planning::PlanningError*>(&error) != nullptr) {
        return Located(file, what);
    }
    // The wording is cleaned, but the file argument is not added.
    if (dynamic_cast<const MeshIO::MeshFileError*>(&error) != nullptr) {
        return Reason(what);
    }
    return Located(file, Reason(what));
}

} // namespace Kol::Tool
