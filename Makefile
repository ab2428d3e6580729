# The project's entry points. `make run` and `make test` work on a fresh
# Debian 12 machine: they install what is missing first. Options reach CMake
# through CMAKE_ARGS on every configure (make test CMAKE_ARGS=-DFLUX_WERROR=ON),
# JOBS sets the build's parallel jobs (make run JOBS=4).

BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
FUZZ_DIR  ?= build-fuzz
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST_ARGS ?=
# ccache (installed by the deps script) when present; looked up when a recipe
# runs, since a fresh machine only has it after `deps`.
LAUNCHER = $$(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# `make run` needs the window alone: a tree it configures first leaves the
# tests, benchmarks and tools out. Every other target builds them all (a
# later -D in CMAKE_ARGS still wins).
WINDOW_ONLY = -DFLUX_BUILD_TESTS=OFF -DFLUX_BUILD_BENCH=OFF -DFLUX_BUILD_TOOLS=OFF
EVERYTHING = -DFLUX_BUILD_TESTS=ON -DFLUX_BUILD_BENCH=ON -DFLUX_BUILD_TOOLS=ON

.PHONY: all deps deps-run configure build run test test-kernel test-asan test-tsan fuzz bench images screenshots demo cli-sim package install format format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

# What building and running the window needs, and nothing more.
deps-run:
	@bash scripts/install-deps.sh --run

configure: deps
	cmake -S . -B $(BUILD_DIR) $(LAUNCHER) $(EVERYTHING) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the fluxmender program and the libraries it links. A tree configured
# already (by `make test`, say) keeps its settings, unless CMAKE_ARGS are given.
run: deps-run
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  echo cmake -S . -B $(BUILD_DIR) $(WINDOW_ONLY) $(CMAKE_ARGS); \
	  cmake -S . -B $(BUILD_DIR) $(LAUNCHER) $(WINDOW_ONLY) $(CMAKE_ARGS); \
	elif [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  echo cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS); \
	  cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS); \
	fi
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fluxmender
	$(BUILD_DIR)/app/fluxmender

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Only the tests on a real kernel (label "kernel"): each boots a small virtual
# machine (tests/kernel/vm-run.sh); skipped where QEMU or a kernel is missing.
test-kernel: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -L kernel $(CTEST_ARGS)

# The whole suite under AddressSanitizer (with LeakSanitizer) and UBSan.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DFLUX_SANITIZE=address,undefined -DFLUX_BUILD_BENCH=OFF $(LAUNCHER) $(CMAKE_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The thread-heavy tests (label "threads") under ThreadSanitizer.
# Qt is not built with TSan: its futex locks are invisible to it, while its
# internal memory goes through libc calls that TSan intercepts, which would
# report Qt's own queues and lists as racy. So accesses made inside intercepted
# calls are not checked (ignore_interceptors_accesses); every load and store of
# our own code is, and pthread and atomic ordering is modelled as usual. Code
# run inside an intercepted call is not checked either: QThread::create runs
# its function inside std::call_once, so threads tests use std::thread or a
# QThread subclass. TSAN_EXTRA adds options, e.g. TSAN_EXTRA=ignore_interceptors_accesses=0.
TSAN_EXTRA ?=
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DFLUX_SANITIZE=thread -DFLUX_BUILD_BENCH=OFF $(LAUNCHER) $(CMAKE_ARGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && QT_QPA_PLATFORM=offscreen \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_interceptors_accesses=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp $(TSAN_EXTRA)" \
	  ctest --output-on-failure -j $(JOBS) -L threads $(CTEST_ARGS)

# libFuzzer targets, each for a bounded time (FUZZ_SECONDS).
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLUX_FUZZ=ON -DFLUX_BUILD_TESTS=OFF -DFLUX_BUILD_BENCH=OFF $(LAUNCHER) $(CMAKE_ARGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run-fuzzers.sh $(FUZZ_DIR)

bench: build
	bash bench/run-benchmarks.sh $(BUILD_DIR)

# Redraws res/images and the desktop icons from tools/imagegen (commit the result).
images: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fluxmender-imagegen
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/imagegen/fluxmender-imagegen res/images dist/linux/icons/hicolor

# The windows rendered offscreen against the simulated dongle, in English and
# Chinese, into $(BUILD_DIR)/screenshots. The README's picture (tracked) is
# replaced by the connected English main window only when asked:
# make screenshots UPDATE_README_IMAGE=1
UPDATE_README_IMAGE ?=
screenshots: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fluxmender-screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/fluxmender-screenshots $(BUILD_DIR)/screenshots en
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/screenshots/fluxmender-screenshots $(BUILD_DIR)/screenshots zh
	$(if $(UPDATE_README_IMAGE),mkdir -p docs/images && cp $(BUILD_DIR)/screenshots/main-connected-en.png docs/images/main-window.png,@echo "docs/images/main-window.png left as it is (UPDATE_README_IMAGE=1 replaces it)")

# Installs into the configured prefix (/usr/local unless CMAKE_ARGS set
# CMAKE_INSTALL_PREFIX), or into PREFIX when given; DESTDIR is honoured.
PREFIX ?=
install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package (CPack), then its file list, modes, dependencies and lintian.
package: build
	cd $(BUILD_DIR) && cpack -G DEB
	bash dist/check-package.sh $(BUILD_DIR)

# The tool's window against a simulated dongle and a fake adb; never installed.
# DEMO_ARGS go to the demo program (make reads options on its own command
# line itself): make demo DEMO_ARGS=--keep
DEMO_ARGS ?=
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fluxmender-demo
	cd $(BUILD_DIR) && demo/fluxmender-demo $(DEMO_ARGS)

# The command line on simulated dongles: the test build of fluxmender-cli and
# the demo's sample package (the README shows what to try with them).
cli-sim: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fluxmender-cli-sim demo_sample_package

# Every C++ file the repository tracks, whatever its folder.
FORMAT_FILES = git ls-files -z '*.cpp' '*.h'
format:
	$(FORMAT_FILES) | xargs -0 clang-format -i

# Fails (and names the files) when a tracked C++ file differs from clang-format's output.
format-check: deps
	$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
