// fxhost overlay: the composition view as the user sees it, the rendered frame with the effect's
// overlay drawn over it by a draw event.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_registry.h"
#include "host_error.h"
#include "image_io.h"
#include "module_option.h"
#include "number_text.h"
#include "output_checks.h"
#include "view_options.h"
#include "view_scene.h"

namespace fxhost::cli {

namespace {

// The options as typed. zoom has a default in text form, so it goes through the same parser as a
// typed one; an empty pan or window means that none was given.
struct OverlayOptions {
  std::string module;
  std::string input;
  std::string output;
  std::vector<std::string> settings;
  std::string zoom = "1";
  std::string pan;
  std::string window;
};

// Checks the options and the output name before it reads the picture, so a mistyped option costs
// no decoding. Errors leave as exceptions; a module fault is returned as 1.
int runOverlayCommand(const OverlayOptions& options) {
  SceneOptions scene;
  scene.module = modulePathOrDefault(options.module);
  scene.zoom =
      parsePositiveOption("--view-zoom", options.zoom, "a number above 0, such as 2, 0.5 or 1e-3");
  if (!options.pan.empty()) {
    // asUsage turns the parser's HostError into a UsageError, so that main adds the help hint and
    // exits with the usage code.
    const ViewPoint pan = asUsage([&] { return parseOffsetText("--view-pan", options.pan); });
    scene.panX = pan.x;
    scene.panY = pan.y;
  }
  if (!options.window.empty())
    scene.window = asUsage([&] { return parseSizeText("--window", options.window); });
  scene.settings = options.settings;
  refuseOutputOverInput(options.output, {options.input});
  scene.picture = readImage(options.input);

  // scene is moved from here and must not be used afterwards.
  ViewScene view(std::move(scene));
  const RgbaImage picture = view.viewPicture();
  // finish() comes before the write: if it reports faults, the picture is dropped and the output
  // file is not touched.
  const std::vector<std::string> faults = view.finish();
  if (!faults.empty()) {
    std::cerr << "fxhost: the module committed " << faults.size()
              << " host fault(s), first: " << faults.front() << "\n";
    return 1;
  }
  writeImage(options.output, picture);
  std::cout << options.output << ": " << picture.width << "x" << picture.height
            << " composition view with the overlay\n";
  return 0;
}

const CommandRegistrar kOverlayCommand("overlay", [](CLI::App& program, CliContext& context) {
  // Shared with the callback below, which runs during parsing, after this function has returned.
  auto options = std::make_shared<OverlayOptions>();
  CLI::App* command = program.add_subcommand(
      "overlay",
      "Draw the effect's overlay over the rendered frame, as the composition view shows it.");
  // For example, at zoom 2 and pan 10, layer pixel 100 lands on window pixel 100 * 2 + 10 = 210.
  command->footer(
      "The view maps layer pixels to window pixels as window = layer * zoom + pan; the window\n"
      "shows the whole layer unless --window is given. Outside the layer it is transparent.");
  addModuleArgument(*command, options->module);
  command
      ->add_option(
          "-i,--input", options->input,
          "layer picture, any still format (PNG, JPEG, TIFF, OpenEXR, ...; - for standard input)")
      ->required();
  command
      ->add_option("-o,--output", options->output,
                   "the composition view, its format by its extension")
      ->required();
  // One value for each --set; otherwise CLI11 lets a list option take the words after it too, and
  // a module path typed there would be read as a setting.
  command->add_option("--set", options->settings, "parameter value NAME=VALUE (repeatable)")
      ->allow_extra_args(false);
  command->add_option("--view-zoom", options->zoom, "window pixels per composition pixel");
  command->add_option("--view-pan", options->pan, "where the composition origin is, X,Y");
  command->add_option("--window", options->window, "window size, WxH");
  // Nothing is caught here: exceptions pass through the parser to main, which prints them and
  // picks the exit code.
  command->callback([options, &context] { context.exitCode = runOverlayCommand(*options); });
});

}  // namespace

}  // namespace fxhost::cli
