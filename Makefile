# Entry points: `make test` installs what is missing, builds with sanitizers and runs every test.
# One clang build (AddressSanitizer + UBSan, libFuzzer coverage on every library) holds the tests
# and the fuzz targets; a second, ThreadSanitizer build holds only the threaded test binaries.
BUILD      ?= build
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
# `make fuzz`: seconds per fuzz target. `make test`: wall-clock seconds shared by all targets.
FUZZ_SECONDS ?= 20
FUZZ_BUDGET  ?= 40
# Compiler flags of the test builds: line tables are all a sanitizer report needs, and the
# smaller objects link faster than with full debug information.
TEST_FLAGS  ?= -O1
DEBUG_FLAGS ?= -g1

.PHONY: deps configure build layers test fuzz fuzz-budget bench tsan tsan-build clean run

deps:
	./scripts/install-deps

# The configure step also writes what scripts/check-layers reads: the code model and the link graph.
configure: deps
	mkdir -p $(BUILD)/.cmake/api/v1/query && touch $(BUILD)/.cmake/api/v1/query/codemodel-v2
	cmake -S . -B $(BUILD) --graphviz=$(BUILD)/layers/links.dot -G Ninja \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$(TEST_FLAGS)" \
	  -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_FLAGS)" \
	  -DVYX_SANITIZE=ON -DVYX_FUZZ=ON

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Every include and link of the production code points down the layers (scripts/check-layers).
layers: configure
	./scripts/check-layers $(BUILD)

# Fuzzers and the ThreadSanitizer run first, so that ctest's summary closes the output.
test: layers build fuzz-budget tsan
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

# Every fuzz target on its seed corpus, all sharing FUZZ_BUDGET seconds of wall-clock time.
fuzz-budget: build
	./scripts/run-fuzzers $(BUILD) --total $(FUZZ_BUDGET)

fuzz: configure
	cmake --build $(BUILD) -j$(JOBS) --target fuzz_all
	./scripts/run-fuzzers $(BUILD) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF -DVYX_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench_all
	./scripts/run-benchmarks $(BENCH_BUILD)

# clang here too: it compiles the ThreadSanitizer tree in less CPU than gcc, and its binaries run the
# threaded tests in less.
tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$(TEST_FLAGS)" \
	  -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_FLAGS)" \
	  -DVYX_TSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target tsan_all

tsan: tsan-build
	cd $(TSAN_BUILD) && ctest --output-on-failure -j$(JOBS) -L tsan

# The main job: the local backend and two command-line room members talking through it.
RUN_BUILD ?= build-run
RUN_SECONDS ?= 20
run: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_TESTS=OFF
	cmake --build $(RUN_BUILD) -j$(JOBS) --target vyx-server vyx-cli vyx-heard vyx_demo_speech vyx-demo
	./scripts/run-demo $(RUN_BUILD) $(RUN_SECONDS)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(RUN_BUILD) build-fuzz
