# Entry points. Each one first installs what this machine lacks.
#   make demo   build, then run storagediag on the built-in simulated machine: the device
#               list, a short test of the first device and its SMART log (in build/linux/demo-work)
#   make test   every test: Linux (with the .NET tests under mono), Linux under ASan+UBSan and TSan,
#               fuzz targets (their seed corpora), Windows under wine, the Linux build's real
#               backends in qemu guests (test-vm); the five build trees are built side by side,
#               and each tree's suite starts as soon as its tree is built (wine's last, alone);
#               a failed suite stops no other, and the end names each suite's outcome
#   make fuzz   each fuzz target for FUZZ_SECONDS (default 300), with its coverage at the end
#   make build  the Linux build only
#   make install  the Linux build's program, engine (libexec/storagediag), libraries, .NET
#               binding, man page and bash completion into PREFIX (/usr/local), below DESTDIR
#   make dotnet the .NET assemblies (StorageDiag.Net.dll, the stand-ins Kessom.dll and Pavrin.dll, the tests)
# docs/testing.md tells more.
.PHONY: deps build install dotnet build-asan build-tsan build-win64 build-fuzz wineprefix demo test test-linux test-asan \
  test-tsan test-win64 test-fuzz fuzz bench clean

JOBS ?= $(shell nproc)
# `make test` builds and tests five trees at once. Ninja cannot share one job
# pool between trees, so each gets about half the cores: together they ask
# for more than there are, and the kernel shares them, so the cores stay busy
# when a tree is done or a suite waits on its children.
TREE_JOBS ?= $(shell echo $$(( $(JOBS) / 2 + 1 )))
BUILD := build
CMAKE_FLAGS ?= -DSTORAGEDIAG_WERROR=$(if $(CI),ON,OFF)
CONFIGURE := bash scripts/configure-tree.sh
NINJA_FLAGS ?=
BUILD_TREE = cmake --build $(1) -j $(JOBS) $(2) $(if $(NINJA_FLAGS),-- $(NINJA_FLAGS))

# Under make test, each tree's build and each suite leaves its outcome in
# the folder SUITE_STATUS names, a file of its own: "running" from the first
# line of its recipe, "passed" after the last. A recipe that failed leaves
# "running"; one that never started (its build failed) leaves no file.
# scripts/test-summary.sh reads them. Outside make test they do nothing.
SUITE_STATUS ?=
status = $(if $(SUITE_STATUS),@echo $(2) >$(SUITE_STATUS)/$(1),@:)

# ccache keys on paths below the checkout as relative ones, and not on the
# build folder, so that another clone of the same sources (a CI run) finds
# what this one compiled; the debug information may then name the folder of
# the clone that compiled it first.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

deps:
	@bash scripts/install-deps.sh

build: deps
	$(call status,build,running)
	$(CONFIGURE) $(BUILD)/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	$(call BUILD_TREE,$(BUILD)/linux)
	$(call status,build,passed)

dotnet: deps
	$(CONFIGURE) $(BUILD)/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	$(call BUILD_TREE,$(BUILD)/linux,--target dotnet)

build-asan: deps
	$(call status,build-asan,running)
	$(CONFIGURE) $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSTORAGEDIAG_SANITIZE=address,undefined $(CMAKE_FLAGS)
	$(call BUILD_TREE,$(BUILD)/asan)
	$(call status,build-asan,passed)

# ThreadSanitizer covers the threaded parts: the platform's pipes and
# processes, the engine's monitor and cancel paths, and the host callbacks
# of the library's C face. TSAN_SUITES are the test programs (ctest labels)
# and the programs they start.
TSAN_SUITES := platform_tests engine_tests library_tests
build-tsan: deps
	$(call status,build-tsan,running)
	$(CONFIGURE) $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTORAGEDIAG_SANITIZE=thread $(CMAKE_FLAGS)
	$(call BUILD_TREE,$(BUILD)/tsan,--target $(TSAN_SUITES) orvath sdchild)
	$(call status,build-tsan,passed)

build-win64: deps
	$(call status,build-win64,running)
	$(CONFIGURE) $(BUILD)/win64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake $(CMAKE_FLAGS)
	$(call BUILD_TREE,$(BUILD)/win64)
	$(call status,build-win64,passed)

# libFuzzer targets need clang.
build-fuzz: deps
	$(call status,build-fuzz,running)
	$(CONFIGURE) $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DSTORAGEDIAG_FUZZ=ON $(CMAKE_FLAGS)
	$(call BUILD_TREE,$(BUILD)/fuzz)
	$(call status,build-fuzz,passed)

# Each target replays its seed corpus (tests/fuzz/corpus/<name>) and a
# bounded number of mutations of it.
test-fuzz: build-fuzz
	$(call status,fuzz,running)
	cd $(BUILD)/fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz
	$(call status,fuzz,passed)

# Each target for a long bounded time, all side by side; the corpus each
# grows is kept in build/fuzz/long-corpus/<name> for the next run.
FUZZ_SECONDS ?= 300
fuzz: build-fuzz
	@bash scripts/fuzz-long.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)/linux

test-linux: build
	$(call status,linux,running)
	cd $(BUILD)/linux && ctest --output-on-failure -j $(JOBS)
	$(call status,linux,passed)

test-asan: build-asan
	$(call status,asan,running)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)
	$(call status,asan,passed)

test-tsan: build-tsan
	$(call status,tsan,running)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) \
	  -L '^($(subst $() ,|,$(strip $(TSAN_SUITES))))$$'
	$(call status,tsan,passed)

# The wine prefix is made before the tests start, not by the first of them
# (and beside the build, not after it). The wine tests run in one wine
# session (scripts/wine-suite.sh), one program at a time: wineserver has
# been seen to end under parallel load, and the programs running then with it.
WINEPREFIX_DIR := $(abspath $(BUILD))/wineprefix
wineprefix: deps
	$(call status,wineprefix,running)
	STORAGEDIAG_WINEPREFIX=$(WINEPREFIX_DIR) bash scripts/wine-run.sh
	$(call status,wineprefix,passed)

test-win64: build-win64 wineprefix
	$(call status,win64,running)
	cd $(BUILD)/win64 && bash $(CURDIR)/scripts/wine-suite.sh $(WINEPREFIX_DIR) ctest --output-on-failure -j 1
	$(call status,win64,passed)

# All trees side by side; the output of each target is shown whole when it
# is done, so that the suites' reports do not interleave. The wine suite
# runs once the others are done: wine's processes start slowly enough on a
# machine busy with four other suites that a child's start has been seen to
# fail there. A suite that fails stops no other (make -k): every suite whose
# build succeeded runs, and the end names each suite's outcome, counts them
# ("make test: N passed, N failed", a suite that did not run counted as
# failed) and exits non-zero unless all passed.
TEST_STATUS := $(abspath $(BUILD))/test-status
test:
	@rm -rf $(TEST_STATUS) && mkdir -p $(TEST_STATUS)
	@$(MAKE) --no-print-directory -k -j --output-sync=target JOBS=$(TREE_JOBS) NINJA_FLAGS=--quiet \
	  SUITE_STATUS=$(TEST_STATUS) test-linux test-asan test-tsan test-fuzz test-vm build-win64 wineprefix || true
	@if [ "$$(cat $(TEST_STATUS)/build-win64 2>/dev/null)" = passed ]; then \
	  $(MAKE) --no-print-directory -k JOBS=$(JOBS) NINJA_FLAGS=--quiet SUITE_STATUS=$(TEST_STATUS) test-win64 || true; \
	fi
	@bash scripts/test-summary.sh $(TEST_STATUS)

bench: deps
	$(CONFIGURE) $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DSTORAGEDIAG_BENCH=ON -DSTORAGEDIAG_TESTS=OFF
	$(call BUILD_TREE,$(BUILD)/bench)
	@for b in $(BUILD)/bench/bin/bench_*; do case "$$b" in *.exe) ;; *) [ -x "$$b" ] && "$$b";; esac; done

# The qemu test bed's smoke test (docs/real-hardware.md): the smoke program in
# one guest run per scenario, several at once.
.PHONY: test-vm
test-vm: build
	$(call status,vm,running)
	$(if $(SUITE_STATUS),SDVM_SUMMARY=$(SUITE_STATUS)/vm.summary) bash scripts/vm/test-vm.sh $(BUILD)/linux
	$(call status,vm,passed)

clean:
	rm -rf $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=]: the program, its engine, the
# libraries, the .NET binding, the man page and the bash completion of the
# Linux build (docs/host-face.md says where each goes).
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)/linux --prefix $(PREFIX)
