#pragma once

#include <pybind11/pybind11.h>

#include <QString>

#include <exception>

// How the package's errors reach Python: ValueError for an invalid value, RuntimeError for a broken
// calling contract, OSError naming the file for a file that cannot be read or written. The messages
// are the library's and the modules' own.
namespace Kol::Python {

namespace py = pybind11;

// Raises (as py::error_already_set) a file error about `path`. With an errno name ("ENOENT"), the
// OSError subclass `type` is made as Python makes its own, OSError(errno, what, path): str() is
// "[Errno 2] what: 'path'". Without, `type` is one of the package's FileError classes, whose str()
// is `message` as it is ("path: what"); `filename` is set either way.
[[noreturn]] void RaiseFileError(PyObject* type, const QString& message, const QString& path,
                                 const char* errnoName = nullptr);
// A mesh file that could not be read or written, from the error of modules/meshio: FileNotFoundError
// for a file to read that is not there, kol.MeshFileError otherwise.
enum class MeshAccess { Read, Write };
[[noreturn]] void RaiseMeshFileError(const std::exception& error, const QString& path, MeshAccess access);

// The package's exception classes (made by BindErrors): kol.FileError, kol.PlanFileError (its
// subclass with line and column) and kol.MeshFileError.
PyObject* FileErrorType();
PyObject* PlanFileErrorType();
PyObject* MeshFileErrorType();

// A file path given from Python: str, bytes or os.PathLike.
QString PathFrom(const py::handle& path);

} // namespace Kol::Python
