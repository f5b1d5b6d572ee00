# The two set-up commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_OUT := build/demo/crop-demo.png

.PHONY: demo test deps release asan asan-clang tsan fuzz-soak bench bench-video clean

deps:
	@tools/install-deps.sh

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: release
	@mkdir -p build/demo
	build/release/bin/fxhost info
	build/release/bin/fxhost render -o $(DEMO_OUT) --set Left=12 --set Top=8 --set Right=18 \
	  --set Bottom=10 --set "Edge Feather=24"
	@echo "demo: the default picture, cropped with a 24-pixel feather, is at $(CURDIR)/$(DEMO_OUT)"

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

asan-clang: deps
	cmake --preset asan-clang >/dev/null
	cmake --build --preset asan-clang -j $(JOBS)

# Only what the thread tests need: the module and the tests that render on many threads.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target Crop fxhost_threads_tests

test: release asan asan-clang tsan
	ctest --preset release -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --preset asan-clang -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS)
	tools/fuzz.sh smoke

# Every fuzz target for longer, in parallel (FUZZ_SOAK_SECONDS each), for a developer's machine.
FUZZ_SOAK_SECONDS ?= 1800
fuzz-soak: deps
	tools/fuzz.sh soak $(FUZZ_SOAK_SECONDS)

bench: release
	build/release/bin/crop_bench_render

# fxhost render against ffmpeg's crop+pad on a 1080p and a 4K clip, in frames per second.
bench-video: release
	bench/video_bench.sh build/release

clean:
	rm -rf build
