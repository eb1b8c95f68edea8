# The dump helper crate's own Rust tests, run on a copy in the build tree: cargo writes Cargo.lock
# beside the manifest, and a test must leave the source tree as it found it.
#   cmake -DSOURCE=<crate folder> -DCOPY=<folder in the build tree> -DCARGO=<cargo> -P this-file
file(GLOB_RECURSE before LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
file(REMOVE_RECURSE ${COPY})
file(MAKE_DIRECTORY ${COPY})
file(COPY ${SOURCE}/ DESTINATION ${COPY} PATTERN Cargo.lock EXCLUDE PATTERN target EXCLUDE)
execute_process(COMMAND ${CARGO} test --manifest-path ${COPY}/Cargo.toml RESULT_VARIABLE result)
file(GLOB_RECURSE after LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the test wrote into the source tree ${SOURCE}: before [${before}], after [${after}]")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cargo test failed: ${result}")
endif()
