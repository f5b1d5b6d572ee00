/*
 * Loads real module files and hand-made broken ones through LoadedModule::load and checks the
 * outcome. The good path follows a fixture from its registration record to a call of its entry
 * point. The failure cases are rows of kLoadFailures: a row produces a path, and one parameterized
 * test expects load to throw a HostError whose message holds that path and the listed parts. Rows
 * that write a temporary file hand its owner to the test body, which holds it until load has
 * returned.
 */
#include "module_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_error.h"
#include "record_bytes.h"
#include "registration.h"
#include "temp_file.h"

namespace fxhost {
namespace {

using testing::TempFile;

TEST(ModuleLoader, LoadsAModuleAndFindsTheEntryPointItsRecordNames) {
  const auto module = LoadedModule::load(FIXTURE_EFFECT_PATH);
  EXPECT_EQ(module->path(), FIXTURE_EFFECT_PATH);
  EXPECT_EQ(module->registration().properties.size(), 4u);
  EXPECT_EQ(module->registration().find(PROPERTY_ENTRY_POINT_X64)->text, "EffectMain");
  ASSERT_NE(module->entryPoint(), nullptr);
  // The expected answer is 1000 plus the command, so a match shows that the call went through and
  // that the command arrived as the first argument.
  EXPECT_EQ(module->entryPoint()(kCmdParamSetup, nullptr, nullptr, nullptr, nullptr, nullptr),
            1000 + kCmdParamSetup);
}

struct LoadFailure {
  const char* name;
  // The file to load; may keep a temporary file alive through `keep`.
  std::function<std::string(std::unique_ptr<TempFile>& keep)> file;
  std::vector<const char*> error;  // parts of the message besides the file name
};

void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class ModuleLoaderRefuses : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(ModuleLoaderRefuses, NamingTheFileAndTheReason) {
  // Declared outside the try so that a temporary file outlives the load and the checks on its
  // path.
  std::unique_ptr<TempFile> keep;
  const std::string path = GetParam().file(keep);
  try {
    LoadedModule::load(path);
    FAIL() << "loaded";
  } catch (const HostError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    for (const char* part : GetParam().error) {
      EXPECT_NE(message.find(part), std::string::npos) << "missing '" << part << "' in " << message;
    }
  }
}

std::string writeFile(std::unique_ptr<TempFile>& keep, const std::vector<uint8_t>& bytes) {
  keep = std::make_unique<TempFile>(bytes);
  return keep->path().string();
}

const LoadFailure kLoadFailures[] = {
    {"Missing",
     [](auto&) { return std::string("/nonexistent/dir/Crop.so"); },
     {"No such file or directory"}},
    {"NotElf",
     [](auto& keep) {
       return writeFile(keep, {'#', '!', '/', 'b', 'i', 'n'});
     },
     {"not an ELF file"}},
    {"NoRecord",
     [](auto& keep) {
       // The directory inside is good; only the section name is wrong, so the refusal comes from
       // the lookup by name.
       return writeFile(keep,
                        testing::makeElf(testing::cropDirectory().section.data, ".text").bytes);
     },
     {"no registration record"}},
    {"NotAnEffect",
     [](auto& keep) {
       // Apart from the kind, the values match what cropProperties gives for the same keys, so the
       // kind alone is the ground for refusal.
       testing::PropertyList list;
       list.fourChar(PROPERTY_KIND, REGISTRATION_FOURCC('f', 'l', 't', 'r'))
           .text(PROPERTY_ENTRY_POINT_X64, "EffectMain")
           .int32(PROPERTY_LIST_VERSION, 2)
           .int32(PROPERTY_INTERFACE_VERSION, 13);
       return writeFile(
           keep,
           testing::makeElf(testing::makeDirectory({{.bytes = list.bytes()}}).section.data).bytes);
     },
     {"not an effect"}},
    // A good record in a file the loader cannot map: the loader's own reason is passed on.
    {"NotLoadable",
     [](auto& keep) { return writeFile(keep, testing::cropElf().bytes); },
     {"cannot load module"}},
    {"EntryPointNotExported",
     [](auto&) { return std::string(FIXTURE_NO_ENTRY_PATH); },
     {"no entry point 'EffectMain'", "undefined symbol"}},
};

INSTANTIATE_TEST_SUITE_P(Files, ModuleLoaderRefuses, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ModuleLoader, DefaultModuleLiesInTheLibFolderBesideTheExecutable) {
  // For an executable in /opt/x/bin the expected path is /opt/x/lib/Crop.so.
  const auto expected = (executableDirectory().parent_path() / "lib" / "Crop.so");
  EXPECT_EQ(defaultModulePath(), expected.lexically_normal());
}

}  // namespace
}  // namespace fxhost
