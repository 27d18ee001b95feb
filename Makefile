# Two commands a machinist or a new developer needs: `make run` and `make test`.
# Both install what is missing first (Debian 12, as root or through sudo).

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `make install` is for the current user unless told otherwise.
PREFIX ?= $(HOME)/.local

.PHONY: all deps build run test install uninstall clean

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

# The program with its help and resource file in $(PREFIX)/lib/veldo, the
# command $(PREFIX)/bin/veldo, a desktop entry, the icon and the G-code file
# type. PREFIX=/usr/local (as root) installs for everyone.
install: build
	sh tools/install.sh install "$(PREFIX)" "$(BUILD)/veldo"

uninstall:
	sh tools/install.sh uninstall "$(PREFIX)"

clean:
	rm -rf $(BUILD)
