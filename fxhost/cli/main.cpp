#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "command_registry.h"
#include "host_error.h"
#include "interruption.h"
#include "number_text.h"
#include "param_values.h"

namespace {

using fxhost::cli::kExitFailure;
using fxhost::cli::kExitUsage;

CLI::App* commandNamed(CLI::App& program, const std::string& name) {
  for (CLI::App* command : program.get_subcommands({})) {
    if (command->check_name(name)) return command;
  }
  return nullptr;
}

// Where an error on this command line points the user.
std::string helpHint(CLI::App& program, int argc, char** argv) {
  if (argc > 1 && commandNamed(program, argv[1]) != nullptr) {
    return std::string(" (see fxhost ") + argv[1] + " --help)";
  }
  return " (see fxhost --help)";
}

// "fxhost help" and "fxhost help COMMAND", as git and go have them.
int printHelp(CLI::App& program, int argc, char** argv) {
  if (argc < 3) {
    std::cout << program.help();
    return 0;
  }
  CLI::App* command = commandNamed(program, argv[2]);
  if (command == nullptr || argc > 3) {
    std::cerr << "fxhost help: unknown command '" << argv[2] << "' (see fxhost --help)\n";
    return kExitUsage;
  }
  std::cout << command->help();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // From the first moment: a signal stops the work where it can be stopped, never mid-write.
  fxhost::installInterruptHandlers();
  CLI::App program("Reference host: loads an effect module and drives it as a video host would.",
                   "fxhost");
  program.require_subcommand(1);
  program.set_version_flag("--version",
                           "fxhost " FXHOST_VERSION " (OpenImageIO " FXHOST_OIIO_VERSION ")",
                           "print fxhost's version and exit");
  fxhost::cli::CliContext context;
  fxhost::cli::setUpCommands(program, context);
  // Without this the parser only says that a command is required.
  if (argc > 1 && std::string(argv[1]) == "help") return printHelp(program, argc, argv);
  if (argc > 1 && argv[1][0] != '-' && commandNamed(program, argv[1]) == nullptr) {
    std::cerr << "fxhost: unknown command '" << argv[1] << "' (see fxhost --help)\n";
    return kExitUsage;
  }
  try {
    program.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return program.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return program.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return program.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "fxhost: " << error.what() << helpHint(program, argc, argv) << "\n";
    return kExitUsage;
  } catch (const fxhost::Interrupted& error) {
    std::cerr << "fxhost: " << error.what() << '\n';
    return error.exitCode();
  } catch (const fxhost::cli::UsageError& error) {
    std::cerr << "fxhost: " << error.what() << helpHint(program, argc, argv) << "\n";
    return kExitUsage;
  } catch (const fxhost::ParamValueError& error) {
    // A value the person typed (--set, a key) that the module's declarations refuse.
    std::cerr << "fxhost: " << error.what() << helpHint(program, argc, argv) << "\n";
    return kExitUsage;
  } catch (const fxhost::HostError& error) {
    std::cerr << "fxhost: " << error.what() << '\n';
    return kExitFailure;
  } catch (const std::exception& error) {
    std::cerr << "fxhost: internal error: " << error.what() << '\n';
    return kExitFailure;
  }
  // A command that finished without looking: it did its work, but it was asked to stop.
  // A command that failed because of it has said why already.
  if (const int signal = fxhost::interruptSignal(); signal != 0) {
    if (context.exitCode == 0) {
      std::cerr << "fxhost: interrupted by " << fxhost::signalName(signal) << '\n';
    }
    return fxhost::Interrupted(signal).exitCode();
  }
  return context.exitCode;
}
