# Two commands a machinist or a new developer needs: `make run` and `make test`.
# Both install what is missing first (Debian 12, as root or through sudo).

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# With a display the editor opens as usual. Without one it runs on a private
# X server long enough to take a picture of its window.
run: build
	@if [ -n "$$DISPLAY" ]; then \
		./$(BUILD)/veldo; \
	else \
		sh tools/with-x.sh sh tools/screenshot.sh ./$(BUILD)/veldo $(BUILD)/veldo.png; \
	fi

test: build
	cd $(BUILD) && sh ../tools/with-x.sh ctest --output-on-failure

clean:
	rm -rf $(BUILD)
