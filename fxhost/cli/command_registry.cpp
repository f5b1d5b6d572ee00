#include "command_registry.h"

#include <map>
#include <utility>

namespace fxhost::cli {

namespace {

// Function-local so it exists before any registrar in another file runs.
std::map<std::string, CommandSetup>& registry() {
  static std::map<std::string, CommandSetup> commands;
  return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(std::string name, CommandSetup setup) {
  registry().emplace(std::move(name), std::move(setup));
}

void setUpCommands(CLI::App& program, CliContext& context) {
  for (auto& [name, setup] : registry()) setup(program, context);
}

}  // namespace fxhost::cli
