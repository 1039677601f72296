# The two entry points: `make scan` and `make test`. Both install what is
# missing, build, and are quick when nothing changed.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build scan test clean

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt | setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2

configure: setup $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS) >&2

scan: configure
	@cmake --build $(BUILD) -j $(JOBS) --target clarn-desktop >&2
	@$(BUILD)/clarn-desktop --scan-json --pretty

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
