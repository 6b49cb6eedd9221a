# Front door of the build.
#   make run    release tree, only the driver, then starts it on lib/
#               (WS_PORT=n also opens the WebSocket port with the web client)
#   make test   the release, sanitizer and clang trees, then every test of each
#   make bench  the benchmarks of bench/ against Lua and Python
#   make install PREFIX=/opt/lpc   driver and hname in PREFIX/bin, the world
#               in PREFIX/lib, which is then the driver's default mudlib
# The trees are built with warnings as errors (WERROR=OFF turns that off).
PORT ?= 3011
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
WERROR ?= ON

CMAKE_GEN = cmake -G Ninja -DDRIVER_WERROR=$(WERROR)
# The clang tree: ASan and UBSan around the threaded dispatch loop with its
# fused paths (the sanitizer tree runs the plain switch), and the fuzz
# targets, which are only built here, so that they keep compiling.
CLANG_FLAGS = -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DDRIVER_SANITIZE=ON \
              -DDRIVER_THREADED_DISPATCH=ON -DDRIVER_FUZZ=ON

.PHONY: all deps deps-test build build-asan build-clang configure-build run test bench clean install

all: build

deps:
	@bash scripts/deps.sh

# What only the tests need: clang with its runtime libraries (libFuzzer is
# in libclang-rt-14-dev, which the clang package only recommends),
# python3, with which the test scripts find free ports, and the real
# clients that the world's tests drive inside tmux, openssl, whose
# s_client talks to the TLS port and which makes the tests' throwaway
# certificates, and headless Chromium with its WebDriver for the web
# client page.
deps-test:
	@bash scripts/deps.sh clang libclang-rt-14-dev python3 telnet tmux tintin++ openssl chromium chromium-driver

configure-build: deps
	@$(CMAKE_GEN) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure-build
	@cmake --build build

build-asan: deps
	@$(CMAKE_GEN) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDRIVER_SANITIZE=ON >/dev/null
	@cmake --build build-asan

build-clang: deps deps-test
	@$(CMAKE_GEN) -S . -B build-clang $(CLANG_FLAGS) >/dev/null
	@cmake --build build-clang

run: configure-build
	@cmake --build build --target driver
	./build/driver $(if $(WS_PORT),--ws-port=$(WS_PORT)) $(PORT)

test: deps-test build build-asan build-clang
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS)

# Its own tree, build-install/, since the default mudlib and the resolver's
# directory are compiled in: they name the installed ones.  Nothing is
# written outside PREFIX (and that tree).
INSTALL_DIR = $(abspath $(PREFIX))
INSTALL_BUILD ?= build-install
install: deps
	@$(CMAKE_GEN) -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRIVER_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(INSTALL_DIR) -DDRIVER_LIB_DIR=$(INSTALL_DIR)/lib \
	  -DDRIVER_BIN_DIR=$(INSTALL_DIR)/bin >/dev/null
	@cmake --build $(INSTALL_BUILD) --target driver hname
	@cmake --install $(INSTALL_BUILD) >/dev/null

bench: configure-build
	@bash scripts/deps.sh lua5.4 python3 bc
	@cmake --build build --target driver
	@bash bench/run.sh

clean:
	rm -rf build build-asan build-clang build-install
