# Entry points; the scripts do the work so that CI and people run the same steps.
.PHONY: build test run deps
deps:
	@scripts/install-deps.sh
build:
	@scripts/build.sh
test:
	@scripts/test.sh
run:
	@scripts/run.sh
