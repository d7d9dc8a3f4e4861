# Entry points. Each target first installs what is missing (scripts/install-deps.sh).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset default; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD_DIR)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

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
	rm -rf $(BUILD_DIR)
