# flashpack: `make` builds the three builds into build/, `make test` runs
# every test, `make demo` builds a sample package, inspects it and runs it
# in DOSBox and under Wine (outputs in build/demo/), `make fuzz` runs every
# fuzz target for FUZZ_SECONDS on all cores.
# scripts/deps.sh installs whatever Debian packages are missing first.

JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
BUILD_TYPE ?= RelWithDebInfo

# Every PE the build links takes its TimeDateStamp from SOURCE_DATE_EPOCH:
# the user's, else the commit's time, so that a build of a tagged commit
# gives the same bytes anywhere (the toolchain files write 0 when neither
# is known).  Only the build steps see it: pkgtool reads it too, and the
# tests set it themselves where they want it.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
STAMP := $(if $(SOURCE_DATE_EPOCH),SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH))

FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?=

.PHONY: all deps host win dos test demo bench fuzz install deb clean

all: host win dos

deps:
	@bash scripts/deps.sh

host: deps
	@$(STAMP) cmake -S . -B build/host -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	       $(if $(MAINTAINER),"-DFLASHPACK_MAINTAINER=$(MAINTAINER)") >/dev/null
	@$(STAMP) cmake --build build/host -j$(JOBS)

# The Windows program and its test programs (mingw-w64, static), from one
# source list for both architectures: x86_64 in build/win, i686 in build/win32;
# and pkgtool.exe, pkgtool for Windows (x86_64), in build/win.
win: deps
	@$(STAMP) cmake -S win -B build/win -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	       -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@$(STAMP) cmake --build build/win -j$(JOBS)
	@$(STAMP) cmake -S win -B build/win32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-i686.cmake \
	       -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@$(STAMP) cmake --build build/win32 -j$(JOBS)

# The 16-bit DOS program and its test programs.
dos: deps
	@cmake -S dos -B build/dos -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/dos16.cmake >/dev/null
	@$(STAMP) cmake --build build/dos -j$(JOBS)

test: all
	@cd build/host && ctest --output-on-failure -j$(JOBS)

# pkgtool, the front ends and the man page under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: all
	@cmake --install build/host --prefix $(PREFIX)

# build/flashpack_VERSION_amd64.deb; MAINTAINER="Name <address>" sets its
# maintainer (kept for later builds).
deb: all
	@cpack --config build/host/CPackConfig.cmake -B build >/dev/null && ls build/flashpack_*_amd64.deb

demo: all
	@python3 scripts/demo.py

# Each target for FUZZ_SECONDS with JOBS workers (FUZZ_TARGETS: only these);
# corpora and findings in build/fuzz/.
fuzz: host
	@python3 scripts/fuzz.py build/host/tests/fuzz/targets.txt $(FUZZ_SECONDS) $(JOBS) build/fuzz $(FUZZ_TARGETS)

bench: all
	@bash bench/run.sh

clean:
	rm -rf build
