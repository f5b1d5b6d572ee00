#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "command_registry.h"
#include "host_error.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App program("Reference host: loads an effect module and drives it as a video host would.",
                   "fxhost");
  program.require_subcommand(1);
  fxhost::cli::CliContext context;
  fxhost::cli::setUpCommands(program, context);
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
