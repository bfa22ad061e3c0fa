# make run: install what is missing, build, start rolvex in books/
# make test: install what is missing, build, run every test
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-sanitize bench fuzz soak clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@mkdir -p books
	@cd books && ROLVEX_LPT1="$${ROLVEX_LPT1-printer.txt}" ../$(BUILD)/src/rolvex

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DROLVEX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# Every fuzz target for FUZZ_SECONDS each (clang, libFuzzer, in build-fuzz).
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz

# The whole program on the headless terminal for SOAK_KEYS random keys
# (SOAK_SEED replays a run).
SOAK_KEYS ?= 1000000
SOAK_SEED ?= 20261221
soak: build
	@$(BUILD)/tests/rolvex_soak $(SOAK_KEYS) $(SOAK_SEED)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
