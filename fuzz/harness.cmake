# The checking half of every fuzz target, as a plain library: the libFuzzer targets (fuzz/) and the
# replay of saved inputs (tests/regressions) run the same code, so a saved input fails the same way
# in an ordinary test build.
if(TARGET crop_fuzz_harness)
  return()
endif()

set(_crop_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(crop_fuzz_harness STATIC
  ${_crop_fuzz_dir}/harness/frame_memory.cpp
  ${_crop_fuzz_dir}/harness/crop_module.cpp
  ${_crop_fuzz_dir}/harness/render_case.cpp
  ${_crop_fuzz_dir}/harness/overlay_case.cpp
  ${_crop_fuzz_dir}/harness/host_faults.cpp
  ${_crop_fuzz_dir}/harness/command_case.cpp
  ${_crop_fuzz_dir}/harness/kernel_case.cpp
  ${_crop_fuzz_dir}/harness/kernel_oracle.cpp
  ${_crop_fuzz_dir}/harness/zoom_oracle.cpp
  ${_crop_fuzz_dir}/harness/png_case.cpp
  ${_crop_fuzz_dir}/harness/motion_case.cpp
  ${_crop_fuzz_dir}/harness/view_requests_case.cpp
  ${_crop_fuzz_dir}/harness/media_file.cpp
  ${_crop_fuzz_dir}/harness/still_case.cpp
  ${_crop_fuzz_dir}/harness/clip_case.cpp)
target_include_directories(crop_fuzz_harness PUBLIC ${_crop_fuzz_dir}/harness)
# rastermill_impl for the kernel choice that the library hides.
# Only the host libraries the cases use: the fuzz build compiles no command-line program.
target_link_libraries(crop_fuzz_harness PUBLIC fxhost_core fxhost_checks fxhost_stills fxhost_video
                                                fxhost_view fxhost_browser
                                                crop_render rastermill rastermill_impl
                                                host_interface)
target_compile_definitions(crop_fuzz_harness PRIVATE CROP_MODULE_PATH="$<TARGET_FILE:Crop>")
add_dependencies(crop_fuzz_harness Crop)
