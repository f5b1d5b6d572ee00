// Slurm through its command-line clients (sbatch, squeue, scancel), as a user would run them: the
// chunks as one job array that Slurm requeues when a node is lost, and the join as a job that
// runs only after every chunk succeeded.
#pragma once

#include <string>
#include <vector>

#include "farm_plan.h"

namespace fxhost::farm {

struct ProgramResult {
  int exitCode = 0;  // 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Runs `argv` (found on PATH) and collects what it prints. Throws FarmError when it cannot run.
ProgramResult runProgram(const std::vector<std::string>& argv);
// Runs `argv` with this program's standard streams; its exit code as above, -1 when not found.
int runInheriting(const std::vector<std::string>& argv);

// Whether `name` is an executable on PATH.
bool onPath(const std::string& name);
// Throws FarmError with the one line that says what to install when sbatch is not there.
void requireSlurm();

struct SlurmOptions {
  std::string partition;
  std::string account;
  std::string time;
  std::vector<std::string> extra;  // given to sbatch as they are, before the script
  int cpusPerTask = 1;
  int64_t memoryMb = 0;  // 0: the cluster's default
};

struct SubmittedJobs {
  std::string arrayJob;  // empty when every chunk was done already
  std::string joinJob;
};

// "0-4,7,9-11"
std::string arrayIndexList(const std::vector<size_t>& indices);

// One array task per chunk in `pending`, requeued when its node is lost, then the join job that
// depends on them all. Writes the scripts and logs into the work folder.
SubmittedJobs submit(const FarmPlan& plan, const std::vector<size_t>& pending,
                     const SlurmOptions& options);

// The states ("PENDING", "RUNNING", ...) of the job's tasks that Slurm still lists.
std::vector<std::string> jobStates(const std::string& jobId);

// scancel; true when Slurm accepted it.
bool cancelJob(const std::string& jobId);

// The jobs of a work folder, as submit left them.
void writeJobs(const FarmPlan& plan, const SubmittedJobs& jobs);
SubmittedJobs readJobs(const std::string& workDir);

}  // namespace fxhost::farm
