/*
 * Turns a module file into a LoadedModule that holds the library handle and the entry point. The
 * registration is read and checked before dlopen, because opening a library runs its initialisers;
 * a file refused by the check has run no code by then. The path functions at the end derive a
 * default module location from the running executable.
 */
#include "module_loader.h"

#include <dlfcn.h>

#include <string>
#include <system_error>
#include <utility>

#include "host_error.h"
#include "registration.h"

namespace fxhost {

namespace {

// Call this straight after the failure: dlerror hands out a message once, and a later dl call may
// replace it.
std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

LoadedModule::LoadedModule(std::filesystem::path modulePath, Registration record, void* library,
                           EffectMainFunction entry)
    : path_(std::move(modulePath)),
      registration_(std::move(record)),
      library_(library),
      entryPoint_(entry) {}

// A pointer taken from entryPoint() must not be called after this.
LoadedModule::~LoadedModule() { dlclose(library_); }

std::unique_ptr<LoadedModule> LoadedModule::load(const std::filesystem::path& path) {
  auto registration = readRegistration(path);
  try {
    checkEffectRegistration(registration);
  } catch (const HostError& error) {
    throw HostError("module '" + path.string() + "': " + error.what());
  }
  // A bare file name would make the loader search its library path instead of opening this file.
  const std::string file = path.has_parent_path() ? path.string() : "./" + path.string();
  dlerror();
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw HostError("cannot load module '" + path.string() + "': " + loaderError());
  }
  const std::string& entryName = registration.find(PROPERTY_ENTRY_POINT_X64)->text;
  dlerror();
  void* symbol = dlsym(library, entryName.c_str());
  if (symbol == nullptr) {
    // Copied before dlclose, which may replace the pending message.
    const std::string reason = loaderError();
    dlclose(library);
    throw HostError("module '" + path.string() + "' has no entry point '" + entryName +
                    "': " + reason);
  }
  auto entry = reinterpret_cast<EffectMainFunction>(symbol);
  return std::unique_ptr<LoadedModule>(
      new LoadedModule(path, std::move(registration), library, entry));
}

std::filesystem::path executableDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw HostError("cannot find the running executable: " + error.message());
  return self.parent_path();
}

std::filesystem::path defaultModulePath() {
  // With the executable in /opt/fx/bin this gives /opt/fx/lib/Crop.so; the ".." is folded as text,
  // without following links.
  return (executableDirectory() / ".." / "lib" / "Crop.so").lexically_normal();
}

}  // namespace fxhost
