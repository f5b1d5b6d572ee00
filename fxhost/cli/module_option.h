// The optional MODULE argument that every command driving an effect takes.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>

namespace fxhost::cli {

// Adds the positional MODULE argument, filling `path` when given.
void addModuleArgument(CLI::App& command, std::string& path);

// The given path, or the module beside the executable when none was given.
std::filesystem::path modulePathOrDefault(const std::string& path);

}  // namespace fxhost::cli
