# Front door of the build.  `make run` builds the release tree and starts
# the driver on the bundled world; `make test` builds the release and the
# sanitizer trees and runs every test of both.
PORT ?= 3011
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan run test bench clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build

build-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRIVER_SANITIZE=ON >/dev/null
	@cmake --build build-asan

run: build
	./build/driver $(PORT)

test: build build-asan
	@bash scripts/deps.sh python3
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/deps.sh lua5.4 python3 bc
	@bash bench/run.sh

clean:
	rm -rf build build-asan
