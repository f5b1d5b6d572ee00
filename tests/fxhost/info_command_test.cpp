// The info command run as a user runs it: the program as a subprocess on the built module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_program.h"

namespace fxhost {
namespace {

using crop::test_support::runProgram;

#if defined(CROP_MODULE_PATH) && defined(FXHOST_PROGRAM)
// Both paths come from the build. They are needed together, since each test runs the program on
// the module, so the tests are active only if both are defined.
constexpr const char* kModule = CROP_MODULE_PATH;
constexpr const char* kProgram = FXHOST_PROGRAM;
#define SKIP_WITHOUT_MODULE()
#else
constexpr const char* kModule = "";
constexpr const char* kProgram = "";
// GTEST_SKIP returns from the function it is written in. It therefore has to sit in each test
// body; inside a helper such as infoJson() the test would carry on.
#define SKIP_WITHOUT_MODULE() GTEST_SKIP() << "the Crop module or the fxhost program is not built"
#endif

// Counts line breaks, so a last line without one is not counted. A result of 1 thus also proves
// that an error message ends its line.
size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Passing an empty list leaves the module out and makes the program look for it itself. If the run
// fails, the checks record the exit code and stderr, and parsing output that is not JSON then
// throws, which ends the test.
nlohmann::json infoJson(const std::vector<std::string>& extra = {kModule}) {
  std::vector<std::string> arguments = {kProgram, "info", "--json"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const auto result = runProgram(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return nlohmann::json::parse(result.out);
}

TEST(InfoCommand, JsonHoldsTheRegistrationInRecordOrder) {
  SKIP_WITHOUT_MODULE();
  const auto info = infoJson();
  EXPECT_EQ(info["module"], kModule);
  // An array, so the order of the properties is compared as well as their content. The flags are
  // decimal here because JSON has no hexadecimal: 32832 is 0x8040 and 524288 is 0x80000.
  const nlohmann::json expected = nlohmann::json::parse(R"json([
    {"property": "kind", "key": "kind", "value": "efct"},
    {"property": "name", "key": "name", "value": "$$$/Lumenfold/QVFilters/QVCrop/Name=Crop"},
    {"property": "category", "key": "catg",
     "value": "$$$/Lumenfold/FiltersAndEffects/Category/Transform=Transform"},
    {"property": "entry point (x86-64)", "key": "ex64", "value": "EffectMain"},
    {"property": "property list version", "key": "plvr", "value": 2},
    {"property": "interface version", "key": "ifvr", "value": 13},
    {"property": "effect version", "key": "efvr", "value": 524288},
    {"property": "info flags", "key": "infl", "value": 0},
    {"property": "out flags", "key": "out1", "value": 32832},
    {"property": "out flags 2", "key": "out2", "value": 32},
    {"property": "match name", "key": "mtch", "value": "ORVN QVCrop"},
    {"property": "reserved info", "key": "rsvi", "value": 8}
  ])json");
  EXPECT_EQ(info["registration"], expected);
}

TEST(InfoCommand, JsonHoldsTheOutcomeOfBothSetups) {
  SKIP_WITHOUT_MODULE();
  const auto info = infoJson();
  const auto& setup = info["setup"];
  EXPECT_EQ(setup["result"], 0);
  EXPECT_EQ(setup["myVersion"], 0x80000);
  // Global setup reports one bit more than the registration does: 0x4008040 against 0x8040. The
  // version and the second set of flags agree with it.
  EXPECT_EQ(setup["outFlags"], 0x4008040);
  EXPECT_EQ(setup["outFlags2"], 0x20);
  EXPECT_EQ(setup["pixelFormats"], nlohmann::json({"vuya", "bgra"}));
  EXPECT_EQ(setup["backgroundModes"],
            nlohmann::json::parse(R"json([[2, "bgra"], [2, "vuya"]])json"));
  EXPECT_EQ(setup["message"], "");
  // The input layer in slot 0 plus the six declared parameters.
  EXPECT_EQ(info["numParams"], 7);
  EXPECT_EQ(info["paramSetup"]["result"], 0);
  EXPECT_EQ(info["uiRegistration"], nlohmann::json::parse(R"({"reserved": 0, "eventViews": 1,
      "uiWidth": 0, "uiHeight": 0, "reservedSizes": [0, 0, 0, 0]})"));
  EXPECT_EQ(info["teardown"]["result"], 0);
  EXPECT_EQ(info["faults"], nlohmann::json::array());
}

TEST(InfoCommand, JsonHoldsEveryDeclaredParameter) {
  SKIP_WITHOUT_MODULE();
  const auto info = infoJson();
  // The four sliders differ just in index and name, and index and id are equal. The upper limit
  // 6553600 is 100 * 65536, which is 100.0 in fixed-point.
  const auto slider = [](int index, const char* name) {
    return nlohmann::json{
        {"index", index},       {"paramId", index},
        {"paramType", 2},       {"paramTypeName", "fixed slider"},
        {"name", name},         {"uiFlags", 0},
        {"flags", 0},           {"checkboxLabel", nullptr},
        {"value", 0},           {"validMin", 0},
        {"validMax", 6553600},  {"sliderMin", 0},
        {"sliderMax", 6553600}, {"defaultValue", 0},
        {"precision", 1},       {"displayFlags", 1},
    };
  };
  // The library turns a braced list into an object when each element is a pair starting with a
  // string, and into an array otherwise, so this is an array of six objects. Fields that do not
  // apply to a type are still present, as null.
  const nlohmann::json expected = {
      slider(1, "Left"),
      slider(2, "Top"),
      slider(3, "Right"),
      slider(4, "Bottom"),
      {{"index", 5},
       {"paramId", 5},
       {"paramType", 4},
       {"paramTypeName", "checkbox"},
       {"name", " "},
       {"uiFlags", 0},
       {"flags", 0},
       {"checkboxLabel", "Zoom"},
       {"value", 0},
       {"validMin", nullptr},
       {"validMax", nullptr},
       {"sliderMin", nullptr},
       {"sliderMax", nullptr},
       {"defaultValue", 0},
       {"precision", nullptr},
       {"displayFlags", nullptr}},
      {{"index", 6},
       {"paramId", 6},
       {"paramType", 1},
       {"paramTypeName", "integer slider"},
       {"name", "Edge Feather"},
       {"uiFlags", 0},
       {"flags", 0},
       {"checkboxLabel", nullptr},
       {"value", 0},
       {"validMin", -30000},
       {"validMax", 30000},
       {"sliderMin", -100},
       {"sliderMax", 100},
       {"defaultValue", 0},
       {"precision", nullptr},
       {"displayFlags", nullptr}},
  };
  EXPECT_EQ(info["parameters"], expected);
}

TEST(InfoCommand, FindsTheModuleBesideTheProgramByDefault) {
  SKIP_WITHOUT_MODULE();
  // The program's answer is compared as it stands while the build's path is normalised first, so
  // the program has to report a path free of "." and ".." parts.
  const auto info = infoJson({});
  EXPECT_EQ(std::filesystem::path(info["module"].get<std::string>()),
            std::filesystem::path(kModule).lexically_normal());
}

TEST(InfoCommand, TextReportNamesEachPart) {
  SKIP_WITHOUT_MODULE();
  const auto result = runProgram({kProgram, "info", kModule});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Each piece is searched for anywhere in the output, so order is not tested. The line break at
  // the end pins the rest of the line; the overlay entry stops at a comma and pins just its
  // beginning.
  for (const char* line :
       {"  kind: effect\n", "  match name: ORVN QVCrop\n", "  out flags: 0x8040\n",
        "global setup: result 0\n", "  outFlags: 0x4008040\n", "  pixel formats: vuya bgra\n",
        "  background modes: mode 2 bgra, mode 2 vuya\n", "  numParams: 7\n",
        "  5 \" \": checkbox, id 5, label \"Zoom\", value 0, default 0\n",
        "  overlay registration: eventViews 0x1,", "message: none\n", "host faults: none\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << "missing: " << line << "\n"
                                                        << result.out;
  }
}

// One failing command line. In the cases below, code 1 goes with a module that cannot be used and
// code 2 with a command line that cannot be understood.
struct Failure {
  const char* name;
  std::vector<std::string> arguments;  // after the program
  int exitCode;
  const char* error;  // part of the one line on stderr
};

// GoogleTest finds this by its name and argument type and uses it to show the case; without it,
// the struct would be printed as raw bytes.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class InfoCommandFails : public ::testing::TestWithParam<Failure> {};

TEST_P(InfoCommandFails, WithOneLineOnStderr) {
  SKIP_WITHOUT_MODULE();
  std::vector<std::string> arguments = {kProgram};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const auto result = runProgram(arguments);
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
  // Together with the empty stdout checked below, this keeps failures easy to handle in scripts:
  // one line of explanation and no partial report.
  EXPECT_EQ(lineCount(result.err), 1u) << result.err;
  EXPECT_NE(result.err.find(GetParam().error), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// FIXTURE_NO_ENTRY_PATH is used outside the #if at the top, so the build has to define it even
// when the module is not built and the tests are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoCommandFails,
    ::testing::Values(Failure{"MissingModule",
                              {"info", "/nonexistent/Crop.so"},
                              1,
                              "'/nonexistent/Crop.so': No such file or directory"},
                      Failure{"ModuleWithoutEntryPoint",
                              {"info", FIXTURE_NO_ENTRY_PATH},
                              1,
                              "no entry point 'EffectMain'"},
                      Failure{"NoCommand", {}, 2, "fxhost: "},
                      Failure{"UnknownCommand", {"frobnicate"}, 2, "frobnicate"},
                      Failure{"UnknownOption", {"info", "--bogus"}, 2, "--bogus"},
                      Failure{"TwoModules", {"info", "a.so", "b.so"}, 2, "fxhost: "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InfoCommand, HelpWorks) {
  SKIP_WITHOUT_MODULE();
  // Asking for help counts as success with code 0 and prints to stdout, unlike a run without a
  // command, which ends with code 2.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{kProgram, "--help"},
        std::vector<std::string>{kProgram, "info", "--help"}}) {
    const auto result = runProgram(arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("info"), std::string::npos) << result.out;
  }
  EXPECT_NE(runProgram({kProgram, "info", "--help"}).out.find("--json"), std::string::npos);
}

}  // namespace
}  // namespace fxhost
