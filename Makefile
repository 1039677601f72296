# The two entry points: `make scan` and `make test`. Both install what is
# missing, build, and are quick when nothing changed. `make scan` needs only
# what building the program needs; `make build` and `make test` add what the
# tests need and build the tests too.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup setup-tests configure configure-tests build scan test clean

all: build

setup:
	@scripts/setup.sh build

setup-tests:
	@scripts/setup.sh build test

# A build folder made by `make scan` may have been configured without the
# tests (no test framework then); the test targets configure it again with
# them.
configure: setup
	@[ -f $(BUILD)/build.ninja ] || $(CMAKE_CONFIGURE) >&2

configure-tests: setup-tests
	@grep -qx 'CLARN_TESTS:STRING=ON' $(BUILD)/CMakeCache.txt 2>/dev/null && [ -f $(BUILD)/build.ninja ] \
	  || $(CMAKE_CONFIGURE) -DCLARN_TESTS=ON >&2

build: configure-tests
	@cmake --build $(BUILD) -j $(JOBS) >&2

scan: configure
	@cmake --build $(BUILD) -j $(JOBS) --target clarn-desktop >&2
	@$(BUILD)/clarn-desktop --scan-json --pretty

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
