# Two entry points: `make demo` and `make test`. Both install what is missing first.
BUILD ?= build/asan
JOBS ?= $(shell nproc)
# A sanitizer compile takes up to 1.2 GB of memory (the message file; most take
# under 0.6 GB): the build runs at most one compile per 1.5 GB, the tests on
# every core.
BUILD_JOBS ?= $(shell n=$$(awk '/MemTotal/ {print int($$2 / 1572864)}' /proc/meminfo); c=$$(nproc); [ $$n -lt 1 ] && n=1; [ $$n -gt $$c ] && n=$$c; echo $$n)
# The test build (sanitizers, line tables) skips the benchmarks; `make release` builds them.
# At -O1 the message variant's nested template helpers are inlined away: without it
# every object that builds a message carries some hundred megabytes of their names.
CMAKE_FLAGS ?= -DVELK_SANITIZE=ON -DVELK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DVELK_BUILD_BENCH=OFF

.PHONY: setup configure build test demo release clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(BUILD_JOBS)

test: build
	@cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 600

release:
	@$(MAKE) build BUILD=build/release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"

demo: setup
	@$(MAKE) --no-print-directory build BUILD=build/release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"
	@bash scripts/demo.sh build/release

clean:
	rm -rf build
