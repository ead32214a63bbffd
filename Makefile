# Entry points. Each one first installs what this machine lacks.
#   make demo   build, then run storagediag on the built-in simulated machine: the device
#               list, a short test of the first device and its SMART log (in build/linux/demo-work)
#   make test   every test: Linux (with the .NET tests under mono), Linux under ASan+UBSan and TSan,
#               fuzz targets, Windows under wine
#   make build  the Linux build only
#   make dotnet the .NET assemblies (StorageDiag.Net.dll, the stand-ins Kessom.dll and Pavrin.dll, the tests)
.PHONY: deps build dotnet build-asan build-tsan build-win64 build-fuzz demo test test-linux test-asan test-tsan test-win64 test-fuzz bench clean

JOBS ?= $(shell nproc)
BUILD := build
CMAKE_FLAGS ?= -DSTORAGEDIAG_WERROR=$(if $(CI),ON,OFF)

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD)/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/linux -j $(JOBS)

dotnet: deps
	cmake -S . -B $(BUILD)/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/linux -j $(JOBS) --target dotnet

build-asan: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSTORAGEDIAG_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

# ThreadSanitizer covers the threaded parts: the platform's pipes and
# processes, the engine's monitor and cancel paths, and the host callbacks
# of the library's C face.
TSAN_SUITES := platform_tests engine_tests library_tests orvath sdchild
build-tsan: deps
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTORAGEDIAG_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_SUITES)

build-win64: deps
	cmake -S . -B $(BUILD)/win64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/win64 -j $(JOBS)

# libFuzzer targets need clang; each runs for a bounded time.
build-fuzz: deps
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DSTORAGEDIAG_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS)

test-fuzz: build-fuzz
	cd $(BUILD)/fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz

demo: build
	@bash scripts/demo.sh $(BUILD)/linux

test-linux: build
	cd $(BUILD)/linux && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R '^(platform|engine|library)_tests$$'

# The wine prefix is made before the tests start, not by the first of them;
# the programs run one at a time (wineserver has been seen to fail under
# parallel load).
test-win64: build-win64
	STORAGEDIAG_WINEPREFIX=$(abspath $(BUILD))/wineprefix bash scripts/wine-run.sh
	cd $(BUILD)/win64 && STORAGEDIAG_WINEPREFIX=$(abspath $(BUILD))/wineprefix ctest --output-on-failure -j 1

test: test-linux test-asan test-tsan test-fuzz test-win64
	@echo "make test: all suites passed"

bench: deps
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DSTORAGEDIAG_BENCH=ON -DSTORAGEDIAG_TESTS=OFF >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	@for b in $(BUILD)/bench/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

# The qemu test bed's smoke test (docs/real-hardware.md): the smoke program in
# one guest run per scenario, several at once.
.PHONY: test-vm
test-vm: build
	bash scripts/vm/test-vm.sh $(BUILD)/linux

clean:
	rm -rf $(BUILD)
