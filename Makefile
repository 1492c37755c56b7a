# Meridiax — one-command set-up, build, run and test on Debian.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench screenshot clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-gui.sh $(BUILD_DIR)/meridiax

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@bash scripts/run-benchmarks.sh $(BUILD_DIR)

screenshot: build
	@bash scripts/screenshot.sh $(BUILD_DIR)/meridiax docs/screenshot.png

clean:
	rm -rf $(BUILD_DIR)
