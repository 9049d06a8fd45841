# Finds what the Python package needs: a Python 3 interpreter that imports numpy, its headers, and
# pybind11's CMake package. Sets KOL_PYTHON_FOUND, and Python_EXECUTABLE for the tests.
#
# Python_EXECUTABLE, when given, is taken as it is. Otherwise the first python3 on the PATH that
# imports numpy is chosen: a pyenv or virtual environment first on the PATH may lack the packages
# that the system's interpreter has (Debian's python3-numpy and python3-pybind11 are for
# /usr/bin/python3).

function(kol_python_imports_numpy result candidate)
  execute_process(COMMAND "${candidate}" -c "import numpy"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(KOL_PYTHON_FOUND FALSE)
if(NOT Python_EXECUTABLE AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.25)
  find_program(KOL_PYTHON_WITH_NUMPY NAMES python3 python VALIDATOR kol_python_imports_numpy
               DOC "A Python 3 interpreter that imports numpy")
  if(KOL_PYTHON_WITH_NUMPY)
    set(Python_EXECUTABLE "${KOL_PYTHON_WITH_NUMPY}" CACHE FILEPATH "The Python interpreter of the package kol")
  endif()
endif()
find_package(Python 3.7 QUIET COMPONENTS Interpreter Development.Module)
if(Python_FOUND)
  # pybind11 uses the Python found above (its FindPython mode).
  find_package(pybind11 2.6 CONFIG QUIET)
  set(_kol_numpy TRUE)
  kol_python_imports_numpy(_kol_numpy "${Python_EXECUTABLE}")
  if(_kol_numpy AND pybind11_FOUND)
    set(KOL_PYTHON_FOUND TRUE)
  endif()
endif()
if(KOL_PYTHON_FOUND)
  message(STATUS "Python package kol: ${Python_EXECUTABLE} (Python ${Python_VERSION}, pybind11 ${pybind11_VERSION})")
else()
  message(STATUS "Python package kol: not built (needs Python 3 with numpy and pybind11's CMake package; "
                 "Debian: python3-dev python3-pybind11 python3-numpy)")
endif()
