# Entry points: `make test` installs what is missing, builds with sanitizers and runs every test.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: deps configure build layers test fuzz bench tsan clean run

deps:
	./scripts/install-deps

# The configure step also writes what scripts/check-layers reads: the code model and the link graph.
configure: deps
	mkdir -p $(BUILD)/.cmake/api/v1/query && touch $(BUILD)/.cmake/api/v1/query/codemodel-v2
	cmake -S . -B $(BUILD) --graphviz=$(BUILD)/layers/links.dot -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" -DVYX_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Every include and link of the production code points down the layers (scripts/check-layers).
layers: configure
	./scripts/check-layers $(BUILD)

# Fuzzers and the ThreadSanitizer run first, so that ctest's summary closes the output.
test: layers build fuzz tsan
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" -DVYX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_all
	./scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF -DVYX_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench_all
	./scripts/run-benchmarks $(BENCH_BUILD)

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" -DVYX_TSAN=ON
	cmake --build build-tsan -j$(JOBS) --target tsan_all
	cd build-tsan && ctest --output-on-failure -j$(JOBS) -L tsan

# The main job: the local backend and two command-line room members talking through it.
RUN_BUILD ?= build-run
RUN_SECONDS ?= 20
run: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_TESTS=OFF
	cmake --build $(RUN_BUILD) -j$(JOBS) --target vyx-server vyx-cli vyx_demo_speech vyx-demo
	./scripts/run-demo $(RUN_BUILD) $(RUN_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) build-tsan $(RUN_BUILD)
