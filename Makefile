# Entry points, all usable on a fresh Debian machine:
#   make demo   install what is missing, build, and run the programmer against the virtual chip
#   make test   install what is missing, build a Release and an ASan+UBSan build, run every test
#   make check  the quick loop: the Release build and its unit tests only (ctest -L unit)
#   make deb    the Debian packages mirx-isp and mirx-isp-sim of the Release build
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
# The Release build of release, check, deb and test.
RELEASE_DIR ?= build/release
# The demo's own Release build: the two programs only, no tests (MIRX_BUILD_TESTS=OFF).
DEMO_DIR ?= build/demo
# Warnings are errors in the builds of release, asan, fuzz and so of make test and CI.
WERROR ?= ON
# No "Entering directory" lines from the makes that cmake --build runs.
MAKEFLAGS += --no-print-directory

# What the demo needs: the compiler, CMake, Qt 5 Core, libelf (ELF input) and Unicorn (the core
# of the virtual chip, which runs the code GO starts).
DEMO_PACKAGES := cmake make g++ pkg-config qtbase5-dev libelf-dev libunicorn-dev
# Everything else: the tests (GoogleTest), the fuzz build (clang), the test tools.
PACKAGES := $(DEMO_PACKAGES) libgtest-dev googletest \
            clang libclang-rt-14-dev srecord binutils binutils-arm-none-eabi \
            groff-base dpkg-dev file clang-format lintian
# Installed by make bench only (the plot of docs/performance.md).
BENCH_PACKAGES := gnuplot-nox

ifeq ($(shell id -u),0)
SUDO :=
else
SUDO := sudo
endif

.PHONY: all deps demo-deps build release asan fuzz test check demo deb clean

all: release

# $(call install_missing,PACKAGE...): installs those of the packages that are not installed.
define install_missing
	@missing=""; for p in $(1); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

demo-deps:
	$(call install_missing,$(DEMO_PACKAGES))

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DMIRX_WERROR=$(WERROR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DMIRX_SANITIZE=ON -DMIRX_WERROR=$(WERROR)
	cmake --build build/asan -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DMIRX_FUZZ=ON -DMIRX_WERROR=$(WERROR)
	cmake --build build/fuzz -j $(JOBS)

# Each fuzzer of FUZZERS for FUZZ_SECONDS on a copy of its seeds (tests/fuzz); all of them run
# even when one finds something, and the target fails if any did.
FUZZ_SECONDS ?= 600
FUZZERS ?= hex walk chip srec
.PHONY: fuzz-long
fuzz-long: fuzz
	@failed=""; for f in $(FUZZERS); do \
	    MIRX_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	        cmake --build build/fuzz --target fuzz-long-$$f || failed="$$failed $$f"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz-long: failed:$$failed (see above)"; exit 1; fi

build: release

# The flash checksum helper (stub/): assembled and linked with the ARM binutils into
# src/target/crcstub_image.cpp, which is committed so that a build needs no cross tools.
.PHONY: stub
stub:
	$(call install_missing,binutils-arm-none-eabi)
	bash stub/generate.sh src/target/crcstub_image.cpp

test: fuzz release asan
	ctest --test-dir build/fuzz --output-on-failure
	ctest --test-dir $(RELEASE_DIR) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir build/asan --output-on-failure -j $(JOBS)

check: release format-check
	ctest --test-dir $(RELEASE_DIR) -L unit --output-on-failure -j $(JOBS)

# The committed .clang-format over every C++ source: format-check reports the files that differ
# (and fails), format rewrites them.
FORMAT_FILES = $(wildcard $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h'))
.PHONY: format-check format
format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format-check: all files formatted"

format:
	clang-format -i $(FORMAT_FILES)

# The programmer against the virtual chip on the example firmware (examples/demo.sh), from a
# build of the two programs it runs: none of the test tools is needed.
demo: demo-deps
	cmake -S . -B $(DEMO_DIR) -DCMAKE_BUILD_TYPE=Release -DMIRX_BUILD_TESTS=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS) --target Mirx_ISP_Console mirx-sim
	bash examples/demo.sh $(DEMO_DIR)

# The benchmark (bench/, about 30 minutes; not part of make test): the programmer against
# mirx-sim on a line paced both ways, measured against each job's floor. Regenerates
# docs/performance.md and docs/performance.svg; prints whether each target is met and fails only
# when a run did not program or read the chip correctly.
.PHONY: bench
bench: PACKAGES += $(BENCH_PACKAGES)
bench: release
	$(RELEASE_DIR)/bench/mirx-bench --build $(RELEASE_DIR) --doc docs/performance.md; \
	status=$$?; \
	gnuplot -c bench/performance.gp $(RELEASE_DIR)/bench-work docs/performance.svg && \
	    echo "Plot: docs/performance.svg"; \
	exit $$status

# The soak (tests/soak, not part of make test; about 7 minutes): SOAK_SESSIONS full sessions of the
# ASan+UBSan console against one mirx-sim per chip-type class. Every session must succeed without
# a sanitizer report, and the simulators' descriptors and memory must stay flat.
SOAK_SESSIONS ?= 200
.PHONY: soak
soak: asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    bash tests/soak/soak.sh build/asan/src/console/Mirx_ISP_Console build/asan/sim/mirx-sim \
	    $(SOAK_SESSIONS)

# The Debian packages (cmake/Packaging.cmake), written into the Release build directory.
deb: release
	cd $(RELEASE_DIR) && cpack -G DEB

clean:
	rm -rf build
