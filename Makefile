# Meridiax — one-command set-up, build, run and test on Debian.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test bench screenshot deb update-po clean sanitize fuzz fuzz-build fuzz-regress

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@bash scripts/fresh-build-dir.sh $(BUILD_DIR)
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
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target mx_screenshots
	@bash scripts/screenshot.sh $(BUILD_DIR) docs

# A Debian package (meridiax_<version>_<arch>.deb in the build folder) of what
# `cmake --install` installs: programs, menu entry, icon, manual page, sound, licence.
deb: build
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null
	@ls $(BUILD_DIR)/*.deb

# The texts of the code into po/meridiax.pot and the catalogues (po/*.po).
update-po: configure
	@cmake --build $(BUILD_DIR) --target update-po

# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (no benchmarks).
sanitize: deps
	@bash scripts/fresh-build-dir.sh $(SANITIZE_DIR)
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMX_SANITIZE=ON >/dev/null
	@# The build runs test programs (test discovery) and a sound generator: no leak
	@# reports there, the test run checks leaks.
	@ASAN_OPTIONS=detect_leaks=0 cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@bash scripts/run-sanitize.sh $(SANITIZE_DIR)

# libFuzzer targets, one per parser, built with clang.
fuzz-build: deps
	@bash scripts/fresh-build-dir.sh $(FUZZ_DIR)
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

# Fuzzes every target for FUZZ_SECONDS (60 s each) from its seed corpus.
fuzz: fuzz-build
	@bash scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Runs every seed and regression input once through its fuzz target (make sanitize runs
# them too, as test_fuzz_corpus).
fuzz-regress: fuzz-build
	@bash scripts/run-fuzz.sh $(FUZZ_DIR) 0

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
