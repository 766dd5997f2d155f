# flashpack: `make` builds everything (one CMake build in build/host, its
# programs in build/bin), `make test` runs every test, `make demo` builds a sample package, inspects it and runs it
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

.PHONY: all deps test demo bench fuzz install deb clean

# tree DIR, CMAKE-ARGS: configures and builds a tree quietly; its output
# goes to DIR/build.log, shown whole when a step fails.  A tree that had
# work to do says how many steps it took.
define tree
	@mkdir -p $(1)
	@{ $(STAMP) cmake $(2) -B $(1) && $(STAMP) MAKEFLAGS= cmake --build $(1) -j$(JOBS); } >$(1)/build.log 2>&1 \
	  || { cat $(1)/build.log; echo "make: building $(1) failed (its log: $(1)/build.log)" >&2; exit 1; }
	@n=$$(grep -cE '^\[ *[0-9]+%\] (Building|Linking|Generating)' $(1)/build.log || true); \
	  [ "$$n" -eq 0 ] || echo "make: $(1): $$n steps (its log: $(1)/build.log)"
endef

all: deps
	$(call tree,build/host,-S . -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DFLASHPACK_BIN=$(CURDIR)/build/bin $(if $(MAINTAINER),"-DFLASHPACK_MAINTAINER=$(MAINTAINER)"))
	@echo "flashpack: programs in build/bin"

deps:
	@bash scripts/deps.sh

test: all
	@cd build/host && ctest --output-on-failure -j$(JOBS)

# pkgtool, the front ends and the man page under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: all
	@cmake --install build/host --prefix $(PREFIX)

# build/flashpack_VERSION_amd64.deb; MAINTAINER="Name <address>" sets its
# maintainer (kept for later builds).
deb: all
	@cpack --config build/host/CPackConfig.cmake -B build >build/cpack.log 2>&1 \
	  || { cat build/cpack.log; echo "make: cpack failed (its log: build/cpack.log)" >&2; exit 1; }
	@ls build/flashpack_*_amd64.deb

demo: all
	@python3 scripts/demo.py

# Each target for FUZZ_SECONDS with JOBS workers (FUZZ_TARGETS: only these);
# corpora and findings in build/fuzz/.
fuzz: all
	@python3 scripts/fuzz.py build/host/fuzz/tests/fuzz/targets.txt $(FUZZ_SECONDS) $(JOBS) build/fuzz $(FUZZ_TARGETS)

bench: all
	@bash bench/run.sh

clean:
	rm -rf build
