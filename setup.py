"""Builds the package sparsekern with the project's CMake build: the target
sparsekern_python in a build folder of its own, for the interpreter running
this script, then the package folder it lays out is copied into the wheel.
The version is the CMake project's."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(sparsekern VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DSPARSEKERN_BUILD_TESTS=OFF", "-DSPARSEKERN_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "sparsekern_python",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        package = os.path.join(build, "python", "module", "sparsekern")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(package):
            shutil.copy2(os.path.join(package, name), target)


setup(
    version=project_version(),
    packages=["sparsekern"],
    package_dir={"": "python"},
    package_data={"sparsekern": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("sparsekern._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
