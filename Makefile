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

.PHONY: all deps build build-asan build-tsan test test-plain test-asan test-tsan demo bench fuzz install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=address -DZUV_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=thread -DZUV_BENCH=OFF >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target zuv_thread_tests

# The whole suite, then the unit tests under ASan+UBSan and the threaded tests under TSan.
test: test-plain test-asan test-tsan

test-plain: build
	cd $(BUILD) && ctest $(CTEST_ARGS)

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest $(CTEST_ARGS) -LE noasan

test-tsan: build-tsan
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest $(CTEST_ARGS) -L threads

# Builds only what the demo runs, quietly (the build's messages appear when it fails).
demo: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@JOBS=$(JOBS) scripts/demo.sh $(BUILD)

# Builds the benchmarks quietly (the build's messages appear when it fails) and runs them.
bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON >/dev/null
	@scripts/build-quiet.sh build-bench $(JOBS) zuv_bench
	@scripts/bench.sh build-bench

# Builds the four programs quietly and installs them in $(PREFIX)/bin, with the sample
# configurations and example units in /etc/opt/zuvane (both under DESTDIR when it is given).
install: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@scripts/build-quiet.sh $(BUILD) $(JOBS) zuv_programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# One line per fuzz target with its result (the build is quiet unless it fails).
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZB) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_FUZZ=ON >/dev/null
	@scripts/build-quiet.sh $(FUZZB) $(JOBS)
	@scripts/fuzz.sh $(FUZZB) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZB) build-bench
