# make run   : set up, build and start the dashboard (on the stand-ins when the outside services are absent)
# make test  : set up, build and run every test
# make sanitize : the unit and integration tests built with ASan and UBSan (build-asan); run before every stop
# make fuzz  : the parser fuzzers (libFuzzer, ASan, UBSan; build-fuzz), each run for FUZZ_SECONDS
# make portcheck : every source compiled (not linked) by clang 16 with libc++, as on a Mac (build-portcheck)
# make bench-browser : the progress views in Chromium at 450 accounts and 5,000 batches
BUILD_DIR ?= build
JOBS ?= 2
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
PORTCHECK_DIR ?= build-portcheck
FUZZ_SECONDS ?= 30
# The long end-to-end tests (real dashboard in a browser, whole batches) are left to `make test`.
SANITIZE_EXCLUDE ?= e2e

.PHONY: run test build setup bench bench-browser clean sanitize fuzz portcheck

setup:
	bash scripts/bootstrap

# Debian's packages, or Homebrew's on a Mac (CMakePresets.json).
CMAKE_PRESET ?= $(if $(filter Darwin,$(shell uname -s)),macos,default)

$(BUILD_DIR)/build.ninja:
	cmake --preset $(CMAKE_PRESET) -B $(BUILD_DIR)

build: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 900

run: build
	bash scripts/demo

bench: build
	bash scripts/bench

bench-browser: build
	ZENTREL_BINARY_DIR=$(abspath $(BUILD_DIR)) node bench/dashboard_browser.mjs

sanitize: setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTREL_BUILD_BENCH=OFF -DZENTREL_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=$${ASAN_OPTIONS:-detect_leaks=1} \
	  UBSAN_OPTIONS=$${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
	  ctest -j $(JOBS) --output-on-failure --timeout 900 -LE '$(SANITIZE_EXCLUDE)'

portcheck: setup
	python3 scripts/portcheck $(PORTCHECK_DIR) $(JOBS)

fuzz:
	bash scripts/bootstrap --fuzz
	bash scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(PORTCHECK_DIR)
