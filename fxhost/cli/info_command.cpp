// fxhost info: what a module registers and what it declares at global and parameter setup.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_registry.h"
#include "host_session.h"
#include "json_report.h"
#include "module_loader.h"
#include "module_option.h"
#include "strict_host.h"
#include "text_format.h"

namespace fxhost::cli {

namespace {

struct InfoOptions {
  std::string module;
  bool json = false;
};

// A copy made right after global setup, since parameter setup and teardown work with the same
// session output and may change it.
struct SetupOutcome {
  int32_t result = 0;
  uint32_t myVersion = 0;
  int32_t outFlags = 0;
  int32_t outFlags2 = 0;
  std::string message;
};

// The optional members tell a step that was not run from one that returned 0; the reports print
// the two differently.
struct InfoOutcome {
  std::filesystem::path path;
  Registration registration;
  SetupOutcome setup;
  std::vector<PixelFormat> pixelFormats;
  std::vector<BackgroundModeDeclaration> backgroundModes;
  std::optional<int32_t> paramResult;  // not run after a failed setup
  // The count the module wrote to its output, kept apart from params, the list of what it
  // declared, so that a report shows both.
  int32_t numParams = 0;
  std::vector<DeclaredParam> params;
  std::optional<OverlayUiRegistration> uiRegistration;
  std::string message;  // as the module left it at the end
  std::optional<int32_t> teardownResult;
  std::vector<std::string> faults;
};

// Takes the module through global setup, parameter setup and teardown in that order, copying out
// results after each step. A failing result code does not throw here; it is stored for failureOf
// to judge.
InfoOutcome runInfo(const std::filesystem::path& path) {
  InfoOutcome outcome;
  outcome.path = path;
  auto module = LoadedModule::load(path);
  // Must come before the move below, which hands the module over to the session and leaves this
  // pointer empty.
  outcome.registration = module->registration();
  CheckedSession session(std::move(module));

  outcome.setup.result = session.globalSetup();
  // A reference, not a copy: numParams and the message read through it further down are those left
  // by parameter setup.
  const HostOutput& out = session.output();
  outcome.setup.myVersion = out.myVersion;
  outcome.setup.outFlags = out.outFlags;
  outcome.setup.outFlags2 = out.outFlags2;
  outcome.setup.message = returnMessageText(out);
  // Formats and background modes are collected even when global setup failed, so the report shows
  // what was declared up to that point.
  outcome.pixelFormats = session.pixelFormats();
  outcome.backgroundModes = session.backgroundModes();
  // Parameter setup reads the string table that a successful setup opened.
  if (outcome.setup.result == kResultOk) {
    // The result is not tested before reading on. A failed parameter setup still lists the
    // parameters declared so far, and teardown still runs.
    outcome.paramResult = session.paramSetup();
    outcome.numParams = out.numParams;
    outcome.params = session.declaredParams();
    outcome.uiRegistration = session.uiRegistration();
    outcome.message = returnMessageText(out);
    // Runs after the message has been copied, so the reported message is the one from parameter
    // setup. After a failed global setup there is no teardown, and teardownResult stays empty.
    outcome.teardownResult = session.globalTeardown();
  } else {
    outcome.message = outcome.setup.message;
  }
  outcome.faults = session.faults();
  // Leaks are checked last, after teardown had its chance to release things. With faults {A} and
  // leaks {A, B} the result is {A, B}; texts are compared whole.
  for (auto& leak : session.checkLeaks()) {
    // Suites left over are faults already.
    if (std::find(outcome.faults.begin(), outcome.faults.end(), leak) == outcome.faults.end()) {
      outcome.faults.push_back(std::move(leak));
    }
  }
  return outcome;
}

// Divides by 65536, the value of 1.0 in Fixed, so 98304 becomes "1.5". Six significant digits are
// kept, which is why paramLine prints the raw number as well.
std::string fixedText(Fixed value) {
  std::ostringstream text;
  text << static_cast<double>(value) / 65536.0;
  return text.str();
}

// record.u is a union, so paramType decides which member may be read. A new parameter type with
// its own fields needs a case here, or it gets the plain value line.
std::string paramLine(const DeclaredParam& param, int index) {
  const ParamRecord& record = param.record;
  std::ostringstream line;
  // The length is bounded by the field size, so a name that fills the whole field without a
  // terminating zero is not read past its end.
  line << "  " << index << " \"" << std::string(record.name, strnlen(record.name, PARAM_NAME_SIZE))
       << "\": " << paramTypeName(record.paramType) << ", id " << record.paramId;
  switch (record.paramType) {
    case kParamTypeFixedSlider: {
      const FixedSliderDef& s = record.u.fixedSlider;
      line << ", value " << s.value << " (" << fixedText(s.value) << "), valid " << s.validMin
           << ".." << s.validMax << " (" << fixedText(s.validMin) << ".." << fixedText(s.validMax)
           << "), slider " << s.sliderMin << ".." << s.sliderMax << ", default " << s.defaultValue
           << ", precision " << s.precision << ", display flags " << s.displayFlags;
      break;
    }
    case kParamTypeIntSlider: {
      const IntSliderDef& s = record.u.intSlider;
      line << ", value " << s.value << ", valid " << s.validMin << ".." << s.validMax << ", slider "
           << s.sliderMin << ".." << s.sliderMax << ", default " << s.defaultValue;
      break;
    }
    case kParamTypeCheckbox:
      // The label comes from the declared parameter, not from its record. The cast makes the
      // default print as a number even if its type is a character type.
      line << ", label \"" << param.checkboxLabel << "\", value " << record.u.checkbox.value
           << ", default " << static_cast<int>(record.u.checkbox.defaultValue);
      break;
    default:
      line << ", value " << record.u.value;
      break;
  }
  // Zero flags are left out to keep the line short. The unsigned cast gives a set top bit as plain
  // hex digits instead of a negative number.
  if (record.uiFlags != 0) line << ", uiFlags " << hexText(static_cast<uint32_t>(record.uiFlags));
  if (record.flags != 0) line << ", flags " << hexText(static_cast<uint32_t>(record.flags));
  return line.str();
}

// Sections follow the order in which runInfo took the steps, and a step that was not run is either
// named as such or left out.
void printText(const InfoOutcome& o, std::ostream& out) {
  out << "module: " << o.path.string() << "\n";
  out << "registration:\n";
  for (const auto& property : o.registration.properties) {
    out << "  " << property.label << ": " << property.valueText() << "\n";
  }
  out << "global setup: result " << o.setup.result << "\n";
  out << "  myVersion: " << hexText(o.setup.myVersion) << "\n";
  out << "  outFlags: " << hexText(static_cast<uint32_t>(o.setup.outFlags)) << "\n";
  out << "  outFlags2: " << hexText(static_cast<uint32_t>(o.setup.outFlags2)) << "\n";
  out << "  pixel formats:";
  for (PixelFormat format : o.pixelFormats) out << " " << fourCharText(format);
  out << (o.pixelFormats.empty() ? " none\n" : "\n");
  out << "  background modes:";
  for (size_t i = 0; i < o.backgroundModes.size(); ++i) {
    // Each entry is itself two words, a mode and a format, so entries are parted by commas; the
    // pixel formats above need only spaces.
    out << (i == 0 ? " " : ", ") << "mode " << o.backgroundModes[i].mode << " "
        << fourCharText(o.backgroundModes[i].format);
  }
  out << (o.backgroundModes.empty() ? " none\n" : "\n");
  if (!o.setup.message.empty()) out << "  message: " << o.setup.message << "\n";
  // runInfo leaves this empty exactly when global setup did not return kResultOk, which is what
  // the printed reason relies on.
  if (!o.paramResult) {
    out << "parameter setup: not run (global setup failed)\n";
  } else {
    out << "parameter setup: result " << *o.paramResult << "\n";
    out << "  numParams: " << o.numParams << "\n";
    for (size_t i = 0; i < o.params.size(); ++i) {
      // Numbering starts at 1, as in outcomeJson, so an entry has the same number in both reports.
      out << paramLine(o.params[i], static_cast<int>(i + 1)) << "\n";
    }
    out << "  overlay registration: ";
    if (o.uiRegistration) {
      const auto& r = *o.uiRegistration;
      out << "eventViews " << hexText(static_cast<uint32_t>(r.eventViews)) << ", reserved "
          << r.reserved << ", uiWidth " << r.uiWidth << ", uiHeight " << r.uiHeight
          << ", reserved sizes " << r.reservedSizes[0] << " " << r.reservedSizes[1] << " "
          << r.reservedSizes[2] << " " << r.reservedSizes[3] << "\n";
    } else {
      out << "none\n";
    }
  }
  out << "message: " << (o.message.empty() ? "none" : o.message) << "\n";
  if (o.teardownResult) out << "global teardown: result " << *o.teardownResult << "\n";
  out << "host faults:" << (o.faults.empty() ? " none" : "") << "\n";
  for (const auto& fault : o.faults) out << "  " << fault << "\n";
}

// Uses ordered_json, which keeps keys in the order they were inserted, so the output reads in the
// order of the steps.
nlohmann::ordered_json outcomeJson(const InfoOutcome& o) {
  auto pixelFormats = nlohmann::ordered_json::array();
  for (PixelFormat format : o.pixelFormats) pixelFormats.push_back(fourCharText(format));
  auto backgroundModes = nlohmann::ordered_json::array();
  for (const auto& mode : o.backgroundModes) {
    // A braced list that starts with a number becomes an array, so each mode is a pair of number
    // and format text.
    backgroundModes.push_back({mode.mode, fourCharText(mode.format)});
  }
  auto params = nlohmann::ordered_json::array();
  for (size_t i = 0; i < o.params.size(); ++i) {
    params.push_back(declaredParamJson(o.params[i], static_cast<int>(i + 1)));
  }
  // The null entries hold the place of results that may be absent. Their keys are always present,
  // and the assignments below fill them without moving them.
  nlohmann::ordered_json json = {
      {"module", o.path.string()},
      {"registration", registrationJson(o.registration)},
      {"setup",
       {{"result", o.setup.result},
        {"myVersion", o.setup.myVersion},
        {"outFlags", o.setup.outFlags},
        {"outFlags2", o.setup.outFlags2},
        {"pixelFormats", pixelFormats},
        {"backgroundModes", backgroundModes},
        {"message", o.setup.message}}},
      {"paramSetup", nullptr},
      {"parameters", params},
      {"numParams", nullptr},
      {"uiRegistration", nullptr},
      {"message", o.message},
      {"teardown", nullptr},
      {"faults", o.faults},
  };
  // When parameter setup did not run, numParams stays null, so it cannot be mistaken for a module
  // that reported 0.
  if (o.paramResult) {
    json["paramSetup"] = {{"result", *o.paramResult}};
    json["numParams"] = o.numParams;
  }
  if (o.uiRegistration) json["uiRegistration"] = uiRegistrationJson(*o.uiRegistration);
  if (o.teardownResult) json["teardown"] = {{"result", *o.teardownResult}};
  return json;
}

// Why the module did not get through setup, parameters and teardown cleanly; empty if it did.
std::string failureOf(const InfoOutcome& o) {
  // Checks go in the order of the steps and the first failure wins, so the message names the
  // earliest step that went wrong.
  if (o.setup.result != kResultOk) {
    return "global setup returned " + std::to_string(o.setup.result);
  }
  if (o.paramResult && *o.paramResult != kResultOk) {
    return "parameter setup returned " + std::to_string(*o.paramResult);
  }
  if (o.teardownResult && *o.teardownResult != kResultOk) {
    return "global teardown returned " + std::to_string(*o.teardownResult);
  }
  // Reached only when no step returned an error. A module with both a bad result and faults is
  // described by the result, while the report lists the faults.
  if (!o.faults.empty()) {
    return std::to_string(o.faults.size()) + " host fault(s), first: " + o.faults.front();
  }
  return {};
}

// The whole report goes to standard output before the failure line goes to standard error, so a
// failing module can still be examined and JSON output stays unmixed.
int runInfoCommand(const InfoOptions& options) {
  const auto path = modulePathOrDefault(options.module);
  const InfoOutcome outcome = runInfo(path);
  if (options.json) {
    // Texts come from the module: invalid UTF-8 is replaced rather than refused.
    std::cout << outcomeJson(outcome).dump(2, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  } else {
    printText(outcome, std::cout);
  }
  const std::string failure = failureOf(outcome);
  if (failure.empty()) return 0;
  std::cerr << "fxhost: module '" << path.string() << "': " << failure << "\n";
  return 1;
}

const CommandRegistrar kInfoCommand("info", [](CLI::App& program, CliContext& context) {
  // Shared because CLI11 writes into these fields during parsing, after this lambda has returned;
  // the callback holds the copy that keeps them alive.
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command =
      program.add_subcommand("info", "Show a module's registration and what it declares at setup.");
  addModuleArgument(*command, options->module);
  command->add_flag("--json", options->json, "print one JSON object");
  command->callback([options, &context] { context.exitCode = runInfoCommand(*options); });
});

}  // namespace

}  // namespace fxhost::cli
