# Entry points on a fresh Debian 12 machine:
#   make run    install dependencies, build the self-test executable, run it
#   make test   install dependencies, build, check formatting and layering,
#               run every test with throwaway PostgreSQL and Redis servers
#               on loopback
#   make check  everything CI runs: make test, the fuzz corpus replay, the
#               workbench page in a browser and the sanitizer builds
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-browser check bench fuzz sanitize clean

all: build

deps:
	bash scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the program it runs; `make build` builds everything.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target model_selftest
	./$(BUILD)/modules/config/model/model_selftest

test: build
	bash scripts/test.sh $(BUILD)

test-browser: build
	bash scripts/test-browser.sh $(BUILD)

check: build
	bash scripts/check.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)

fuzz: deps
	bash scripts/fuzz.sh

sanitize: deps
	bash scripts/test-sanitizers.sh
