# The two commands a fresh Debian 12 machine needs: `make run` and `make test`.
BUILD := build
JOBS := $(shell nproc)
# A Node.js that tools/install-deps.sh fetched (where the system has none new enough) comes first.
export PATH := $(CURDIR)/.cache/node/bin:$(PATH)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@./tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) --target quibra quibra_tests -j $(JOBS)

run: configure
	@cmake --build $(BUILD) --target quibra -j $(JOBS)
	./$(BUILD)/quibra $(ARGS)

test: build
	npm run --silent typecheck
	npm run --silent test:unit
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@./tools/run-benches.sh $(BUILD)

clean:
	rm -rf $(BUILD) apps/desktop/dist
