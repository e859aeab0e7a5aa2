# The project's entry points. `make demo` and `make test` work on a fresh machine:
# both install what is missing first.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
FUZZB     ?= build-fuzz
FUZZ_SECONDS ?= 10
CTEST_ARGS ?= --output-on-failure --no-tests=error -j $(JOBS)
PREFIX    ?= /opt/zuvane
# Compiler warnings stop the build (the CMake option ZUV_WERROR) in the project's own
# checks: make build, the test passes, check-unit, the sanitizer builds, make fuzz and CI.
# make demo, make install and make bench build without it, so that a newer compiler's new
# warning cannot keep anyone from running or installing the programs; so does a plain
# cmake configure. Switching the build folder between the two compiles what it builds again.
STRICT    := -DZUV_WERROR=ON
LENIENT   := -DZUV_WERROR=OFF

.PHONY: all deps build build-asan build-tsan test test-plain test-asan test-tsan check-unit demo bench fuzz install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(STRICT) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=address -DZUV_BENCH=OFF $(STRICT) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=thread -DZUV_BENCH=OFF $(STRICT) >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target zuv_thread_tests

# The three passes of make test (it needs root). Each test has the label of its kind, "unit"
# (a part, tested inside the test program) or "e2e" (the built programs, started as
# processes), and besides "root" when it enters private namespaces, "threads" when the
# TSan pass runs it, "noasan" when the ASan pass leaves it out (cmake/ZuvTesting.cmake).
#   test-plain  every test, unit and e2e
#   test-asan   every test but those labelled noasan, unit and e2e alike, under ASan+UBSan
#               (the programs the e2e tests start are built with the sanitizers as well)
#   test-tsan   the tests labelled threads, under TSan
test: test-plain test-asan test-tsan

test-plain: build
	cd $(BUILD) && ctest $(CTEST_ARGS)

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest $(CTEST_ARGS) -LE '^noasan$$'

test-tsan: build-tsan
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest $(CTEST_ARGS) -L '^threads$$'

# The inner loop, without root: builds only the programs of the unit tests that need no
# root and runs those (label unit, not root), in the build folder of make build.
check-unit: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(STRICT) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target zuv_unit_tests
	cd $(BUILD) && ctest $(CTEST_ARGS) -L '^unit$$' -LE '^root$$'

# Builds only what the demo runs, quietly (the build's messages appear when it fails).
demo: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LENIENT) >/dev/null
	@JOBS=$(JOBS) scripts/demo.sh $(BUILD)

# Builds the benchmarks quietly (the build's messages appear when it fails) and runs them.
bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON $(LENIENT) >/dev/null
	@scripts/build-quiet.sh build-bench $(JOBS) zuv_bench
	@scripts/bench.sh build-bench

# Builds the four programs quietly and installs them in $(PREFIX)/bin, with the sample
# configurations and example units in /etc/opt/zuvane (both under DESTDIR when it is given).
install: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LENIENT) >/dev/null
	@scripts/build-quiet.sh $(BUILD) $(JOBS) zuv_programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# One line per fuzz target with its result (the build is quiet unless it fails).
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZB) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_FUZZ=ON $(STRICT) >/dev/null
	@scripts/build-quiet.sh $(FUZZB) $(JOBS)
	@scripts/fuzz.sh $(FUZZB) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZB) build-bench
