# Kalvex Promaze: set-up, build and tests.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build check check-sanitize check-stress clean demo

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
check-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVEX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) check-sanitize

# Every test five times over, sixteen at a time, under a busy loop on every core.
check-stress: build
	BUILD=$(BUILD) scripts/check-stress

# Every program of build/bin; the engine on three real photographs (automatic
# and configured) and the batch runner over a folder of copies of them;
# results in demo-out/.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs
	BUILD=$(BUILD) scripts/demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
