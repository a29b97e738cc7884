# Front door for the README's commands.
#   make test       install what is missing, build, run every test
#   make demo       install what is missing, build, run the demo end to end
#   make test-asan  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   make bench      build and run the benchmarks
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build test build-asan test-asan demo bench format clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 600

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAMU_SANITIZE=ON -DVAMU_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

# intercept_tls_get_addr=0: with it on, the leak check at a window process's exit sometimes
# meets a dynamic-TLS range the interception recorded with garbage bounds, and its tracer
# faults ("Tracer caught signal 11"), failing a process that leaked nothing.
test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	bash scripts/demo.sh

bench: build
	bash scripts/bench.sh

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan
