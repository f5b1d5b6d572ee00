// fxhost join: a farm render's chunks into its output, by stream copy, with the source's audio,
// subtitles, metadata and timecode. What the farm's join job runs; by hand, it joins the chunks
// of a work folder once they are all there.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "command_registry.h"
#include "farm_media.h"
#include "farm_plan.h"
#include "farm_work.h"
#include "number_text.h"

namespace fxhost::cli {

namespace {

using namespace fxhost::farm;

int runJoin(const std::string& work) {
  const FarmPlan plan = readPlan(std::filesystem::absolute(work).lexically_normal().string());
  try {
    checkPlanMatches(plan, identifySource(plan.source.path));
    const JoinReport report = joinChunks(plan);
    writeMark(joinedPath(plan.workDir), std::to_string(report.frames));
    std::cerr << "fxhost join: " << report.frames << " frames from " << report.chunks << " chunks"
              << (report.copiedStreams > 0 ? " with the source's other streams" : "") << " -> "
              << plan.output << '\n';
    return 0;
  } catch (const HostError& error) {
    writeMark(failedPath(plan.workDir), error.what());
    throw;
  }
}

const CommandRegistrar kJoinCommand("join", [](CLI::App& program, CliContext& context) {
  auto work = std::make_shared<std::string>();
  CLI::App* command = program.add_subcommand(
      "join",
      "Join a farm render's chunks into its output by stream copy, with the source's audio, "
      "subtitles, metadata and timecode; refuses a chunk that is missing or damaged");
  command->add_option("--work", *work, "the work folder of the render (its plan.json)")->required();
  command->callback([work, &context] {
    av_log_set_level(AV_LOG_QUIET);
    try {
      context.exitCode = runJoin(*work);
    } catch (const PlanMismatch& error) {
      throw UsageError(error.what());
    } catch (const HostError& error) {
      std::cerr << "fxhost join: " << error.what() << '\n';
      context.exitCode = kExitFailure;
    }
  });
});

}  // namespace

}  // namespace fxhost::cli
