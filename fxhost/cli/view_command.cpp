// fxhost view: the composition view in a web browser. A server on 127.0.0.1 serves one page that
// shows the effect's frame and overlay and sends the mouse to the effect as a host does.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_registry.h"
#include "default_image.h"
#include "host_error.h"
#include "image_io.h"
#include "module_option.h"
#include "view_options.h"
#include "view_server.h"
#include "view_service.h"

namespace fxhost::cli {

namespace {

struct ViewCommandOptions {
  std::string module;
  std::string input;
  int port = 0;
  std::vector<std::string> settings;
  std::string zoom;
  std::string window;
};

// A window of about a screen: the largest of 1, 1/2, 1/4, ... at which the layer fits.
double fittingZoom(const RgbaImage& picture) {
  double zoom = 1.0;
  while (zoom > 1.0 / 64.0 && (picture.width * zoom > 1024.0 || picture.height * zoom > 768.0)) {
    zoom /= 2.0;
  }
  return zoom;
}

// A module that crashes takes the view with it: the person learns why on stderr, and the handler
// that was there before (the default, or a sanitizer's) then deals with the fault as it would
// have: a fault happens again on return, and abort() raises again once a handler returns.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousCrashActions[std::size(kCrashSignals)];

void reportCrash(int signal) {
  static const char kText[] =
      "fxhost view: fatal signal in the module or the host; the view has stopped\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal) ::sigaction(signal, &previousCrashActions[i], nullptr);
  }
}

void reportCrashes() {
  struct sigaction action {};
  action.sa_handler = reportCrash;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &action, &previousCrashActions[i]);
  }
}

// Ctrl-C and SIGTERM stop the server from a thread of their own; the server's threads never see
// them.
class StopOnSignal {
 public:
  explicit StopOnSignal(ViewServer& server) : server_(server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this] {
      const timespec pause{0, 200 * 1000 * 1000};
      while (!done_) {
        const int signal = sigtimedwait(&signals_, nullptr, &pause);
        if (signal > 0) {
          received_ = signal;
          server_.stop();
          return;
        }
      }
    });
  }
  ~StopOnSignal() {
    done_ = true;
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  int received() const { return received_; }

 private:
  ViewServer& server_;
  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<bool> done_{false};
  std::atomic<int> received_{0};
  std::thread waiter_;
};

int runViewCommand(const ViewCommandOptions& options) {
  ViewSetup setup;
  setup.moduleArgument = options.module;
  setup.pictureArgument = options.input;
  setup.scene.module = modulePathOrDefault(options.module);
  setup.scene.picture = options.input.empty() ? defaultImage() : readImage(options.input);
  setup.scene.zoom = options.zoom.empty() ? fittingZoom(*setup.scene.picture)
                                          : parseZoomText("--view-zoom", options.zoom);
  if (!options.window.empty()) setup.scene.window = parseSizeText("--window", options.window);
  setup.scene.settings = options.settings;

  ::signal(SIGPIPE, SIG_IGN);
  reportCrashes();
  ViewService service(std::move(setup), std::cerr);
  ViewServer server(service);
  const int port = server.bind(options.port);
  bool listened = false;
  int signal = 0;
  {
    StopOnSignal stopper(server);
    std::cout << "fxhost view: open http://127.0.0.1:" << port << "/ in a browser (Ctrl-C stops)"
              << std::endl;
    listened = server.run();
    signal = stopper.received();
  }
  const std::vector<std::string> faults = service.finish();
  for (const std::string& fault : faults) std::cerr << "fxhost view: host fault: " << fault << "\n";
  if (!listened && signal == 0) {
    std::cerr << "fxhost: the view's server stopped listening on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cerr << "fxhost view: stopped" << (signal != 0 ? " by a signal" : "") << "\n";
  return faults.empty() ? 0 : 1;
}

const CommandRegistrar kViewCommand("view", [](CLI::App& program, CliContext& context) {
  auto options = std::make_shared<ViewCommandOptions>();
  CLI::App* command = program.add_subcommand(
      "view", "Show the composition view in a web browser: the crop, its handles and controls.");
  command->footer(
      "Listens on 127.0.0.1 only and prints the address to open. The page shows the frame the\n"
      "effect renders with its overlay over it; the mouse goes to the effect as a host sends it\n"
      "(cursor, click, drags, Shift). The wheel and the zoom menu change the view. Ctrl-C stops.");
  addModuleArgument(*command, options->module);
  command->add_option("-i,--input", options->input,
                      "layer picture, a PNG file (default: the built-in picture)");
  command->add_option("--port", options->port, "port on 127.0.0.1; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  command->add_option("--set", options->settings, "parameter value NAME=VALUE (repeatable)")
      ->allow_extra_args(false);
  command->add_option("--view-zoom", options->zoom,
                      "window pixels per composition pixel (default: fits about 1024x768)");
  command->add_option("--window", options->window, "window size, WxH (default: the whole layer)");
  command->callback([options, &context] { context.exitCode = runViewCommand(*options); });
});

}  // namespace

}  // namespace fxhost::cli
