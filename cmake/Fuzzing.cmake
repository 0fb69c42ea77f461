# The fuzz build: every target, the core as much as the fuzz targets, is compiled with
# libFuzzer's coverage instrumentation (so that the fuzzer is guided by the branches of the code
# it drives) and with AddressSanitizer and UndefinedBehaviorSanitizer (so that any finding stops
# the run with its input). Set here, before any target is made, for the whole build.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz build needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
set(PELMATIC_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${PELMATIC_FUZZ_SANITIZERS})
add_link_options(${PELMATIC_FUZZ_SANITIZERS})
