# Two commands a machinist or a new developer needs: `make run` and `make test`.
# Both install what is missing first (Debian 12, as root or through sudo).

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `make install` is for the current user unless told otherwise.
PREFIX ?= $(HOME)/.local

.PHONY: all deps build run test bench install uninstall clean test-asan fuzz deb

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# With a display the editor opens as usual. Without one it runs on a private
# X server long enough to take a picture of its window.
run: build
	@if [ -n "$$DISPLAY" ]; then \
		./$(BUILD)/veldo; \
	else \
		sh tools/with-x.sh sh tools/screenshot.sh ./$(BUILD)/veldo $(BUILD)/veldo.png; \
	fi

# CTest shows no output of a skipped test; the line that says why is
# printed after the run.
test: build
	cd $(BUILD) && { sh ../tools/with-x.sh ctest --output-on-failure; status=$$?; \
		grep -h '^SKIPPED:' Testing/Temporary/LastTest.log; exit $$status; }

# The performance figures (docs/performance.md): test programs generated in
# $(BUILD)/bench-data, every measurement in a real window on a private X
# server, BENCH_REPS repetitions each.
BENCH_REPS ?= 5
bench: build
	@sh tools/install-deps.sh bench
	sh tools/with-x.sh sh bench/run.sh $(BUILD) $(BENCH_REPS)

# The same tests built with AddressSanitizer, UndefinedBehaviorSanitizer and
# leak checking. Any report fails the test it comes from; the suppressions
# cover only leaks inside the toolkit and the libraries under it. GTK's
# accessibility bridge stays unloaded (NO_AT_BRIDGE): it keeps its bus
# connection for the life of the process, and on a private X server there is
# no one to talk to anyway.
ASAN_BUILD ?= build-asan
ASAN_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
ASAN_ENV = NO_AT_BRIDGE=1 \
	ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
		"-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(ASAN_FLAGS)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && sh ../tools/with-x.sh env $(ASAN_ENV) ctest --output-on-failure

# Coverage-guided fuzzing of the lexer for FUZZ_SECONDS (clang's libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer). The corpus grows in
# $(FUZZ_BUILD)/corpus from the golden samples; a finding is saved in
# $(FUZZ_BUILD)/findings and fails the target. The motion interpreter the
# same way for FUZZ_SECONDS (its corpus in $(FUZZ_BUILD)/toolpath-corpus,
# from tests/toolpath), and its re-runs after random edits with a fresh seed. Then the random run of editing
# actions checks the colours on screen for another FUZZ_SECONDS with a fresh
# seed, and the random user session (opening, editing, saving, closing and
# quitting while other programs change the files and the disk fills up)
# checks for FUZZ_SECONDS more that no work is lost; a failure of either
# prints the seed and the actions. The recovery journal's reader is fuzzed
# for FUZZ_SECONDS too, from tests/fuzz/journal_seeds, and a VELDO is killed
# in 50 random sessions, each recovered by the next start.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# KILL_RUNS: how many random kills the recovery journal takes (a run of 50
# lasts about ten minutes on a fast machine).
KILL_RUNS ?= 50
fuzz: build
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	rm -rf $(FUZZ_BUILD)/seeds
	mkdir -p $(FUZZ_BUILD)/seeds $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/findings
	cp tests/golden/*.ngc $(FUZZ_BUILD)/seeds/
	./$(FUZZ_BUILD)/lexer_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=25 -print_final_stats=1 \
		-artifact_prefix=$(FUZZ_BUILD)/findings/ $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/seeds
	mkdir -p $(FUZZ_BUILD)/journal-corpus
	./$(FUZZ_BUILD)/journal_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=25 -print_final_stats=1 \
		-artifact_prefix=$(FUZZ_BUILD)/findings/ $(FUZZ_BUILD)/journal-corpus tests/fuzz/journal_seeds
	mkdir -p $(FUZZ_BUILD)/toolpath-seeds $(FUZZ_BUILD)/toolpath-corpus
	cp tests/toolpath/*.ngc $(FUZZ_BUILD)/toolpath-seeds/
	./$(FUZZ_BUILD)/toolpath_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=25 -print_final_stats=1 \
		-artifact_prefix=$(FUZZ_BUILD)/findings/ $(FUZZ_BUILD)/toolpath-corpus $(FUZZ_BUILD)/toolpath-seeds
	cd $(BUILD) && TOOLPATH_RUN_SEED=random TOOLPATH_RUN_SECONDS=$(FUZZ_SECONDS) \
		./unit_tests --gtest_filter='ToolpathIncremental.RandomEdits*'
	cd $(BUILD) && COLOUR_RUN_SEED=random COLOUR_RUN_SECONDS=$(FUZZ_SECONDS) \
		sh ../tools/with-x.sh ./gui_tests --gtest_filter='ColourRandomRun.*'
	cd $(BUILD) && SESSION_RUN_SEED=random SESSION_RUN_SECONDS=$(FUZZ_SECONDS) \
		sh ../tools/with-x.sh ./gui_tests --gtest_filter='SessionRandomRun.*'
	cd $(BUILD) && JOURNAL_KILL_SEED=random JOURNAL_KILL_RUNS=$(KILL_RUNS) sh ../tools/with-x.sh ./journal_kill_test

# The program with its help and resource file in $(PREFIX)/lib/veldo, the
# command $(PREFIX)/bin/veldo, a desktop entry, the icon and the G-code file
# type. PREFIX=/usr/local (as root) installs for everyone.
install: build
	sh tools/install.sh install "$(PREFIX)" "$(BUILD)/veldo"

uninstall:
	sh tools/install.sh uninstall "$(PREFIX)"

# The Debian package, built from source by debhelper (debian/), and checked
# by lintian: any error or warning fails the target. The .deb and its
# .changes land in $(DEB_OUT).
DEB_OUT ?= build-deb
deb: deps
	sh tools/build-deb.sh . $(DEB_OUT)
	lintian --fail-on error,warning --info $(DEB_OUT)/veldo_*.changes

clean:
	rm -rf $(BUILD)
