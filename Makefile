# make run: install what building and running need, build the programs, start rolvex in books/
# make test: install what is missing, build everything, run every test
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps run-deps configure build programs run test test-sanitize bench fuzz soak install uninstall package clean

# What a user reads: the build's own lines, not make's "Entering directory",
# each fitted to the terminal's width (scripts/fitted).
MAKEFLAGS += --no-print-directory
FITTED = $(CURDIR)/scripts/fitted

all: build

deps:
	@scripts/install-deps

run-deps:
	@scripts/install-deps --run

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROLVEX_TESTS=ON >/dev/null

build: configure
	@$(FITTED) --colour cmake --build $(BUILD) -j $(JOBS)

# Only the programs and their compressed manual pages, from only what building
# them needs (the tests are left alone even where they are configured).
PROGRAMS = rolvex bookshift rolvex-book rolvex-pdf
programs: run-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(FITTED) --colour cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) manuals

run: programs
	@mkdir -p books
	@[ -n "$${ROLVEX_DRIVE_A+set}" ] || mkdir -p books/drive-a
	@cd books && ROLVEX_LPT1="$${ROLVEX_LPT1-printer.txt}" ROLVEX_DRIVE_A="$${ROLVEX_DRIVE_A-drive-a}" ../$(BUILD)/src/rolvex

# ctest from the build folder, which spares its "changing into directory", and
# with its few own errors in line, after the summary they follow.
CTEST = $(FITTED) sh -c 'exec ctest --output-on-failure -j $(JOBS) 2>&1'
test: build
	@cd $(BUILD) && $(CTEST)

test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DROLVEX_SANITIZE=ON -DROLVEX_TESTS=ON >/dev/null
	@$(FITTED) --colour cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(CTEST)

bench: build
	@$(FITTED) --colour cmake --build $(BUILD) -j $(JOBS) --target benchmarks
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

# The programs, manual pages and README under $(DESTDIR)$(PREFIX); the list of
# what was installed stays in $(BUILD)/install_manifest.txt for uninstall, and
# the folders the install made in $(BUILD)/install_folders.txt.
install: programs
	@root="$(DESTDIR)$(PREFIX)"; before="$$(mktemp)"; \
	 { find "$$root" -type d 2>/dev/null || true; } | sort > "$$before"; \
	 DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" || { rm -f "$$before"; exit 1; }; \
	 { find "$$root" -type d; [ -f $(BUILD)/install_folders.txt ] && cat $(BUILD)/install_folders.txt; } | \
	   sort | comm -13 "$$before" - > "$$before.new"; \
	 { [ -f $(BUILD)/install_folders.txt ] && cat $(BUILD)/install_folders.txt; cat "$$before.new"; } | \
	   sort -u > $(BUILD)/install_folders.txt.new; \
	 mv $(BUILD)/install_folders.txt.new $(BUILD)/install_folders.txt; rm -f "$$before" "$$before.new"

# The files, then the folders the install made, deepest first, where they are
# empty: a folder that holds anything else stays.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | tr '\n' '\0' | xargs -0 rm -fv
	@if [ -f $(BUILD)/install_folders.txt ]; then \
	   sort -r $(BUILD)/install_folders.txt | while IFS= read -r dir; do \
	     rmdir "$$dir" 2>/dev/null && echo "removed directory '$$dir'"; done; true; \
	 fi
	@rm -f $(BUILD)/install_manifest.txt $(BUILD)/install_folders.txt

# A Debian package in $(BUILD)/package/.
package: programs
	@cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/package >/dev/null && ls -1 $(CURDIR)/$(BUILD)/package/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
