// ModuleAlgoBuilder.cpp: loading algorithm modules on first use.
#include "algo/ModuleAlgoBuilder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "algo/Algo.h"

// Stands in the registry for an algorithm whose code is in a shared library. The constructor
// registers the entry as a placeholder; create() loads the library, whose static initializers
// register the real builder under the same key, then looks the key up again and forwards the call.
// Later lookups of the key reach the real builder directly.
ModuleAlgoBuilder::ModuleAlgoBuilder(const char* key, const char* ownName, const char* moduleFile)
    : key_(key), ownName_(ownName ? ownName : ""), moduleFile_(moduleFile) {
  AlgoRegistry::instance().add(key_, this);
}

bool ModuleAlgoBuilder::isListed() const { return listsOwnName(ownName_); }

std::unique_ptr<Algo> ModuleAlgoBuilder::create(AlgoContext* context, int argc, char** argv) {
  // With no directory the bare file name goes to dlopen(), which then searches the system's
  // library paths.
  const std::string dir = executableDirectory();
  try {
    loadAlgoModule(dir.empty() ? std::string(moduleFile_) : dir + "/" + moduleFile_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(key_) + ": " + e.what());
  }
  // Finding this entry again means the module registered nothing under the key; forwarding to it
  // would recurse without end.
  AlgoBuilder* builder = AlgoRegistry::instance().find(key_);
  if (builder == nullptr || builder == this)
    throw std::runtime_error(std::string(key_) + ": the module " + moduleFile_ +
                             " does not provide this algorithm");
  return builder->create(context, argc, argv);
}

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink() writes no terminating null, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return {};
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void loadAlgoModule(const std::string& path) {
  // Never closed: the module's algorithms, timers and registrations live
  // until the process ends. Opening a loaded module again only counts it.
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    // dlerror() names the file itself.
    const char* reason = dlerror();
    throw std::runtime_error("cannot load the algorithm module: " +
                             (reason != nullptr ? std::string(reason) : path));
  }
}
