# make run   : set up, build and start the dashboard (on the stand-ins when the outside services are absent)
# make test  : set up, build and run every test
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: run test build setup bench clean

setup:
	bash scripts/bootstrap

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 900

run: build
	bash scripts/demo

bench: build
	bash scripts/bench

clean:
	rm -rf $(BUILD_DIR)
