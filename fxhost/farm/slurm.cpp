/*
 * Launches Slurm's command-line clients as child processes and turns what they print into job ids
 * and states. submit writes two shell scripts, queues the chunk array first, and puts the id
 * parsed from sbatch's answer into the join's dependency, so that order cannot be swapped. The ids
 * leave in SubmittedJobs; writeJobs keeps them as JSON in the work folder, and readJobs brings
 * them back for jobStates or cancelJob to use. No job state stays in memory between calls.
 */
#include "slurm.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "output_file.h"

extern char** environ;

namespace fxhost::farm {

namespace {

// The pointers borrow from the strings in `argv`, which must outlive the result unchanged. The
// closing null is how the spawn call finds the end of the list.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Follows the shell's convention, so a child killed by SIGTERM (15) gives 143.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal handler can interrupt the wait while the child still runs; trying again keeps the
    // child from being left unreaped.
    if (errno != EINTR) return 1;
  }
  return exitCodeOf(status);
}

// A shell word in single quotes.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the word, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void writeTextFile(const std::string& path, const std::string& text, bool executable) {
  OutputFile file(path);
  file.write(text.data(), text.size());
  file.commit();
  // The mode is set by path, so this has to follow the commit; before it the path may name an
  // older file or none.
  if (executable && ::chmod(path.c_str(), 0755) != 0) {
    throw FarmError("cannot make '" + path + "' executable");
  }
}

// Cuts at the first semicolon or newline: "4172;alpha\n" gives "4172". The digits check matters
// because the id is later pasted into the join's dependency option.
std::string jobIdFrom(const ProgramResult& result) {
  // --parsable: "ID" or "ID;CLUSTER"
  std::string id = result.out.substr(0, result.out.find_first_of(";\n"));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    throw FarmError("sbatch said '" + result.out + result.err + "', not a job id");
  }
  return id;
}

std::vector<std::string> commonOptions(const FarmPlan& plan, const SlurmOptions& options) {
  std::vector<std::string> argv = {"sbatch", "--parsable", "--chdir=" + plan.directory};
  if (!options.partition.empty()) argv.push_back("--partition=" + options.partition);
  if (!options.account.empty()) argv.push_back("--account=" + options.account);
  if (!options.time.empty()) argv.push_back("--time=" + options.time);
  for (const std::string& option : options.extra) argv.push_back(option);
  return argv;
}

std::string submitScript(std::vector<std::string> argv, const std::string& script) {
  // The script goes last, because sbatch hands whatever follows it to the script as arguments.
  argv.push_back(script);
  const ProgramResult result = runProgram(argv);
  if (result.exitCode != 0) {
    std::string why = result.err.empty() ? result.out : result.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw FarmError("sbatch refused the job: " + why);
  }
  return jobIdFrom(result);
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies made by dup2
  // below lose the flag and stay open there.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw FarmError("cannot run " + argv[0]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw FarmError("cannot run " + argv[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // A client that reads its input sees end of file at once instead of taking the caller's.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  std::vector<char*> args = argvOf(argv);
  // The error is the return value, not errno, hence the strerror(error) below.
  const int error = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write ends must close too, or the pipes would never reach end of file and the
  // loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProgramResult result;
  if (error != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw FarmError("cannot run " + argv[0] + ": " + std::strerror(error));
  }
  // Both pipes are watched together: draining one to its end first could block a child that has
  // filled the other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a closed pipe may report only a hang-up; the read then
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe keeps its place in the array.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Waiting only after both pipes are drained avoids a deadlock with a child stuck on a full pipe.
  result.exitCode = waitFor(child);
  return result;
}

int runInheriting(const std::vector<std::string>& argv) {
  pid_t child = 0;
  std::vector<char*> args = argvOf(argv);
  if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return waitFor(child);
}

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry is the current folder.
    const std::filesystem::path candidate =
        (folder.empty() ? std::filesystem::current_path() : std::filesystem::path(folder)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

void requireSlurm() {
  if (!onPath("sbatch")) {
    throw FarmError(
        "sbatch is not on PATH: farm renders need Slurm's clients (Debian: apt install "
        "slurm-wlm) and a cluster to submit to");
  }
}

// Joins runs of consecutive values, so `indices` should be ascending: {3,4,5,8} gives "3-5,8". An
// empty list gives an empty string.
std::string arrayIndexList(const std::vector<size_t>& indices) {
  std::string list;
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!list.empty()) list += ",";
    list += std::to_string(indices[i]);
    if (j > i) {
      list += '-';
      list += std::to_string(indices[j]);
    }
    i = j + 1;
  }
  return list;
}

// With nothing pending, only the join is submitted, without a dependency. The ids are returned but
// not saved; that is left to writeJobs.
SubmittedJobs submit(const FarmPlan& plan, const std::vector<size_t>& pending,
                     const SlurmOptions& options) {
  const std::string logs = plan.workDir + "/logs";
  ::mkdir(logs.c_str(), 0777);
  const std::string chunkScript = plan.workDir + "/chunk.sh";
  const std::string joinScript = plan.workDir + "/join.sh";
  // exec: the signals of a cancel reach fxhost itself, which removes what it had not finished.
  writeTextFile(
      chunkScript,
      "#!/bin/sh\n# One chunk of the plan in this folder: the array task's index.\nexec " +
          quoted(plan.fxhostPath) + " farm chunk --work " + quoted(plan.workDir) +
          " --index \"$SLURM_ARRAY_TASK_ID\"\n",
      true);
  writeTextFile(joinScript,
                "#!/bin/sh\n# The chunks of the plan in this folder into its output.\nexec " +
                    quoted(plan.fxhostPath) + " join --work " + quoted(plan.workDir) + "\n",
                true);
  SubmittedJobs jobs;
  std::vector<std::string> join = commonOptions(plan, options);
  join.insert(join.end(), {"--job-name=fxhost-join", "--output=" + logs + "/join.log",
                           "--open-mode=append", "--cpus-per-task=1"});
  if (!pending.empty()) {
    std::vector<std::string> array = commonOptions(plan, options);
    // Slurm replaces %a with the array index, giving each chunk its own log, and append mode keeps
    // the earlier output when a task is requeued.
    array.insert(array.end(),
                 {"--job-name=fxhost-chunk", "--array=" + arrayIndexList(pending), "--requeue",
                  "--output=" + logs + "/chunk-%a.log", "--open-mode=append",
                  "--cpus-per-task=" + std::to_string(options.cpusPerTask)});
    if (options.memoryMb > 0) array.push_back("--mem=" + std::to_string(options.memoryMb) + "M");
    jobs.arrayJob = submitScript(array, chunkScript);
    // afterok needs every array task to exit with 0. Once one fails the condition can't be met,
    // and the second option removes the join instead of leaving it pending.
    join.insert(join.end(), {"--dependency=afterok:" + jobs.arrayJob, "--kill-on-invalid-dep=yes"});
  }
  try {
    jobs.joinJob = submitScript(join, joinScript);
  } catch (...) {
    // Without a join the chunks would render for nothing, so the array is withdrawn before the
    // error goes on.
    if (!jobs.arrayJob.empty()) cancelJob(jobs.arrayJob);
    throw;
  }
  return jobs;
}

// An empty result can mean a finished job, an unknown one or a failed squeue, so it doesn't prove
// success.
std::vector<std::string> jobStates(const std::string& jobId) {
  std::vector<std::string> states;
  if (jobId.empty()) return states;
  const ProgramResult result = runProgram({"squeue", "-h", "-j", jobId, "-o", "%T"});
  if (result.exitCode != 0) return states;  // a job Slurm no longer knows
  std::stringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) states.push_back(line);
  }
  return states;
}

bool cancelJob(const std::string& jobId) {
  // A missing array id counts as cancelled, so callers can pass both ids unchecked.
  if (jobId.empty()) return true;
  return runProgram({"scancel", jobId}).exitCode == 0;
}

void writeJobs(const FarmPlan& plan, const SubmittedJobs& jobs) {
  // Both keys are written even when the array id is empty, because readJobs rejects a file lacking
  // either.
  const nlohmann::json value = {{"array_job", jobs.arrayJob}, {"join_job", jobs.joinJob}};
  writeTextFile(plan.workDir + "/jobs.json", value.dump(1) + "\n", false);
}

SubmittedJobs readJobs(const std::string& workDir) {
  std::ifstream in(workDir + "/jobs.json");
  if (!in) throw FarmError("'" + workDir + "' holds no submitted job (jobs.json)");
  SubmittedJobs jobs;
  try {
    const nlohmann::json value = nlohmann::json::parse(in);
    jobs.arrayJob = value.at("array_job").get<std::string>();
    jobs.joinJob = value.at("join_job").get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    throw FarmError("'" + workDir + "/jobs.json' is not readable: " + error.what());
  }
  return jobs;
}

}  // namespace fxhost::farm
