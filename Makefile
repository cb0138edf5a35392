# Two commands set up everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Builds of other clones of this repository (CI's among them) reuse the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps rules configure build test run bench asan asan-core fuzz format check-format clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The house rules (layers, one home per helper, the pinned formatter) fail in seconds, before the build.
rules: deps
	@bash scripts/check-rules.sh

test: rules build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@bash scripts/bench.sh $(BUILD_DIR)

asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOTAVIA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The tests of the Qt-free code (platform, engine, providers, the parsers' corpora) under the
# sanitizers: the part of `make asan` that fits in CI's time beside `make test`.
ASAN_CORE_TESTS = platform_tests engine_base_tests engine_config_tests engine_xml_tests engine_crypto_tests \
	engine_transport_tests engine_datasets_tests engine_tests engine_answers_tests providers_tests fuzz_replays
asan-core: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOTAVIA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS) --target $(ASAN_CORE_TESTS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) -L '^($(subst $(eval) ,|,$(strip $(ASAN_CORE_TESTS))))$$'

# Every parser under libFuzzer for FUZZ_SECONDS each (FUZZ_TARGETS="ini tx2" runs only those).
fuzz: deps
	@bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

format:
	@bash scripts/format.sh fix

check-format: deps
	@bash scripts/format.sh check

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
