# `make run` and `make test` do all the set-up on a fresh Debian 12 machine:
# they install what is missing, configure, build, then run. Each target
# installs only the groups of packages it needs (scripts/install-deps): the
# program's build and run time for `make run`, the tests' tools on top for
# `make test`, the benchmarks' for `make bench`.

BUILD_DIR   ?= build
ASAN_DIR    ?= build-asan
TSAN_DIR    ?= build-tsan
BENCH_DIR   ?= build-bench
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where test-debian13 keeps its Debian 13 root and build between runs.
DEBIAN13_CACHE ?= /var/cache/video-converter

.PHONY: all deps deps-run deps-test deps-bench deps-screenshot configure build run package test test-release test-asan test-tsan bench screenshot format clean

all: build

# Every group at once.
deps:
	@./scripts/install-deps

deps-run:
	@./scripts/install-deps build run

# After deps-run, never beside it: apt-get runs one at a time.
deps-test: deps-run
	@./scripts/install-deps test

deps-bench: deps-run
	@./scripts/install-deps bench

deps-screenshot: deps-run
	@./scripts/install-deps screenshot

# Without GoogleTest (the tests' group) this build has no tests; the test
# targets configure it again once they have installed it.
$(BUILD_DIR)/CMakeCache.txt: | deps-run
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps-run $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/app/video-converter

# The Debian package, $(BUILD_DIR)/video-converter_<version>_<arch>.deb, for
# `sudo apt install ./$(BUILD_DIR)/video-converter_<version>_<arch>.deb`.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

test: test-release test-asan test-tsan test-debian13

# Configured again, so that a build made by `make run` before GoogleTest was
# there gains its tests; a run that finds none fails.
test-release: deps-test configure
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target all vc_tests
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-asan: deps-test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVC_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS) --target all vc_tests
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer on the tests of the program's threads alone (the build
# chooses them, see tests/CMakeLists.txt).
test-tsan: deps-test
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVC_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target all vc_tests
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The release suite again in a Debian 13 root, then this machine's .deb
# installed there with apt (scripts/test-debian13 says how).
.PHONY: test-debian13
test-debian13: package
	DEBIAN13_CACHE=$(DEBIAN13_CACHE) DEBIAN13_JOBS=$(JOBS) ./scripts/test-debian13 \
		--deb "$$(ls -t $(BUILD_DIR)/video-converter_*.deb | head -n 1)"

bench: deps-bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVC_BUILD_TESTS=OFF -DVC_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	python3 bench/run_benchmarks.py --build-dir $(BENCH_DIR)

screenshot: build deps-screenshot
	./scripts/screenshot $(BUILD_DIR)/app/video-converter docs

format:
	@./scripts/install-deps format
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR)
