"""A small CMake project written to a scratch folder and configured by the real
CMake, with the code-model query the checks read placed before the one
configure, as the top CMakeLists arranges for the real build. Shared by the
tests of the build's checks.
"""

import os
import subprocess
import tempfile


def configure(prefix, files):
    """Writes files (path -> text) below a new scratch folder and configures
    them. Returns (scratch, source, build); the caller cleans scratch up."""
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    source = os.path.join(tmp.name, "mini")
    build = os.path.join(tmp.name, "build")
    for path, text in files.items():
        full = os.path.join(source, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    query = os.path.join(build, ".cmake", "api", "v1", "query", "client-kestrova")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    generator = os.environ.get("CMAKE_GENERATOR", "Ninja")
    subprocess.run([cmake, "-S", source, "-B", build, "-G", generator],
                   check=True, capture_output=True)
    return tmp, source, build
