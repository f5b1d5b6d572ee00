#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "command_registry.h"
#include "host_error.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

bool isCommand(CLI::App& program, const std::string& name) {
  for (const CLI::App* command : program.get_subcommands({})) {
    if (command->check_name(name)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App program("Reference host: loads an effect module and drives it as a video host would.",
                   "fxhost");
  program.require_subcommand(1);
  fxhost::cli::CliContext context;
  fxhost::cli::setUpCommands(program, context);
  // Without this the parser only says that a command is required.
  if (argc > 1 && argv[1][0] != '-' && !isCommand(program, argv[1])) {
    std::cerr << "fxhost: unknown command '" << argv[1] << "' (see fxhost --help)\n";
    return kExitUsage;
  }
  try {
    program.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return program.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return program.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "fxhost: " << error.what() << " (see fxhost --help)\n";
    return kExitUsage;
  } catch (const fxhost::HostError& error) {
    std::cerr << "fxhost: " << error.what() << '\n';
    return kExitFailure;
  } catch (const std::exception& error) {
    std::cerr << "fxhost: internal error: " << error.what() << '\n';
    return kExitFailure;
  }
  return context.exitCode;
}
