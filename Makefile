# Front door for building, running and testing. See README.md.
.PHONY: deps build run test bench fuzz clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

run: build
	./build/kalder $(ARGS)

test: deps
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALDER_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALDER_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	cmake --build build -j $(JOBS) --target benchmarks
	@for b in build/bench/*_bench; do "$$b" --benchmark_min_time=0.05 || exit 1; done

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALDER_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@for f in build-fuzz/fuzz/*_fuzz; do "$$f" -max_total_time=20 || exit 1; done

clean:
	rm -rf build build-test build-tsan build-fuzz
