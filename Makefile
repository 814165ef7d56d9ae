# `make run` and `make test` do all the set-up on a fresh Debian 12 machine:
# they install what is missing, configure, build, then run.

BUILD_DIR   ?= build
ASAN_DIR    ?= build-asan
TSAN_DIR    ?= build-tsan
BENCH_DIR   ?= build-bench
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where test-debian13 keeps its Debian 13 root and build between runs.
DEBIAN13_CACHE ?= /var/cache/video-converter

.PHONY: all deps configure build run package test test-release test-asan test-tsan bench screenshot format clean

all: build

deps:
	@./scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/app/video-converter

# The Debian package, $(BUILD_DIR)/video-converter_<version>_<arch>.deb, for
# `sudo apt install ./$(BUILD_DIR)/video-converter_<version>_<arch>.deb`.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

test: test-release test-asan test-tsan test-debian13

test-release: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVC_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer on the tests of the program's threads alone (the build
# chooses them, see tests/CMakeLists.txt).
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVC_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The release suite again in a Debian 13 root, then this machine's .deb
# installed there with apt (scripts/test-debian13 says how).
.PHONY: test-debian13
test-debian13: package
	DEBIAN13_CACHE=$(DEBIAN13_CACHE) DEBIAN13_JOBS=$(JOBS) ./scripts/test-debian13 \
		--deb "$$(ls -t $(BUILD_DIR)/video-converter_*.deb | head -n 1)"

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVC_BUILD_TESTS=OFF -DVC_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	python3 bench/run_benchmarks.py --build-dir $(BENCH_DIR)

screenshot: build
	./scripts/screenshot $(BUILD_DIR)/app/video-converter docs

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR)
