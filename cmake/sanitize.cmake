# AddressSanitizer and UBSan for second builds of host tests and the code
# they test: a byte written one past a buffer, which a plain build may never
# notice, stops such a test.
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

function(target_sanitize target)
  target_compile_options(${target} PRIVATE ${SANITIZE_FLAGS})
  target_link_options(${target} PUBLIC ${SANITIZE_FLAGS})
endfunction()
