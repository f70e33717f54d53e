# Entry points, all usable on a fresh Debian machine:
#   make demo   install what is missing, build, and run the programmer against the virtual chip
#   make test   install what is missing, build a Release and an ASan+UBSan build, run every test
#   make check  the quick loop: the Release build and its unit tests only (ctest -L unit)
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
# The Release build of release, check, demo and test.
RELEASE_DIR ?= build/release

PACKAGES := cmake make g++ pkg-config qtbase5-dev libgtest-dev googletest \
            clang libclang-rt-14-dev srecord binutils

ifeq ($(shell id -u),0)
SUDO :=
else
SUDO := sudo
endif

.PHONY: all deps build release asan fuzz test check demo clean

all: release

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DMIRX_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DMIRX_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)

build: release

test: fuzz release asan
	ctest --test-dir build/fuzz --output-on-failure
	ctest --test-dir $(RELEASE_DIR) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir build/asan --output-on-failure -j $(JOBS)

check: release
	ctest --test-dir $(RELEASE_DIR) -L unit --output-on-failure -j $(JOBS)

# The programmer against the virtual chip on the example firmware (examples/demo.sh).
demo: release
	bash examples/demo.sh $(RELEASE_DIR)

clean:
	rm -rf build
