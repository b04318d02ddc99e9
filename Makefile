# The two commands of the README: `make run` and `make test`.
.PHONY: run test deps webapp build clean

deps:
	scripts/install-deps.sh

webapp: deps
	cd webapp && npm run --silent build

build: webapp
	cmake --preset linux
	cmake --build --preset linux

run: build
	scripts/run.sh

test:
	scripts/test-all.sh

clean:
	rm -rf build webapp/dist
