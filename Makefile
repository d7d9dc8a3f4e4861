# Entry points. Each target first installs what is missing (scripts/install-deps.sh).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-arm64 bench fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset default; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only what it runs (the game, the content server, the sample content), not the tests
# and benchmarks.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target game
	bash scripts/run.sh $(BUILD_DIR)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

# The cross build for 64-bit Arm Linux in build-arm64/, its tests run under qemu-user
# (docs/arm64.md).
ARM64_BUILD_DIR ?= build-arm64
test-arm64:
	bash scripts/install-deps.sh arm64
	bash scripts/arm64/sysroot.sh $(ARM64_BUILD_DIR)/sysroot
	@if [ ! -f $(ARM64_BUILD_DIR)/build.ninja ]; then \
	  cmake --preset arm64 -B $(ARM64_BUILD_DIR) -DGILDRAVE_ARM64_SYSROOT=$(abspath $(ARM64_BUILD_DIR))/sysroot; fi
	cmake --build $(ARM64_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(ARM64_BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

bench: configure
	bash scripts/install-deps.sh bench
	cmake -S . -B $(BUILD_DIR) -DGILDRAVE_PEERS=ON > /dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)
	bash scripts/bench.sh $(BUILD_DIR)

# Runs every fuzz program for FUZZ_SECONDS (default 10) in a clang build of its own (build-fuzz).
fuzz:
	bash scripts/install-deps.sh fuzz
	bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR) $(ARM64_BUILD_DIR)
