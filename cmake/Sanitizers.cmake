# AddressSanitizer and UndefinedBehaviorSanitizer for every target; any finding stops the run.
set(PELMATIC_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(${PELMATIC_SANITIZER_FLAGS})
add_link_options(${PELMATIC_SANITIZER_FLAGS})
