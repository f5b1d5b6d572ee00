# The farm's tests that need no cluster: the plan, the join of chunks rendered here, and the
# options farm render refuses before it submits anything.
find_program(FFMPEG_PROGRAM ffmpeg REQUIRED)
find_program(FFPROBE_PROGRAM ffprobe REQUIRED)
add_executable(farm_tests farm_join_test.cpp farm_options_test.cpp)
target_link_libraries(farm_tests PRIVATE fxhost_farm crop_test_support GTest::gtest_main)
target_compile_definitions(farm_tests PRIVATE FXHOST_PROGRAM="$<TARGET_FILE:fxhost>"
                                              FFMPEG_PROGRAM="${FFMPEG_PROGRAM}"
                                              FFPROBE_PROGRAM="${FFPROBE_PROGRAM}")
# GCC 12 warns falsely about "literal" + std::string (its bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(farm_tests PRIVATE -Wno-restrict)
endif()
add_dependencies(farm_tests Crop fxhost)
gtest_discover_tests(farm_tests TEST_PREFIX "farm_local." DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS fxhost)
