# Front door for a fresh machine: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 15
PREFIX     ?= /usr/local
DESTDIR    ?=
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build test unit-test sanitize-test fuzz-test install-test install run clean

all: build

# The prefix is built in: vantop looks for its configuration in
# $(PREFIX)/etc/vanto last.
build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD)

unit-test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

sanitize-test:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVANTO_SANITIZE=ON -DVANTO_BENCH=OFF
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2

fuzz-test:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTO_FUZZ=ON -DVANTO_SANITIZE=ON
	cmake --build $(FUZZ_BUILD)
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run-all

# vantop and ferrol into $(DESTDIR)$(PREFIX)/bin, their manual pages into
# share/man/man1, the example configuration into share/vanto and, unless one
# is there, as the configuration into etc/vanto.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

install-test: build
	BUILD=$(BUILD) ./tests/install-check

test: unit-test sanitize-test fuzz-test install-test

run: build
	./examples/run-example $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
