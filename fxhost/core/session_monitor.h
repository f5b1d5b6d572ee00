// What a strict host adds to a session: it hears every call the effect makes into the host and
// every misuse the session noticed, keeps the balance of suites, and may make a callback fail.
// A session without a monitor builds no call texts, keeps no balance and fails nothing on purpose,
// so a production host pays nothing for the checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fxhost {

// The command code during which a call arrived, when it arrived outside any.
inline constexpr int32_t kNoCommand = -1;

// How acquireSuite misbehaves, for tests of the effect's suite handling.
enum class AcquireFault {
  kNone,
  kErrorButFilled,  // reports an error, yet fills the slot
  kSuccessButNull,  // reports success, yet leaves the slot null
};

// What a failing openStringTable leaves in the caller's reference.
enum class FailedOpenLeaves {
  kNull,
  kDescriptor,  // the descriptor's address, untouched
  kHostTable,   // a table of the host's, which the effect must close
};

struct OpenFailure {
  int32_t code = 0;
  FailedOpenLeaves leaves = FailedOpenLeaves::kNull;
};

class SessionMonitor {
 public:
  virtual ~SessionMonitor() = default;

  // A call into the host, with its arguments as text, during `command`.
  virtual void hostCall(int32_t command, std::string function, std::string arguments) = 0;
  // Misuse the session noticed (and answered with an error).
  virtual void fault(std::string text) = 0;

  // Suites handed out and given back, and the end of each command, for the balance.
  virtual void suiteAcquired(const std::string& name, int32_t version) = 0;
  // False when the suite was not held; the session then answers an error.
  virtual bool suiteReleased(const std::string& name, int32_t version) = 0;
  virtual void commandEnded(int32_t command) = 0;

  // Faults to inject: each is asked as its callback runs.
  virtual std::optional<int32_t> addParamFailure() { return std::nullopt; }
  virtual std::optional<OpenFailure> openStringTableFailure() { return std::nullopt; }
  virtual bool newHandleFails() { return false; }
  virtual AcquireFault acquireFault() { return AcquireFault::kNone; }
};

}  // namespace fxhost
