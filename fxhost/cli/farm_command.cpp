// fxhost farm: a clip rendered in chunks on a Slurm cluster. `farm render` plans the chunks,
// submits them as a job array with the join after it, and follows the job (or leaves it running
// with --detach); `farm status` and `farm cancel` look after a detached one; `farm chunk` is what
// each array task runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "command_registry.h"
#include "farm_media.h"
#include "farm_plan.h"
#include "farm_work.h"
#include "number_text.h"
#include "progress_bar.h"
#include "sequence_io.h"
#include "slurm.h"
#include "video_io.h"

namespace fxhost::cli {

namespace {

using namespace fxhost::farm;

constexpr auto kFollowInterval = std::chrono::milliseconds(500);
// Slurm may list a job a moment after sbatch returned, and drop it a moment before its last mark
// is seen: the follower waits this long before it calls a job gone.
constexpr int kGoneConfirmations = 4;
// A chunk's render: the program, its codecs' own buffers, and the frames in flight on its threads.
constexpr int64_t kBaseMemoryMb = 256;
constexpr int64_t kFramesInFlightPerThread = 2;
constexpr int64_t kEncoderFrames = 16;
constexpr int kDefaultCpus = 2;

// What `farm render` was given. Zero in `cpus` means kDefaultCpus, and an empty `work` or `memory`
// means a value worked out from the output's name or the frame size.
struct FarmRenderOptions {
  std::string input;
  std::string output;
  int64_t chunkFrames = 0;
  std::string work;
  bool detach = false;
  int retries = 2;
  SlurmOptions slurm;
  int cpus = 0;
  std::string memory;
  std::vector<std::string> renderArguments;
};

// Works on the text of the path alone: "." and ".." are folded without following symbolic links,
// and the file need not exist.
std::string absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

// Looks at the file name only, so a dot in a folder's name does not count. The result keeps its
// dot (".mkv") and is empty when the name has none.
std::string extensionOf(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a folder counts as one; a path that cannot be read
  // does not.
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Beside the output: OUT.mkv.farm, or out.#.png.farm for out.%04d.png.
std::string defaultWorkFolder(const std::string& output) {
  std::string name = output;
  // In "out.%04d.png" the '%' is at 4 and the 'd' at 7, so 4 characters give way to "#". The
  // replacement matters because runFarmRender() refuses a work folder with '%' in its name.
  const size_t percent = name.rfind('%');
  if (percent != std::string::npos) {
    const size_t d = name.find('d', percent);
    name.replace(percent, d == std::string::npos ? 1 : d - percent + 1, "#");
  }
  return name + ".farm";
}

// Options of `fxhost render` that the farm sets itself for each chunk.
void refuseOwnedOptions(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // Cut at '=' so that "--frames=0-9" is caught as well as "--frames" followed by its value.
    const std::string name = argument.substr(0, argument.find('='));
    for (const char* owned : {"-i", "--input", "-o", "--output", "--frames", "--print-params"}) {
      if (name == owned) {
        throw UsageError(name +
                         ": fxhost farm render sets it for each chunk; the clip is -i, the "
                         "output -o");
      }
    }
  }
}

// An explicit --mem wins and is taken as it is; otherwise the need is estimated from the frame
// size and the number of threads.
int64_t memoryFor(const FarmRenderOptions& options, int width, int height, int threads) {
  if (!options.memory.empty()) {
    const int64_t mb =
        parseWholeOption("--mem", options.memory, 1, INT64_C(1) << 30, "megabytes, a whole number");
    return mb;
  }
  const int64_t frameBytes = static_cast<int64_t>(width) * height * 4;
  // For 1920x1080 on 2 threads: 2 * 2 + 2 + 16 = 22 frames of 8294400 bytes, doubled, are 348.05
  // MB, which the next line rounds up to 349. With the base of 256 the task asks for 605 MB.
  const int64_t inFlight = kFramesInFlightPerThread * threads + 2 + kEncoderFrames;
  return kBaseMemoryMb + (frameBytes * inFlight * 2 + (1 << 20) - 1) / (1 << 20);
}

// The render's own parser checks the settings before anything is submitted: a mistake shows
// here, once, not in every task's log.
void checkRenderArguments(const FarmRenderOptions& options) {
  // /proc/self/exe is the running program itself, so the settings are judged by the same parser.
  // The farm's own options come first and the user's follow.
  std::vector<std::string> argv = {"/proc/self/exe", "render", "-i",      options.input,
                                   "--frames",       "0-0",    "--quiet", "--print-params"};
  argv.insert(argv.end(), options.renderArguments.begin(), options.renderArguments.end());
  const ProgramResult result = runProgram(argv);
  if (result.exitCode != 0) {
    std::string why = result.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // The child starts its message with the program's name; it is dropped because the text becomes
    // part of this program's own message.
    const std::string prefix = "fxhost: ";
    if (why.rfind(prefix, 0) == 0) why = why.substr(prefix.size());
    // The child's exit code is carried over: a wrong option stays a usage error here, and any
    // other failure, such as a module that does not load, stays a failure.
    if (result.exitCode == kExitUsage) throw UsageError("render options: " + why);
    throw HostError(why);
  }
}

// Fills in what is known without reading the clip's frames. The chunks, frame count, time base and
// size stay unset until runFarmRender() scans the clip, or takes a whole plan from the work
// folder.
FarmPlan newPlan(const FarmRenderOptions& options, const std::string& workDir) {
  FarmPlan plan;
  plan.fxhostVersion = fxhostVersion();
  // The link is resolved now because /proc/self/exe means a different program in each process that
  // reads it.
  plan.fxhostPath = std::filesystem::read_symlink("/proc/self/exe").string();
  plan.workDir = workDir;
  plan.directory = std::filesystem::current_path().string();
  plan.source = identifySource(options.input);
  plan.output = options.output;
  plan.sequenceOutput = SequencePattern::isPattern(options.output);
  plan.chunkExtension = plan.sequenceOutput ? "" : extensionOf(options.output);
  plan.chunkFrames = options.chunkFrames;
  plan.renderArguments = options.renderArguments;
  plan.retries = options.retries;
  return plan;
}

// A plan already in the work folder is resumed only when it is this render's.
void checkSameRender(const FarmPlan& found, const FarmPlan& wanted) {
  checkPlanMatches(found, wanted.source);
  // The render arguments include the --threads that runFarmRender() adds, so a resume with another
  // --cpus-per-task counts as another render unless --threads was given. Retries are not compared;
  // a resume keeps those of the plan it finds.
  if (found.output != wanted.output || found.chunkFrames != wanted.chunkFrames ||
      found.renderArguments != wanted.renderArguments) {
    throw PlanMismatch("the plan in '" + found.workDir +
                       "' is of another render (output, chunk size or render options differ); "
                       "use another --work, or remove it");
  }
}

std::string progressLine(const FarmPlan& plan, const WorkProgress& progress, int64_t framesAtStart,
                         double seconds) {
  // The speed counts only frames finished since following began, or a resumed render would look
  // far too fast. With 400 of 1000 frames done at the start and 500 after 20 seconds, the rate is
  // 5 fps and the 500 left give an ETA of 100 seconds.
  const int64_t done = progress.framesDone - framesAtStart;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const int64_t left = plan.frameCount - progress.framesDone;
  char line[256];
  std::snprintf(
      line, sizeof line, "chunks %zu/%zu  frames %lld/%lld  %.1f fps  %s  ETA %s",
      progress.chunksDone, plan.chunks.size(), static_cast<long long>(progress.framesDone),
      static_cast<long long>(plan.frameCount), rate, ProgressBar::clockText(seconds).c_str(),
      rate > 0 ? ProgressBar::clockText(static_cast<double>(left) / rate).c_str() : "-");
  return line;
}

// Until the output is in place (0), a chunk or the join failed (1), or the jobs are gone (1).
int follow(const FarmPlan& plan, const SubmittedJobs& jobs, bool quiet) {
  const bool terminal = ::isatty(STDERR_FILENO) != 0 && !quiet;
  const auto start = std::chrono::steady_clock::now();
  const int64_t framesAtStart = progressOf(plan).framesDone;
  // No real count equals this, so the first round prints a line even when no chunk is done.
  size_t shownChunks = SIZE_MAX;
  int goneCount = 0;
  while (true) {
    const WorkProgress progress = progressOf(plan);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line = progressLine(plan, progress, framesAtStart, seconds);
    if (terminal) {
      // The line is drawn over the previous one, and the escape sequence clears what a longer one
      // left at its end.
      std::cerr << '\r' << line << "\033[K" << std::flush;
    } else if (!quiet && progress.chunksDone != shownChunks) {
      std::cerr << "fxhost farm: " << line << '\n';
    }
    shownChunks = progress.chunksDone;
    // Looked at before failures and missing jobs, so a finished output counts as success whatever
    // else is recorded.
    if (progress.joined) {
      if (terminal) std::cerr << '\n';
      if (!quiet) {
        std::cerr << "fxhost farm: " << plan.frameCount << " frames in " << plan.chunks.size()
                  << " chunks -> " << plan.output << '\n';
      }
      return 0;
    }
    if (!progress.failure.empty()) {
      if (terminal) std::cerr << '\n';
      // The join cannot succeed without the failed chunk, so it is taken out of the queue. The
      // array job is not cancelled here.
      cancelJob(jobs.joinJob);
      std::cerr << "fxhost farm: " << progress.failure << '\n';
      return kExitFailure;
    }
    const bool listed = !jobStates(jobs.joinJob).empty() || !jobStates(jobs.arrayJob).empty();
    // Only misses in a row count: one round that lists either job starts again from 0.
    goneCount = listed ? 0 : goneCount + 1;
    // The progress is read afresh because the join may have finished after this round's first
    // look; its output must not be reported as missing.
    if (goneCount >= kGoneConfirmations && !progressOf(plan).joined) {
      if (terminal) std::cerr << '\n';
      std::cerr << "fxhost farm: the jobs ended without the output (cancelled?); '" << plan.output
                << "' not created; see " << plan.workDir << "/logs\n";
      return kExitFailure;
    }
    std::this_thread::sleep_for(kFollowInterval);
  }
}

// Takes its options by value because it rewrites the paths and adds arguments. The order matters:
// whatever can be refused is refused first, then the plan is written, and only then are jobs
// submitted, since the tasks read the plan from the work folder.
int runFarmRender(FarmRenderOptions options) {
  requireSlurm();
  if (options.chunkFrames <= 0) {
    throw UsageError("--chunk-frames " + std::to_string(options.chunkFrames) +
                     ": a chunk holds at least one frame");
  }
  refuseOwnedOptions(options.renderArguments);
  if (SequencePattern::isPattern(options.input)) {
    throw UsageError("-i '" + options.input +
                     "': farm render reads clips; render an image sequence with fxhost render");
  }
  if (!isVideoPath(options.output) && !SequencePattern::isPattern(options.output)) {
    throw UsageError("-o '" + options.output +
                     "': a farm render writes a clip (.mkv, .mov, ...) or a sequence "
                     "(out.%04d.png)");
  }
  // Made absolute before the plan is built, so that a resume from another directory compares equal
  // to the plan it finds. It also gives a bare "out.mkv" a parent folder to check below.
  options.input = absolute(options.input);
  options.output = absolute(options.output);
  const std::string outputFolder = std::filesystem::path(options.output).parent_path().string();
  if (!isDirectory(outputFolder) || ::access(outputFolder.c_str(), W_OK) != 0) {
    // Found out now, not by the join at the end of the render.
    throw UsageError("-o '" + options.output + "': its folder is not one this user can write");
  }
  const std::string workDir =
      absolute(options.work.empty() ? defaultWorkFolder(options.output) : options.work);
  if (workDir.find('%') != std::string::npos) {
    // sbatch reads % in the names of its logs as a pattern (%j, %a, ...).
    throw UsageError("--work '" + workDir + "': a work folder's name cannot hold '%'");
  }
  checkRenderArguments(options);
  const int threads = options.cpus > 0 ? options.cpus : kDefaultCpus;
  if (std::find(options.renderArguments.begin(), options.renderArguments.end(), "--threads") ==
      options.renderArguments.end()) {
    // Each task renders on the cores it asked for, not on every core of its node.
    options.renderArguments.insert(options.renderArguments.end(),
                                   {"--threads", std::to_string(threads)});
  }

  FarmPlan plan = newPlan(options, workDir);
  struct stat status {};
  // The plan file decides, not the folder: an existing work folder without a plan is started from
  // scratch.
  const bool resuming = ::stat(planPath(workDir).c_str(), &status) == 0;
  if (resuming) {
    if (::access(workDir.c_str(), W_OK) != 0 ||
        ::access((workDir + "/chunks").c_str(), W_OK) != 0) {
      throw UsageError("--work '" + workDir + "': not a folder this user can write");
    }
    const FarmPlan found = readPlan(workDir);
    checkSameRender(found, plan);
    // The stored plan replaces the new one whole, with its chunks and sizes, so the clip is not
    // scanned again and finished chunks keep their borders.
    plan = found;
  } else {
    const SourceFrames frames = scanSource(options.input, 25, 1);
    // A chunk size that does not suit the clip is the user's to change, so it is reported as a
    // usage error.
    try {
      plan.chunks = planChunks(frames, options.chunkFrames);
    } catch (const FarmError& refused) {
      throw UsageError(refused.what());
    }
    plan.frameCount = frames.count;
    plan.timeBaseNum = frames.timeBaseNum;
    plan.timeBaseDen = frames.timeBaseDen;
    plan.width = frames.width;
    plan.height = frames.height;
    // Made only now, so that a refused render leaves no folder behind.
    std::error_code error;
    std::filesystem::create_directories(workDir + "/chunks", error);
    // A folder that exists already is no error to create_directories, so the right to write is
    // tested separately. In that case `error` is empty and the message supplies its own reason.
    if (error || !isDirectory(workDir) || ::access(workDir.c_str(), W_OK) != 0 ||
        ::access((workDir + "/chunks").c_str(), W_OK) != 0) {
      throw UsageError("--work '" + workDir + "': not a folder this user can write (" +
                       (error ? error.message() : std::string("permission denied")) + ")");
    }
    // Written after the folders exist, so a run stopped before this point leaves no plan and the
    // next one begins anew.
    writePlan(plan);
  }
  const std::vector<size_t> pending = pendingChunks(plan);
  clearMarks(plan);
  options.slurm.cpusPerTask = threads;
  options.slurm.memoryMb = memoryFor(options, plan.width, plan.height, threads);
  const SubmittedJobs jobs = submit(plan, pending, options.slurm);
  // Stored before following starts, so `farm status` and `farm cancel` can find the jobs even if
  // this program is stopped.
  writeJobs(plan, jobs);
  if (resuming) {
    std::cerr << "fxhost farm: resuming " << workDir << ": " << plan.chunks.size() - pending.size()
              << " of " << plan.chunks.size() << " chunks done already\n";
  }
  if (options.detach) {
    // Only the job's id goes to stdout, where a script can pick it up; the explanation goes to
    // stderr. The join's id stands in when there is no array job.
    std::cout << (jobs.arrayJob.empty() ? jobs.joinJob : jobs.arrayJob) << '\n';
    std::cerr << "fxhost farm: submitted " << pending.size() << " chunks (job "
              << (jobs.arrayJob.empty() ? "-" : jobs.arrayJob) << ") and the join (job "
              << jobs.joinJob << "); fxhost farm status --work " << workDir << '\n';
    return 0;
  }
  return follow(plan, jobs, false);
}

int runFarmStatus(const std::string& work) {
  const std::string workDir = absolute(work);
  const FarmPlan plan = readPlan(workDir);
  const WorkProgress progress = progressOf(plan);
  std::cout << "plan: " << plan.frameCount << " frames of " << plan.source.path << " in "
            << plan.chunks.size() << " chunks -> " << plan.output << '\n';
  std::cout << "done: " << progress.chunksDone << "/" << plan.chunks.size() << " chunks, "
            << progress.framesDone << "/" << plan.frameCount << " frames\n";
  SubmittedJobs jobs;
  try {
    // Without a readable record of the jobs both ids stay empty, the loop below skips them, and
    // the progress is still reported from the work folder.
    jobs = readJobs(workDir);
  } catch (const FarmError&) {
  }
  for (const auto& [label, id] : {std::pair{"chunks", jobs.arrayJob}, {"join", jobs.joinJob}}) {
    if (id.empty()) continue;
    const std::vector<std::string> states = jobStates(id);
    std::string summary;
    for (const char* state : {"RUNNING", "PENDING", "COMPLETING", "CONFIGURING", "REQUEUED"}) {
      const auto count = std::count(states.begin(), states.end(), state);
      if (count > 0) summary += " " + std::to_string(count) + " " + state;
    }
    std::cout << label << " job " << id << ":" << (summary.empty() ? " not queued" : summary)
              << '\n';
  }
  if (progress.joined) {
    std::cout << "state: complete\n";
  } else if (!progress.failure.empty()) {
    std::cout << "state: failed: " << progress.failure << '\n';
  } else {
    std::cout << "state: rendering\n";
  }
  // Only a recorded failure gives a nonzero code; a render still under way returns 0 just like a
  // complete one, so a script must read the state line to tell them apart.
  return progress.failure.empty() ? 0 : kExitFailure;
}

int runFarmCancel(const std::string& work) {
  requireSlurm();
  const std::string workDir = absolute(work);
  const FarmPlan plan = readPlan(workDir);
  const SubmittedJobs jobs = readJobs(workDir);
  // The join goes first, so it is already cancelled when the array it waits for ends.
  cancelJob(jobs.joinJob);
  cancelJob(jobs.arrayJob);
  // Until Slurm has ended every task: what they leave behind is removed after them.
  for (int i = 0; i < 120; ++i) {
    if (jobStates(jobs.joinJob).empty() && jobStates(jobs.arrayJob).empty()) break;
    std::this_thread::sleep_for(kFollowInterval);
  }
  removeUnfinished(plan);
  const WorkProgress progress = progressOf(plan);
  std::cerr << "fxhost farm: cancelled; " << progress.chunksDone << " of " << plan.chunks.size()
            << " chunks stay done in " << workDir << " for a resume\n";
  return 0;
}

// Runs one farm command and turns its outcome into the exit code. Usage errors leave through the
// parser's callback for the caller to report, and a plan that does not match joins them because
// another option cures it. A HostError is printed here and ends as a plain failure.
template <typename Run>
void runReporting(CliContext& context, const char* name, Run run) {
  av_log_set_level(AV_LOG_QUIET);
  try {
    context.exitCode = run();
  } catch (const UsageError&) {
    throw;
  } catch (const PlanMismatch& error) {
    throw UsageError(error.what());
  } catch (const HostError& error) {
    std::cerr << "fxhost " << name << ": " << error.what() << '\n';
    context.exitCode = kExitFailure;
  }
}

const char* const kDescription =
    "Render a clip in chunks on a Slurm cluster: plan the chunks (on keyframes), submit them as "
    "a job array with the join after it, and follow the job to the output.";

const CommandRegistrar kFarmCommand("farm", [](CLI::App& program, CliContext& context) {
  CLI::App* farm = program.add_subcommand("farm", kDescription);
  // Exactly one of render, status, cancel and chunk must be given.
  farm->require_subcommand(1);

  auto options = std::make_shared<FarmRenderOptions>();
  CLI::App* render = farm->add_subcommand(
      "render",
      "Plan and submit a chunked render; options that are not the farm's go to each chunk's "
      "fxhost render (--set, --codec, --module, ...)");
  // Options unknown to this subcommand are collected instead of refused; the callback takes them
  // from remaining() as the arguments of each chunk's render.
  render->allow_extras();
  render->add_option("-i,--input", options->input, "the clip")->required();
  render->add_option("-o,--output", options->output, "the output clip or sequence")->required();
  render
      ->add_option("--chunk-frames", options->chunkFrames,
                   "frames per chunk (about: chunks "
                   "start on keyframes)")
      ->required();
  render->add_option("--work", options->work,
                     "the work folder on storage every node sees (default OUTPUT.farm)");
  render->add_flag("--detach", options->detach, "print the job id and return");
  render
      ->add_option("--retries", options->retries,
                   "runs of a failed chunk on top of its first (default 2)")
      ->check(CLI::Range(0, 100));
  render->add_option("--partition", options->slurm.partition, "sbatch --partition");
  render->add_option("--account", options->slurm.account, "sbatch --account");
  render->add_option("--time", options->slurm.time, "sbatch --time, per task");
  render->add_option("--slurm-opt", options->slurm.extra, "an sbatch option, as it is (repeat)");
  render->add_option("--cpus-per-task", options->cpus, "cores of each chunk's render (default 2)")
      ->check(CLI::Range(1, 4096));
  render->add_option("--mem", options->memory, "megabytes of each chunk's render");
  render->callback([options, render, &context] {
    options->renderArguments = render->remaining();
    runReporting(context, "farm", [&] { return runFarmRender(*options); });
  });

  // One string serves status, cancel and chunk, which works because a command line runs just one
  // of them.
  auto work = std::make_shared<std::string>();
  CLI::App* status = farm->add_subcommand("status", "What a detached farm render has done");
  status->add_option("--work", *work, "its work folder")->required();
  status->callback(
      [work, &context] { runReporting(context, "farm", [&] { return runFarmStatus(*work); }); });

  CLI::App* cancel = farm->add_subcommand("cancel", "Cancel a farm render's jobs");
  cancel->add_option("--work", *work, "its work folder")->required();
  cancel->callback(
      [work, &context] { runReporting(context, "farm", [&] { return runFarmCancel(*work); }); });

  auto index = std::make_shared<int64_t>(-1);
  CLI::App* chunk = farm->add_subcommand("chunk", "One chunk of a plan (what an array task runs)");
  chunk->add_option("--work", *work, "the work folder")->required();
  chunk->add_option("--index", *index, "the chunk")->required();
  chunk->callback([work, index, &context] {
    runReporting(context, "farm", [&] {
      const FarmPlan plan = readPlan(absolute(*work));
      // The clip is identified again when the task runs, so one that changed after planning stops
      // the chunk instead of mixing two sources in one output.
      checkPlanMatches(plan, identifySource(plan.source.path));
      // Chunks count from 0: a plan of 10 takes 0 to 9. The sign is tested before the cast to an
      // unsigned type.
      if (*index < 0 || static_cast<size_t>(*index) >= plan.chunks.size()) {
        throw UsageError("--index " + std::to_string(*index) + ": the plan has " +
                         std::to_string(plan.chunks.size()) + " chunks");
      }
      return runChunkTask(plan, static_cast<size_t>(*index));
    });
  });
});

}  // namespace

}  // namespace fxhost::cli
