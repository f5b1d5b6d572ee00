# The two set-up commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_OUT := build/demo/crop-demo.png

.PHONY: demo test check-format deps release asan asan-clang tsan fuzz-soak bench bench-hosts bench-video bench-stills install clean

deps:
	@tools/install-deps.sh
	@tools/fetch-test-media.sh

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

# Only what the thread tests need: the module and the tests that render on many threads.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target Crop fxhost_threads_tests

# Every test runs in Release and under ASan + UBSan with gcc; the same under clang's sanitizers
# too where there are cores for a fifth build (on two cores it would take the run past half an
# hour). SANITIZERS="asan asan-clang" asks for both anywhere.
SANITIZERS ?= $(if $(shell [ $(JOBS) -ge 4 ] && echo yes),asan asan-clang,asan)

# The second release pass masks the SIMD kernels and streaming stores of the image library and of
# the module (platform/rastermill/simd), so that the suite, real hosts included (they inherit the
# environment), also runs on the reference kernels. It leaves out what only orchestrates renders
# the rest checks pixel for pixel: the cluster, the browser view and the documentation.
REFERENCE_KERNELS := RASTERMILL_DISABLE_AVX2=1 RASTERMILL_DISABLE_STREAMING=1
REFERENCE_SKIP := -LE '^(farm|docs)$$' -E '^browser\.'

# The layout check comes first: it fails in seconds where the builds take many minutes.
check-format: deps
	tools/check-format.sh

test: check-format release $(SANITIZERS) tsan
	ctest --preset release -j $(JOBS)
	$(REFERENCE_KERNELS) ctest --preset release -j $(JOBS) $(REFERENCE_SKIP)
	for preset in $(SANITIZERS); do \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --preset $$preset -j $(JOBS) || exit 1; \
	done
	TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS)
	tools/fuzz.sh smoke

# Every fuzz target for longer, in parallel (FUZZ_SOAK_SECONDS each), for a developer's machine.
FUZZ_SOAK_SECONDS ?= 1800
fuzz-soak: deps
	tools/fuzz.sh soak $(FUZZ_SOAK_SECONDS)

# Interleaved rounds of every case and its anchors; ratios are medians of per-round ratios.
BENCH_ROUNDS ?= 11
bench: release
	build/release/bin/crop_bench_render --rounds=$(BENCH_ROUNDS)
	build/release/bin/crop_bench_host
	build/release/bin/crop_bench_frei0r

# The frei0r bridge inside ffmpeg and melt, beside their own crop filters (tools/bench-hosts.sh).
bench-hosts: release
	tools/bench-hosts.sh build/release

# fxhost, the module and the frei0r bridge under PREFIX (bin/, lib/, lib/frei0r-1/); FREI0R_DIR
# puts the bridge elsewhere, such as ~/.frei0r-1/lib.
PREFIX ?= /usr/local
FREI0R_DIR ?= lib/frei0r-1
install:
	@tools/install-deps.sh
	cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DCROP_FREI0R_INSTALL_DIR=$(FREI0R_DIR) >/dev/null
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release

# fxhost render against ffmpeg's crop+pad (crop+scale for zoom) on 1080p and 4K clips, as ratios of
# wall time and peak RSS (bench/video_bench.py); QUICK=1 for the few-minute subset.
bench-video: release
	bench/video_bench.sh build/release $(if $(QUICK),--quick)

# fxhost render of a 4K PNG, JPEG and OpenEXR against ImageMagick's convert and ffmpeg doing the
# same crop, on one core, as ratios of wall time beside peak RSS (bench/stills_bench.py).
bench-stills: release
	bench/stills_bench.py build/release

clean:
	rm -rf build
