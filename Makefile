# Front door for a fresh machine: `make run`, `make install` and `make test`.
#
# Two kinds of build tree: $(RELEASE_BUILD) holds only the programs, as a
# packager builds them (no GoogleTest, no Google Benchmark, warnings only
# reported), for `make run` and `make install`; the test trees hold
# everything, with warnings as errors.
BUILD         ?= build
CLANG_BUILD   ?= build-clang
ASAN_BUILD    ?= build-asan
FUZZ_BUILD    ?= build-fuzz
RELEASE_BUILD ?= build-release
FUZZ_SECONDS  ?= 15
PREFIX        ?= /usr/local
DESTDIR       ?=
GENERATOR     := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The prefix is built in: vantop looks for its configuration in
# $(PREFIX)/etc/vanto last.
PROGRAMS      := -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVANTO_BENCH=OFF \
                 -DCMAKE_INSTALL_PREFIX=$(PREFIX)
TESTED        := -DCMAKE_BUILD_TYPE=Release -DVANTO_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: all build programs test unit-test clang-test sanitize-test fuzz-test programs-test \
	install-test install run clean

all: build

# Everything (programs, tests, benchmarks) as the tests run it.
build:
	cmake -S . -B $(BUILD) $(GENERATOR) $(TESTED)
	cmake --build $(BUILD)

# vantop and ferrol alone.
programs:
	cmake -S . -B $(RELEASE_BUILD) $(GENERATOR) $(PROGRAMS)
	cmake --build $(RELEASE_BUILD) --target vantop ferrol_program

unit-test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# The same tree built and tested with clang; the crash matrix runs once, in
# the g++ tree.
clang-test:
	CXX=clang++ cmake -S . -B $(CLANG_BUILD) $(GENERATOR) $(TESTED) -DVANTO_CRASH_MATRIX=OFF
	cmake --build $(CLANG_BUILD)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j2

sanitize-test:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVANTO_WERROR=ON \
	  -DVANTO_SANITIZE=ON -DVANTO_BENCH=OFF
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2

fuzz-test:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVANTO_WERROR=ON -DVANTO_FUZZ=ON -DVANTO_SANITIZE=ON
	cmake --build $(FUZZ_BUILD)
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run-all

# The packager's build of all programs, configured as on a machine without
# GoogleTest and Google Benchmark: a configure that asks for either fails.
programs-test:
	cmake -S . -B $(RELEASE_BUILD) $(GENERATOR) $(PROGRAMS) \
	  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build $(RELEASE_BUILD)

# vantop and ferrol into $(DESTDIR)$(PREFIX)/bin without debug information,
# their manual pages into share/man/man1, the example configuration into
# share/vanto and, unless one is there, as the configuration into etc/vanto.
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip

install-test: programs-test
	RELEASE_BUILD=$(RELEASE_BUILD) ./tests/install-check

test: unit-test clang-test sanitize-test fuzz-test install-test

run: programs
	./examples/run-example $(RELEASE_BUILD)

clean:
	rm -rf $(BUILD) $(CLANG_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)
