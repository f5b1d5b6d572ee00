# The two set-up commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_OUT := build/demo/crop-demo.png

.PHONY: demo test deps release asan asan-clang fuzz-soak bench clean

deps:
	@tools/install-deps.sh

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Only the program and the module: the tests and benchmarks are built by `make test`.
demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target fxhost Crop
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

test: release asan asan-clang
	ctest --preset release -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --preset asan-clang -j $(JOBS)
	tools/fuzz.sh smoke

# Every fuzz target for longer, in parallel (FUZZ_SOAK_SECONDS each), for a developer's machine.
FUZZ_SOAK_SECONDS ?= 1800
fuzz-soak: deps
	tools/fuzz.sh soak $(FUZZ_SOAK_SECONDS)

bench: release
	build/release/bin/crop_bench_render

clean:
	rm -rf build
