# The binding is built by CMake (python/CMakeLists.txt), as the main build
# builds it: the same flags, the same bits.
import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        here = os.path.dirname(os.path.abspath(__file__))
        out = os.path.abspath(os.path.dirname(self.get_ext_fullpath(ext.name)))
        work = os.path.abspath(self.build_temp)
        subprocess.run(["cmake", "-S", os.path.join(here, "python"), "-B", work, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", work, "--parallel", str(os.cpu_count() or 1), "--target", "_qorvell"], check=True)
        built = os.path.join(work, "qorvell", os.path.basename(self.get_ext_fullpath(ext.name)))
        os.makedirs(out, exist_ok=True)
        self.copy_file(built, os.path.join(out, os.path.basename(built)))


# Beside the CMake build's own folder, not in it.
setup(ext_modules=[CMakeExtension("qorvell._qorvell")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-pip"}})
