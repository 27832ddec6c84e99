# Aliases of build.sh; see README.md.
.PHONY: run test build build-asan build-tsan build-fuzz clean

run:
	./build.sh run

test:
	./build.sh test

build build-asan build-tsan build-fuzz:
	./build.sh build $@

clean:
	rm -rf build build-asan build-tsan build-fuzz
