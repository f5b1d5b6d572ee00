// Subcommands register themselves here from their own files, so main never has to name them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace fxhost::cli {

// Exit codes: a failure (file, module, render) and a command line that cannot be used. A signal
// stops the work and ends the program with 128 + its number (129 SIGHUP, 130 SIGINT, 143 SIGTERM).
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CliContext {
  int exitCode = 0;  // set by the command that ran
};

// Adds one subcommand (options and callback) to the program.
using CommandSetup = std::function<void(CLI::App& program, CliContext& context)>;

// Each command file holds one of these at namespace scope.
struct CommandRegistrar {
  CommandRegistrar(std::string name, CommandSetup setup);
};

// Sets up every registered command, in the order of their names.
void setUpCommands(CLI::App& program, CliContext& context);

}  // namespace fxhost::cli
