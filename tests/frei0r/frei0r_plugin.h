// The bridge as a frei0r host sees it: a fresh copy of the plug-in file, loaded with dlopen, its
// functions found by name. Each copy is a library of its own, with its own process state, so
// every test starts from a plug-in that no one has initialised.
#pragma once

extern "C" {
#include <frei0r.h>
}
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace crop::frei0r_test {

// Sets an environment variable for the test's length, and puts back what was there.
class EnvSetting {
 public:
  EnvSetting(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvSetting() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class Frei0rPlugin {
 public:
  // Copies `built` to `copy` (its folder made) and loads the copy.
  Frei0rPlugin(const std::filesystem::path& built, const std::filesystem::path& copy) {
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
    path_ = copy;
    handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    init = symbol<decltype(init)>("f0r_init");
    deinit = symbol<decltype(deinit)>("f0r_deinit");
    getPluginInfo = symbol<decltype(getPluginInfo)>("f0r_get_plugin_info");
    getParamInfo = symbol<decltype(getParamInfo)>("f0r_get_param_info");
    construct = symbol<decltype(construct)>("f0r_construct");
    destruct = symbol<decltype(destruct)>("f0r_destruct");
    setParamValue = symbol<decltype(setParamValue)>("f0r_set_param_value");
    getParamValue = symbol<decltype(getParamValue)>("f0r_get_param_value");
    update = symbol<decltype(update)>("f0r_update");
  }
  ~Frei0rPlugin() { unload(); }
  Frei0rPlugin(const Frei0rPlugin&) = delete;
  Frei0rPlugin& operator=(const Frei0rPlugin&) = delete;

  // dlclose, as a host that is done with the plug-in; true when the file really went away.
  bool unload() {
    if (handle_ == nullptr) return true;
    ::dlclose(handle_);
    handle_ = nullptr;
    void* still = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) return true;
    ::dlclose(still);
    return false;
  }

  void setDouble(f0r_instance_t instance, int index, double value) {
    setParamValue(instance, &value, index);
  }
  double getDouble(f0r_instance_t instance, int index) {
    double value = -12345.0;
    getParamValue(instance, &value, index);
    return value;
  }

  int (*init)(void) = nullptr;
  void (*deinit)(void) = nullptr;
  void (*getPluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*getParamInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned int, unsigned int) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParamValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParamValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

 private:
  template <typename Function>
  Function symbol(const char* name) {
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
    return reinterpret_cast<Function>(found);
  }

  std::filesystem::path path_;
  void* handle_ = nullptr;
};

}  // namespace crop::frei0r_test
