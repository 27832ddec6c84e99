# Set-up and test entry points; see README.md.
JOBS ?= $(shell nproc)

.PHONY: run test deps build build-asan build-tsan build-fuzz clean

run: deps build
	./build/kyv

deps:
	@bash scripts/install-deps.sh

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE=address,undefined >/dev/null
	cmake --build build-asan -j $(JOBS)

build-tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS)

# The library under libFuzzer (clang), with AddressSanitizer and UndefinedBehaviorSanitizer.
build-fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DKYV_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)

# Every suite, in the static build and under the sanitizers; fails on the first red build.
test: deps build build-asan build-tsan build-fuzz
	bash scripts/run-tests.sh build build-asan build-tsan build-fuzz

clean:
	rm -rf build build-asan build-tsan build-fuzz
