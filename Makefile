# The two commands a fresh Debian 12 machine needs: `make run` and `make test`.
BUILD := build
JOBS := $(shell nproc)
# A Node.js that tools/install-deps.sh fetched (where the system has none new enough) comes first.
export PATH := $(CURDIR)/.cache/node/bin:$(PATH)

# `make run` installs what building and running need; the tests, their build and the benchmarks need more.
DEPS :=
build test bench: DEPS := --tests

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@./tools/install-deps.sh $(DEPS)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) --target quibra quibra_tests -j $(JOBS)

run: configure
	@cmake --build $(BUILD) --target quibra -j $(JOBS)
	./$(BUILD)/quibra $(ARGS)

# The type check and the page modules' tests each run under a whole-run limit (tools/run-limited.sh) with a UTF-8
# character type; CTest's entries set theirs and have their own limits.
test: build
	@LC_ALL=C.UTF-8 ./tools/run-limited.sh 300 npm run --silent typecheck
	@LC_ALL=C.UTF-8 ./tools/run-limited.sh 900 npm run --silent test:unit
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@./tools/run-benches.sh $(BUILD)

clean:
	rm -rf $(BUILD) apps/desktop/dist
