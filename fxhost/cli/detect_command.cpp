// fxhost detect: the black bars of a clip, as the --set arguments that crop them away.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "command_registry.h"
#include "video_bars.h"

namespace fxhost::cli {

namespace {

// Filled by the command-line parser and read by the command's callback; `json` picks between the
// two forms of output.
struct DetectOptions {
  std::string input;
  BarOptions bars;
  bool json = false;
};

void runDetect(const DetectOptions& options) {
  const BarDetection found = detectBars(options.input, options.bars);
  const std::vector<std::string> settings = found.settings();
  if (options.json) {
    // The ordered type keeps the keys as they are listed here. The percentages come as text and go
    // through stod so that they are JSON numbers, not strings.
    nlohmann::ordered_json json = {
        {"input", options.input},
        {"width", found.width},
        {"height", found.height},
        {"samples", found.samples},
        {"pixels",
         {{"left", found.left},
          {"top", found.top},
          {"right", found.right},
          {"bottom", found.bottom}}},
        {"percent",
         {{"Left", std::stod(found.percent(found.left, found.width))},
          {"Top", std::stod(found.percent(found.top, found.height))},
          {"Right", std::stod(found.percent(found.right, found.width))},
          {"Bottom", std::stod(found.percent(found.bottom, found.height))}}},
        {"set", settings},
    };
    std::cout << json.dump(2) << '\n';
    return;
  }
  std::string line;
  for (const std::string& setting : settings) {
    // A blank goes between settings, not before the first: two settings A and B print as "--set A
    // --set B", on one line that can be pasted into a render command.
    if (!line.empty()) line += ' ';
    line += "--set ";
    line += setting;
  }
  std::cout << line << '\n';
}

const char* const kDescription =
    "Find letterbox and pillarbox bars: near-black rows and columns at the edges of frames "
    "sampled across a clip. Prints the Left, Top, Right and Bottom percentages as --set "
    "arguments for fxhost render (or JSON); render --set auto does the same by itself.";

// The constructor runs before main and only stores this function; the options are added when
// setUpCommands() calls it.
const CommandRegistrar kDetectCommand("detect", [](CLI::App& program, CliContext& context) {
  // Parsing happens after this function has returned, so the options live in a shared pointer that
  // the callback holds. `context` is held by reference and must outlive the parse.
  auto options = std::make_shared<DetectOptions>();
  CLI::App* command = program.add_subcommand("detect", kDescription);
  command->add_option("-i,--input", options->input, "the clip")->required();
  command->add_option("--samples", options->bars.samples, "frames to look at (default 12)")
      ->check(CLI::Range(1, 10000));
  // The limit stops at 254 because at 255 every luma would count as black.
  command
      ->add_option("--threshold", options->bars.threshold,
                   "brightest luma (0..255, full range) that still counts as black (default 40)")
      ->check(CLI::Range(0, 254));
  command->add_flag("--json", options->json, "print JSON instead of --set arguments");
  command->callback([options, &context] {
    // Keeps libav's own log lines off stderr, where the command prints its one error message.
    av_log_set_level(AV_LOG_QUIET);
    try {
      runDetect(*options);
      context.exitCode = EXIT_SUCCESS;
    } catch (const std::exception& error) {
      std::cerr << "fxhost detect: " << error.what() << '\n';
      context.exitCode = EXIT_FAILURE;
    }
  });
});

}  // namespace

}  // namespace fxhost::cli
