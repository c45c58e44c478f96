# Two commands do all set-up on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the console top level
#   make test   the same set-up, then every test (release, checking, sanitizer and stress builds)
JOBS ?= $(shell nproc)
CMAKE_GEN := -G "Unix Makefiles"
# Each tree's build and test steps append their wall-clock seconds here; make test prints them.
TIMES := $(CURDIR)/build/times.txt
TIMED := $(CURDIR)/tools/timed.sh run $(TIMES)

.PHONY: all deps release checking sanitize stress run test test-trees test-release test-checking \
	test-sanitize test-stress bench bench-compare bench-cgi bench-queens bench-lint clean

all: release

deps:
	@bash tools/install-deps.sh

release: deps
	@$(TIMED) release/build sh -c 'cmake -S . -B build/release $(CMAKE_GEN) \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build/release -j $(JOBS)'

checking: deps
	@$(TIMED) checking/build sh -c 'cmake -S . -B build/checking $(CMAKE_GEN) \
	  -DCMAKE_BUILD_TYPE=Checking -DORVEL_CHECKING=ON -DORVEL_BUILD_BENCH=OFF >/dev/null && \
	  cmake --build build/checking -j $(JOBS)'

sanitize: deps
	@$(TIMED) sanitize/build sh -c 'cmake -S . -B build/sanitize $(CMAKE_GEN) \
	  -DCMAKE_BUILD_TYPE=Sanitize -DORVEL_SANITIZE=ON -DORVEL_BUILD_BENCH=OFF >/dev/null && \
	  cmake --build build/sanitize -j $(JOBS)'

# The collector stress build: a collection at every allocation site, freed cells poisoned, and
# the invariant checks of the checking build after each collection. Only the end-to-end suite
# runs there (the unit tests keep raw pointers into the stacks between calls, which only the
# normal builds allow), so the unit programs are not built.
stress: deps
	@$(TIMED) stress/build sh -c 'cmake -S . -B build/stress $(CMAKE_GEN) \
	  -DCMAKE_BUILD_TYPE=Checking -DORVEL_CHECKING=ON -DORVEL_GC_STRESS=ON \
	  -DORVEL_HEAP_STRESS=ON -DORVEL_BUILD_BENCH=OFF -DORVEL_BUILD_UNIT=OFF >/dev/null && \
	  cmake --build build/stress -j $(JOBS)'

run: release
	@exec build/release/bin/conrun

test-release: release
	@cd build/release && $(TIMED) release/test ctest --output-on-failure -j $(JOBS)

test-checking: checking
	@cd build/checking && $(TIMED) checking/test ctest --output-on-failure -j $(JOBS)

test-sanitize: sanitize
	@cd build/sanitize && $(TIMED) sanitize/test ctest --output-on-failure -j $(JOBS)

test-stress: stress
	@cd build/stress && $(TIMED) stress/test ctest --output-on-failure -j $(JOBS) -L e2e

test-trees: test-release test-checking test-sanitize test-stress

# Every tree, then the time each step took (printed also when a step fails).
test:
	@mkdir -p build && rm -f $(TIMES)
	@status=0; $(MAKE) --no-print-directory test-trees || status=$$?; \
	  tools/timed.sh print $(TIMES); exit $$status

bench: release
	@for p in build/release/bin/bench_*; do $$p; done

# The program suite under conrun, SWI-Prolog and GNU Prolog, with callgrind counts for conrun.
# Optional: needs swi-prolog-nox, gprolog and valgrind, which nothing else here depends on.
bench-compare: release
	@python3 bench/run_suite.py

# One CGI page through lighttpd (consulted, byte code, SWI-Prolog when installed) and webrun's
# start-up. Optional: valgrind gives the instruction count, swi-prolog-nox the comparison.
bench-cgi: release
	@python3 bench/cgi/cgi_bench.py --bin-dir build/release/bin

# qsplit | qsolve for N = 10, 11 and 12 against SWI-Prolog and GNU Prolog running the same
# predicates in one process. Optional: the systems not installed are left out.
bench-queens: release
	@python3 bench/queens_pipe_bench.py --bin-dir build/release/bin

# orvellint, and the lint interpreted by conrun, on its own source and on generated modules of
# 250 to 1000 predicates.
bench-lint: release
	@python3 bench/lint_bench.py --bin-dir build/release/bin

clean:
	rm -rf build
