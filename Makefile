# The two commands of this project:
#   make run   installs what is missing, builds, boots the virtual dashcam
#   make test  installs what is missing, builds, runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build clean

setup:
	@sh scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD) -j$(JOBS)

run: build
	@$(BUILD)/bin/vboard --interactive $(ARGS)

test: build
	@sh scripts/test.sh

clean:
	rm -rf build build-*
