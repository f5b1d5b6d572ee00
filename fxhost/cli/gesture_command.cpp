// fxhost gesture: adjust-cursor queries and one mouse gesture in the composition view, sent to the
// effect as a host sends them, with what the effect answered and the values of its Fixed sliders
// it left (the controls a gesture moves).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "canvas_view.h"
#include "command_registry.h"
#include "event_driver.h"
#include "host_error.h"
#include "host_session.h"
#include "image_io.h"
#include "module_option.h"
#include "number_text.h"
#include "output_checks.h"
#include "param_values.h"
#include "view_options.h"
#include "view_scene.h"

namespace fxhost::cli {

namespace {

// Holds the option texts as typed. They are parsed only once the command runs, in sceneOptionsFrom
// and runGestureScript, so an empty string means the option was not given.
struct GestureOptions {
  std::string module;
  std::string layer;
  std::string input;
  // Goes through the same parser as a typed value, which is why sceneOptionsFrom needs no test for
  // an empty zoom.
  std::string zoom = "1";
  std::string pan;
  std::string window;
  std::vector<std::string> settings;
  std::string drag;
  bool shift = false;
  std::vector<std::string> cursors;
  bool noDraw = false;
  bool json = false;
  std::string output;
};

// A Fixed slider of the module's, by the name and the place it declared it with.
struct FixedValue {
  std::string name;
  // Counts from 1 over all declared parameters, not over the Fixed sliders alone. Neither report
  // prints it.
  int index = 0;
  Fixed fixed = 0;
};

// Carries the results out of runGestureScript, whose scene is gone once it returns, so both report
// writers work from this struct alone.
struct GestureOutcome {
  WindowSize layer{};
  WindowSize window{};
  GestureReport report;
  std::vector<FixedValue> values;
  // What scene.finish() returned. One entry is enough to hold back the picture and make the exit
  // code 1.
  std::vector<std::string> faults;
};

// A type without a case of its own becomes "other", so the reports can still show the event.
const char* eventTypeName(int32_t type) {
  switch (type) {
    case kEventClick:
      return "click";
    case kEventDrag:
      return "drag";
    case kEventDraw:
      return "draw";
    case kEventAdjustCursor:
      return "cursor";
    default:
      return "other";
  }
}

SceneOptions sceneOptionsFrom(const GestureOptions& options) {
  SceneOptions scene;
  scene.module = modulePathOrDefault(options.module);
  // Equal emptiness means both were given or neither was. With --layer 100x50 and no -i the sides
  // are false and true, and the check passes.
  if (options.layer.empty() == options.input.empty()) {
    throw UsageError("give the layer as --layer WxH or as a picture with -i IN, one of the two");
  }
  // Done before readImage and before the scene exists, so a refusal costs no picture reading and
  // no module run.
  refuseOutputOverInput(options.output, {options.input});
  if (!options.input.empty()) {
    scene.picture = readImage(options.input);
  } else {
    // The layer text cannot be empty here: the input is empty, and the check above let through
    // just one empty text of the two.
    scene.layerSize = asUsage([&] { return parseSizeText("--layer", options.layer); });
  }
  scene.zoom =
      parsePositiveOption("--view-zoom", options.zoom, "a number above 0, such as 2, 0.5 or 1e-3");
  // Without --view-pan the pan that SceneOptions starts with stays in place; the same goes for the
  // window below.
  if (!options.pan.empty()) {
    const ViewPoint pan = asUsage([&] { return parseOffsetText("--view-pan", options.pan); });
    scene.panX = pan.x;
    scene.panY = pan.y;
  }
  if (!options.window.empty())
    scene.window = asUsage([&] { return parseSizeText("--window", options.window); });
  scene.settings = options.settings;
  return scene;
}

// Parses the script before building the scene, so a malformed point fails before the module is
// involved. After the gesture it reads slider values and the view, then finishes the scene, and
// writes the picture last.
GestureOutcome runGestureScript(const GestureOptions& options) {
  GestureScript script;
  // Without --drag the list stays empty and cursor queries can be sent alone. "0,0:10,5:20,5"
  // means a click at 0,0, then drag events for 10,5 and 20,5.
  if (!options.drag.empty())
    script.dragPoints = asUsage([&] { return parseDragText("--drag", options.drag); });
  for (const std::string& text : options.cursors) {
    script.cursorPoints.push_back(asUsage([&] { return parseWindowPointText("--cursor", text); }));
  }
  // One modifier value and one flag value serve the whole script; Shift cannot change halfway
  // through a gesture.
  script.modifiers = options.shift ? kModifierShift : 0;
  script.inFlags = options.noDraw ? kEventInFlagDontDraw : 0;

  ViewScene scene(sceneOptionsFrom(options));
  // The drag feedback toggles pixels over what the view showed before the gesture.
  scene.canvas() = scene.framePicture();
  // Has to be set before runGesture. Toggling a pixel twice brings it back, so feedback that is
  // drawn and then erased leaves the starting picture.
  scene.canvas().setMode(CanvasMode::Toggle);

  GestureOutcome outcome;
  outcome.layer = scene.layerSize();
  outcome.window = scene.windowSize();
  outcome.report = runGesture(scene.driver(), scene.canvasView(), script);
  // This is a reference into the session, so it is used up before scene.finish() is called.
  const std::vector<DeclaredParam>& declared = scene.session().declaredParams();
  for (size_t i = 0; i < declared.size(); ++i) {
    // Skipped parameters still count towards the index: a checkbox followed by a Fixed slider
    // gives the slider i = 1 and index 2.
    if (declared[i].record.paramType != kParamTypeFixedSlider) continue;
    // Index 0 is the input layer; the declared ones follow it.
    const int index = static_cast<int>(i) + 1;
    outcome.values.push_back({paramDisplayName(declared[i]), index, scene.value(index)});
  }
  std::optional<RgbaImage> view;
  // Taken before finish() but written after it, because only finish() tells whether there were
  // faults. Without -o the optional stays empty.
  if (!options.output.empty()) view = scene.viewPicture();
  outcome.faults = scene.finish();
  // A module that broke the host's rules gets its report, not a picture to trust.
  if (view && outcome.faults.empty()) writeImage(options.output, *view);
  return outcome;
}

// Fixed has 16 fraction bits, so 65536 is 1.0. The sliders already count in percent, hence no
// factor of 100: 3276800 gives 50 and 32768 gives 0.5.
double percentOf(Fixed value) { return static_cast<double>(value) / 65536.0; }

nlohmann::json pointJson(IntPoint point) { return nlohmann::json::array({point.h, point.v}); }

// nlohmann::json sorts object keys, so the printed order differs from the order written here.
nlohmann::json outcomeJson(const GestureOutcome& outcome) {
  auto events = nlohmann::json::array();
  for (const EventOutcome& event : outcome.report.events) {
    events.push_back({{"type", eventTypeName(event.type)},
                      {"point", pointJson(event.point)},
                      {"handled", event.handled()},
                      {"dragCode", event.dragCode},
                      {"requestDrag", event.requestDrag},
                      {"draws", event.draws}});
  }
  auto cursors = nlohmann::json::array();
  for (const CursorAnswer& cursor : outcome.report.cursors) {
    cursors.push_back({{"point", pointJson(cursor.point)}, {"code", cursor.code}});
  }
  // Starts as an object because a default json value is null; a module without Fixed sliders then
  // reports {}.
  nlohmann::json values = nlohmann::json::object();
  for (const FixedValue& value : outcome.values) {
    // The name is the key, so of two sliders with the same name the later one is kept. The text
    // report lists both.
    values[value.name] = {{"fixed", value.fixed}, {"percent", percentOf(value.fixed)}};
  }
  return {{"layer", {outcome.layer.width, outcome.layer.height}},
          {"window", {outcome.window.width, outcome.window.height}},
          {"cursors", cursors},
          {"events", events},
          {"values", values},
          {"draws", outcome.report.draws},
          {"canvasClean", outcome.report.canvasClean},
          {"faults", outcome.faults}};
}

void printText(const GestureOutcome& outcome, std::ostream& out) {
  for (const CursorAnswer& cursor : outcome.report.cursors) {
    out << "cursor at " << cursor.point.h << "," << cursor.point.v << ": " << cursor.code << "\n";
  }
  for (const EventOutcome& event : outcome.report.events) {
    out << eventTypeName(event.type) << " at " << event.point.h << "," << event.point.v << ": "
        << (event.handled() ? "handled" : "not handled") << ", drag code " << event.dragCode << ", "
        << event.draws << " draw(s)\n";
  }
  out << "values:";
  for (const FixedValue& value : outcome.values) {
    // The stream prints six significant digits, so 2184533 shows as 33.3333; the raw number in
    // brackets keeps the exact value.
    out << " " << value.name << " " << percentOf(value.fixed) << " % (" << value.fixed << ")";
  }
  out << "\n";
  out << "draws: " << outcome.report.draws
      << ", canvas clean: " << (outcome.report.canvasClean ? "yes" : "no") << "\n";
  out << "host faults:" << (outcome.faults.empty() ? " none" : "") << "\n";
  for (const std::string& fault : outcome.faults) out << "  " << fault << "\n";
}

// Prints the report before looking at the faults, so it is there even when the exit code is 1. An
// event the effect did not handle does not change the exit code.
int runGestureCommand(const GestureOptions& options) {
  const GestureOutcome outcome = runGestureScript(options);
  if (options.json) {
    // Names and faults can hold bytes that are not valid UTF-8. By default dump throws on those;
    // with replace they become replacement characters.
    std::cout << outcomeJson(outcome).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  } else {
    printText(outcome, std::cout);
  }
  if (outcome.faults.empty()) return 0;
  // front() needs a non-empty list, which the return above ensures. The ending about the picture
  // appears only if -o asked for one.
  std::cerr << "fxhost: the module committed " << outcome.faults.size()
            << " host fault(s), first: " << outcome.faults.front()
            << (options.output.empty() ? "" : "; no picture written") << "\n";
  return 1;
}

const CommandRegistrar kGestureCommand("gesture", [](CLI::App& program, CliContext& context) {
  // CLI11 keeps references to these fields after this lambda returns. The callback's copy of the
  // shared pointer keeps them alive until the command has run.
  auto options = std::make_shared<GestureOptions>();
  CLI::App* command = program.add_subcommand(
      "gesture",
      "Send adjust-cursor queries and one mouse gesture to the effect in the composition view.");
  command->footer(
      "Points are whole window pixels. The view maps layer pixels to window pixels as\n"
      "window = layer * zoom + pan. The window shows the whole layer unless --window is given.\n"
      "Drag feedback is drawn by toggling pixels; canvasClean says whether the gesture left the\n"
      "view as it found it. Drag events go out while the effect asks for them.");
  addModuleArgument(*command, options->module);
  command->add_option("--layer", options->layer, "layer size, WxH (or take it from -i)");
  command->add_option(
      "-i,--input", options->input,
      "layer picture, any still format (PNG, JPEG, TIFF, OpenEXR, ...; - for standard input)");
  command->add_option("--view-zoom", options->zoom, "window pixels per composition pixel");
  command->add_option("--view-pan", options->pan, "where the composition origin is, X,Y");
  command->add_option("--window", options->window, "window size, WxH");
  // A vector option in CLI11 otherwise takes all the values that follow it. With this, each --set
  // takes one and the next word stays free for other arguments.
  command->add_option("--set", options->settings, "parameter value NAME=VALUE (repeatable)")
      ->allow_extra_args(false);
  command->add_option("--drag", options->drag,
                      "X0,Y0:X1,Y1[:...]: click at the first point, one drag event for each "
                      "further point, the last one ending the gesture");
  command->add_flag("--shift", options->shift, "hold Shift on every event");
  command
      ->add_option("--cursor", options->cursors,
                   "X,Y: ask for the cursor there before the gesture (repeatable)")
      ->allow_extra_args(false);
  command->add_flag("--no-draw", options->noDraw, "forbid drawing on every event");
  command->add_flag("--json", options->json, "print one JSON object");
  command->add_option("-o,--output", options->output,
                      "write the composition view after the gesture, its format by its extension");
  // CLI11 calls this after parsing, when the fields are filled. It returns nothing, so the exit
  // code travels through context, which is held by reference and must outlive the parse.
  command->callback([options, &context] { context.exitCode = runGestureCommand(*options); });
});

}  // namespace

}  // namespace fxhost::cli
