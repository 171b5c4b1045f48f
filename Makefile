# Front door for building, running and testing. See README.md.
.PHONY: deps build run test test-asan test-tsan bench fuzz fonts icons clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
# Seconds a test process (a shard of a test binary) may run before ctest takes
# it for hung: far beyond what a busy 2-core machine needs, so that only a hang
# reaches it (tests bound their own waits the same way, tests/support/test_env.h).
TEST_TIMEOUT ?= 1500
# Seconds each fuzz target runs; crash inputs land in build-fuzz/crashes/.
FUZZ_SECONDS ?= 60
FUZZ_HOME = $(CURDIR)/build-fuzz/home
FUZZ_TMP = $(CURDIR)/build-fuzz/tmp
# Lists the tests that stepped aside for a song missing from the corpus
# folder (tests/support/corpus.h), one line each, from the run's log.
CORPUS_SKIPS = grep -h '^corpus: ' Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

run: build
	./build/kalder $(ARGS)

# Both sanitizer builds and their tests; each also on its own.
test: test-asan test-tsan

test-asan: deps
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALDER_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	@cd build-test && $(CORPUS_SKIPS)

# The thread build holds only the libraries and tests/tsan.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALDER_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)
	@cd build-tsan && $(CORPUS_SKIPS)

bench: build
	cmake --build build -j $(JOBS) --target benchmarks
	@for b in build/bench/*_bench; do "$$b" --benchmark_min_time=0.05 || exit 1; done

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALDER_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	mkdir -p build-fuzz/home build-fuzz/tmp build-fuzz/crashes
	HOME=$(FUZZ_HOME) TMPDIR=$(FUZZ_TMP) build-fuzz/fuzz/fuzz_seeds build-fuzz/corpus
	@for f in build-fuzz/fuzz/*_fuzz; do \
		n=$$(basename $$f _fuzz); \
		echo "fuzzing $$n for $(FUZZ_SECONDS) s"; \
		HOME=$(FUZZ_HOME) TMPDIR=$(FUZZ_TMP) "$$f" build-fuzz/corpus/$$n -max_total_time=$(FUZZ_SECONDS) -timeout=25 \
			-close_fd_mask=1 -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/$$n- || exit 1; \
	done

# Regenerates the committed wm/font_data.cpp from the X11 misc-fixed 5x8 and
# 6x12 fonts (needs xfonts-base and pcf2bdf; building and testing do not).
FONT_DIR ?= /usr/share/fonts/X11/misc
FONT_TMP = build-fonts-data

fonts:
	@for f in 5x8 6x12; do [ -f $(FONT_DIR)/$$f.pcf.gz ] || { echo "fonts: $(FONT_DIR)/$$f.pcf.gz missing (package xfonts-base)" >&2; exit 1; }; done
	mkdir -p $(FONT_TMP)
	pcf2bdf -o $(FONT_TMP)/5x8.bdf $(FONT_DIR)/5x8.pcf.gz
	pcf2bdf -o $(FONT_TMP)/6x12.bdf $(FONT_DIR)/6x12.pcf.gz
	$(CXX) -std=c++20 -O2 -Wall -Wextra -fno-exceptions -fno-rtti -o $(FONT_TMP)/mkfonts tools/mkfonts.cpp
	$(FONT_TMP)/mkfonts $(FONT_TMP)/5x8.bdf $(FONT_TMP)/6x12.bdf tools/picture_glyphs.txt wm/font_data.cpp

# Redraws the committed button-icon atlases app/icons/icons_{128,256,512}.png.
icons:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build --target make_icons
	build/make_icons app/icons

clean:
	rm -rf build build-test build-tsan build-fuzz build-fonts-data
