# The two commands of this project:
#   make run   installs what is missing, builds, boots the virtual dashcam
#              (PANEL=8080: with its front panel at http://127.0.0.1:8080/)
#   make test  installs what is missing, builds, runs every test
# Longer runs, not part of make test:
#   make fuzz [FUZZ_SECONDS=60]       every fuzz target for that long
#   make powercut [CUTS=3000] [SEED=1] a long power-cut campaign on the board
# The recorder's build (make test runs it too):
#   make armel                        dvrctl, gpsfeed, gpslog for the unit's ARM
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CUTS ?= 3000
SEED ?= 1

.PHONY: run test setup build clean fuzz powercut armel

setup:
	@sh scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD) -j$(JOBS)

# PANEL=[ADDR:]PORT also serves the front panel in the browser.
PANEL ?=
run: build
	@$(BUILD)/bin/vboard --interactive $(if $(PANEL),--panel $(PANEL)) $(ARGS)

test: build
	@sh scripts/test.sh

armel: setup
	@JOBS=$(JOBS) sh scripts/armel.sh

fuzz: setup
	@sh scripts/fuzz.sh $(FUZZ_SECONDS)

# The settings campaign of tests/config with many cuts; prints its figures.
powercut: build
	@DVR_POWERCUT_CUTS=$(CUTS) DVR_POWERCUT_SEED=$(SEED) $(BUILD)/bin/test_config_powercut

clean:
	rm -rf build build-*
