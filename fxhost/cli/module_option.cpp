/*
 * Adds the optional module path to a command and later turns an empty path into the default
 * module.
 */
#include "module_option.h"

#include "module_loader.h"

namespace fxhost::cli {

void addModuleArgument(CLI::App& command, std::string& path) {
  command.add_option("module", path, "effect module file (default: ../lib/Crop.so beside fxhost)");
}

std::filesystem::path modulePathOrDefault(const std::string& path) {
  return path.empty() ? defaultModulePath() : std::filesystem::path(path);
}

}  // namespace fxhost::cli
