// Pieces shared by the sources of the Python module.
#ifndef PYTHON_BINDING_H
#define PYTHON_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace skpy {

// Each source registers its functions on the module.
void bind_kernels(py::module_& m);
void bind_matrix_market(py::module_& m);
void bind_minimize(py::module_& m);

}  // namespace skpy

#endif  // PYTHON_BINDING_H
