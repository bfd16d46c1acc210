# libFuzzer targets (clang): the version parser and the installed-product
# check over the in-memory platform, with ASan and UBSan.
set(FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
foreach(target launcher_core launcher_fake)
  target_compile_options(${target} PRIVATE ${FUZZ_FLAGS})
endforeach()
foreach(fuzzer version_fuzzer installed_product_fuzzer)
  add_executable(${fuzzer} tests/fuzz/${fuzzer}.cpp)
  target_link_libraries(${fuzzer} PRIVATE launcher_fake)
  target_compile_options(${fuzzer} PRIVATE ${FUZZ_FLAGS})
  target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
