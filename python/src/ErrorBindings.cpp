/*
 * Creates the package's exception classes and turns C++ exceptions into Python ones. Errors take
 * one of two ways: a call site that knows the path raises through RaiseFileError or
 * RaiseMeshFileError, and whatever else leaves a binding is caught by Translate. Both build file
 * errors with FileError, so the filename is set in the same way. The class pointers are filled in
 * by BindErrors, which must run before anything here raises one of them. All of it needs the
 * interpreter lock.
 */
#include "Bindings.h"
#include "Errors.h"

#include <AtomicFile.h>
#include <Exceptions.h>
#include <MeshFileError.h>
#include <PlanError.h>
#include <PlanningError.h>
#include <ProjectFileError.h>

#include <QFileInfo>

#include <string>

namespace Kol::Python {

namespace {

// Null until BindErrors has run. Each holds a reference that is never given up, so the class stays
// valid even if the module's attribute is deleted.
PyObject* fileError = nullptr;
PyObject* planFileError = nullptr;
PyObject* meshFileError = nullptr;

// A new exception class of the package, kept for the life of the process. Its str() is the message
// it was made with, whatever else (filename, errno) is set on it later.
PyObject* NewError(py::module_& module, const char* name, const char* doc, PyObject* base) {
    // Python requires the dotted form module.class here and refuses a bare name.
    const std::string qualified = std::string("kol.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    const py::handle cls(type);
    // OSError's own __str__ switches to the "[Errno ...] ...: 'file'" form as soon as filename is
    // set, which would hide the message. The is_method mark below makes the function bind self
    // like a normal method.
    cls.attr("__str__") = py::cpp_function(
        [](const py::handle& self) -> py::object {
            const py::tuple args = self.attr("args");
            return args.empty() ? py::object(py::str()) : py::object(py::str(args[0]));
        },
        py::is_method(cls));
    // The module gets a reference of its own; the one from the creation stays with the static
    // pointer.
    module.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

// Makes the exception object without raising it. With an errno name it uses OSError's
// three-argument form, otherwise the message alone, with filename set afterwards.
py::object FileError(PyObject* type, const QString& message, const QString& path, const char* errnoName) {
    const py::object cls = py::reinterpret_borrow<py::object>(type);
    if (errnoName != nullptr) {
        // Python's own form: the file goes after the words, so it is left out of them.
        const QString prefix = path + QStringLiteral(": ");
        // For path "a.stl" and message "a.stl: not found" this leaves "not found", and str()
        // becomes "[Errno 2] not found: 'a.stl'" with the file named once.
        const QString what = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
        // The number comes from Python's errno module, since the values differ between platforms.
        const py::object code = py::module_::import("errno").attr(errnoName);
        return cls(code, what.toStdString(), path.toStdString());
    }
    py::object instance = cls(message.toStdString());
    instance.attr("filename") = path.toStdString();
    // Gives each PlanFileError both attributes, so that Python code can read them without a check;
    // 0 means unknown. Translate overwrites them when the parser knows the place.
    if (type == planFileError) {
        instance.attr("line") = 0;
        instance.attr("column") = 0;
    }
    return instance;
}

void SetString(PyObject* type, const QString& message) {
    PyErr_SetString(type, message.toUtf8().constData());
}

// The errors that reach Python without a call site's own translation.
void Translate(std::exception_ptr error) {
    try {
        // An exception that no handler below matches leaves this function again, and pybind11
        // passes it on to the translators registered earlier, its own among them.
        std::rethrow_exception(error);
    } catch (const Orba::Exceptions::ValueError& valueError) {
        SetString(PyExc_ValueError, valueError.What());
    } catch (const Orba::Exceptions::IException& other) {
        SetString(PyExc_RuntimeError, other.What());
    } catch (const Planning::PlanningError& planning) {
        PyErr_SetString(PyExc_ValueError, planning.what());
    } catch (const Tavmir::SAX::ProjectFileError& file) {
        const py::object instance =
            FileError(planFileError, QString::fromStdString(file.what()), file.File(), nullptr);
        instance.attr("line") = file.Line();
        instance.attr("column") = file.Column();
        PyErr_SetObject(planFileError, instance.ptr());
    } catch (const Tavmir::IO::AtomicWriteError& write) {
        PyErr_SetObject(fileError,
                        FileError(fileError, QString::fromStdString(write.what()), write.Path(), nullptr).ptr());
    } catch (const Plans::PlanError& plan) {
        // The class for the reasons without a matching OSError subclass; the switch replaces it,
        // together with the errno name, for the others.
        PyObject* type = planFileError;
        const char* errnoName = nullptr;
        switch (plan.Why()) {
        case Plans::PlanError::Reason::Missing:
            type = PyExc_FileNotFoundError;
            errnoName = "ENOENT";
            break;
        case Plans::PlanError::Reason::Busy:
            type = PyExc_TimeoutError;
            errnoName = "ETIMEDOUT";
            break;
        case Plans::PlanError::Reason::NoPermission:
            type = PyExc_PermissionError;
            errnoName = "EACCES";
            break;
        // These keep PlanFileError and no errno, so str() is the message unchanged.
        case Plans::PlanError::Reason::NotAFile:
        case Plans::PlanError::Reason::LockFailed:
            break;
        }
        PyErr_SetObject(type, FileError(type, QString::fromStdString(plan.what()), plan.Path(), errnoName).ptr());
    } catch (const MeshIO::MeshFileError& mesh) {
        // Only the message is at hand here. Call sites that know the path use RaiseMeshFileError,
        // which also sets filename.
        PyErr_SetString(meshFileError, mesh.what());
    }
}

} // namespace

PyObject* FileErrorType() {
    return fileError;
}

PyObject* PlanFileErrorType() {
    return planFileError;
}

PyObject* MeshFileErrorType() {
    return meshFileError;
}

void RaiseFileError(PyObject* type, const QString& message, const QString& path, const char* errnoName) {
    // The Python error has to be set first: error_already_set picks up the current error when it
    // is constructed.
    PyErr_SetObject(type, FileError(type, message, path, errnoName).ptr());
    throw py::error_already_set();
}

void RaiseMeshFileError(const std::exception& error, const QString& path, MeshAccess access) {
    // Looked up only after reading has failed, to tell a missing file from a bad one. A failed
    // write stays a MeshFileError, since the file's absence is normal there.
    if (access == MeshAccess::Read && !QFileInfo::exists(path)) {
        RaiseFileError(PyExc_FileNotFoundError, QString::fromStdString(error.what()), path, "ENOENT");
    }
    RaiseFileError(meshFileError, QString::fromStdString(error.what()), path);
}

QString PathFrom(const py::handle& path) {
    // os.fsdecode decodes bytes with the file system encoding, asks path objects for their path
    // and raises TypeError for other types.
    const py::object text = py::module_::import("os").attr("fsdecode")(path);
    return QString::fromStdString(text.cast<std::string>());
}

void BindErrors(py::module_& module) {
    // FileError comes first because the other two derive from it. Its own base is OSError, so
    // "except OSError" catches all three.
    fileError = NewError(module, "FileError",
                         "A file of the package that cannot be read or written: str() names the file and "
                         "what is wrong; filename is the file.",
                         PyExc_OSError);
    planFileError =
        NewError(module, "PlanFileError",
                 "A plan file that cannot be read or written: str() is 'file:line:column: what is wrong' "
                 "(without line and column where they are unknown, as for I/O errors); filename, line and "
                 "column (0: unknown) say where.",
                 fileError);
    meshFileError = NewError(module, "MeshFileError",
                             "A mesh file that cannot be read or written: str() names the file and what is "
                             "wrong (with the line in text formats); filename is the file.",
                             fileError);
    // Registered last, when the classes that Translate uses exist.
    py::register_exception_translator(Translate);
}

} // namespace Kol::Python
