// Loads an effect module as a host does: the registration record is read from the file and
// checked first, and only then is the file loaded and the entry point it names looked up.
#pragma once

#include <filesystem>
#include <memory>

#include "effect_host.h"
#include "registration_reader.h"

namespace fxhost {

class LoadedModule {
 public:
  // Throws HostError naming the file: missing or unreadable, not ELF, no or a broken record, not
  // an effect, wrong entry point, or the loader's own complaint.
  static std::unique_ptr<LoadedModule> load(const std::filesystem::path& path);

  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const Registration& registration() const { return registration_; }
  EffectMainFunction entryPoint() const { return entryPoint_; }

 private:
  LoadedModule(std::filesystem::path modulePath, Registration record, void* library,
               EffectMainFunction entry);

  std::filesystem::path path_;
  Registration registration_;
  void* library_;
  EffectMainFunction entryPoint_;
};

// The directory of the running executable, from /proc/self/exe.
std::filesystem::path executableDirectory();

// Where the command line looks for the module by default: <executable dir>/../lib/Crop.so.
std::filesystem::path defaultModulePath();

}  // namespace fxhost
