# Two entry points, both usable on a fresh Debian machine:
#   make demo   install what is missing, build, and run the programmer against the virtual chip
#   make test   install what is missing, build a Release and an ASan+UBSan build, run every test
SHELL := /bin/bash
JOBS  ?= $(shell nproc)

PACKAGES := cmake make g++ pkg-config qtbase5-dev libgtest-dev googletest \
            clang libclang-rt-14-dev srecord binutils

ifeq ($(shell id -u),0)
SUDO :=
else
SUDO := sudo
endif

.PHONY: all deps build release asan fuzz test demo clean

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
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DMIRX_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DMIRX_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)

build: release

test: fuzz release asan
	ctest --test-dir build/fuzz --output-on-failure
	ctest --test-dir build/release --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir build/asan --output-on-failure -j $(JOBS)

demo: release
	@echo "The console's operations are not connected to the chip yet: the demo of a whole"
	@echo "programming run against the virtual chip (build/release/sim/mirx-sim) arrives with them."

clean:
	rm -rf build
