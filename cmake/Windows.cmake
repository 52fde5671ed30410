# The Windows build (cross-built with cmake/mingw-w64.cmake, tested under wine64): lockcore and
# the unit tests of what it builds. Not the window nor the uploader (docs/windows.md). Included
# from CMakeLists.txt, which stops after it: the Linux targets below it need GTK and friends.

# Static runtimes: the .exe files start on any Windows without mingw's DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10's API level; UNICODE so that every system call used takes wide (UTF-16) strings.
add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE)

# --- lockcore: the portable part, with the Windows backends of its seams. ----------------------
add_library(lockcore STATIC
  lockcore/Unicode.cpp lockcore/LockedPage.cpp lockcore/TextDecoding.cpp lockcore/BodyMarkup.cpp
  lockcore/PageChecks.cpp lockcore/PageFormat.cpp lockcore/StrongPage.cpp lockcore/StrongPageV2.cpp
  lockcore/Base64.cpp lockcore/PageCipher.cpp lockcore/PromptLook.cpp lockcore/OwnerTemplate.cpp lockcore/AuditWords.cpp
  lockcore/PlainText.cpp lockcore/HtmlEntities.c lockcore/SealedFile.cpp lockcore/ExcludePattern.cpp
  lockcore/CryptoWindows.cpp lockcore/LegacyCharsetsWindows.cpp
  lockcore/Files.cpp lockcore/FilesWindows.cpp lockcore/AtomicFileWindows.cpp lockcore/EndingSignals.cpp lockcore/EndingSignalsWindows.cpp
  lockcore/FolderJob.cpp lockcore/KeyRing.cpp lockcore/InlineAssets.cpp lockcore/Audit.cpp lockcore/Decompress.cpp)
include(cmake/StrongPageTemplates.cmake)
veilmark_strong_page_templates(lockcore)
veilmark_layer(lockcore lockcore lockcore)
# zlib from Debian's libz-mingw-w64-dev; there is no brotli for mingw-w64 in Debian, so the leak
# audit reports a .br file as not read (lockcore/Decompress.cpp).
find_package(ZLIB REQUIRED)
set_source_files_properties(lockcore/Decompress.cpp PROPERTIES COMPILE_DEFINITIONS VEILMARK_WITHOUT_BROTLI)
# gmtime_r, which mingw-w64 offers under this name.
set_source_files_properties(lockcore/KeyRing.cpp PROPERTIES COMPILE_DEFINITIONS _POSIX_THREAD_SAFE_FUNCTIONS)
# nlohmann/json is header only: Debian's copy, without the rest of /usr/include.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/json-include")
file(CREATE_LINK /usr/include/nlohmann "${CMAKE_BINARY_DIR}/json-include/nlohmann" SYMBOLIC)
target_include_directories(lockcore SYSTEM PRIVATE "${CMAKE_BINARY_DIR}/json-include")
target_link_libraries(lockcore PRIVATE lexbor_static bcrypt ZLIB::ZLIB)

# --- veilmark-cli.exe: the command line, with a Windows entry (wide arguments, binary streams,
# the console prompt) and a manifest that makes its narrow code page UTF-8. ---------------------
add_library(veilmark_cli STATIC cli/Cli.cpp cli/CommandLine.cpp cli/FolderCommand.cpp cli/KeyRingCommand.cpp
  cli/AuditCommand.cpp cli/Options.cpp cli/Password.cpp)
veilmark_layer(veilmark_cli cli cli lockcore)
target_link_libraries(veilmark_cli PUBLIC lockcore PRIVATE veilmark_version)
configure_file(cli/veilmark-cli.rc.in "${CMAKE_BINARY_DIR}/veilmark-cli.rc" @ONLY)
add_executable(veilmark-cli cli/WindowsMain.cpp "${CMAKE_BINARY_DIR}/veilmark-cli.rc")
target_link_libraries(veilmark-cli PRIVATE veilmark_cli)
target_link_options(veilmark-cli PRIVATE -municode)

# The appended-block format (header only).
add_library(veilmark_block_format INTERFACE)
veilmark_layer(veilmark_block_format block-format "Main Application")

# --- Tests, run under wine64 (CMAKE_CROSSCOMPILING_EMULATOR) ------------------------------------
include(CTest)
if(BUILD_TESTING)
  # GoogleTest from Debian's sources (libgtest-dev ships them), built for Windows here.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

  add_library(test_support INTERFACE)
  target_link_libraries(test_support INTERFACE veilmark_source_root GTest::gtest)

  # The unit tests whose code the Windows build has, as they are, plus the Windows build's own.
  add_executable(windows_unit_tests
    tests/unit/StrongPageTest.cpp tests/unit/StrongPageV2Test.cpp tests/unit/LockedPageTest.cpp
    tests/unit/PageFormatTest.cpp tests/unit/PageReadingTest.cpp tests/unit/PromptLookTest.cpp
    tests/windows/AppendedBlockTest.cpp tests/windows/AtomicFileTest.cpp)
  target_link_libraries(windows_unit_tests PRIVATE test_support lockcore veilmark_block_format GTest::gtest_main)
  target_compile_definitions(windows_unit_tests PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" SITE_FIXTURE="${CMAKE_SOURCE_DIR}/tests/fixtures/site"
    LEAK_FIXTURE="${CMAKE_SOURCE_DIR}/tests/fixtures/leaks")
  # One test per executable: discovering the tests would start Wine at build time.
  add_test(NAME windows_unit_tests COMMAND windows_unit_tests --gtest_brief=1)
  set_tests_properties(windows_unit_tests PROPERTIES LABELS windows TIMEOUT 600)

  # veilmark-cli.exe through real files and pipes under wine64 (tests/windows/cli_under_wine.sh);
  # the cross-check needs the Linux build's veilmark-cli and is skipped without it.
  set(VEILMARK_LINUX_CLI "${CMAKE_SOURCE_DIR}/build/bin/veilmark-cli" CACHE FILEPATH
      "The Linux build's veilmark-cli, for the cross-check of locked pages")
  foreach(part IN ITEMS names bytes cross)
    add_test(NAME windows_cli_${part}
             COMMAND "${CMAKE_SOURCE_DIR}/tests/windows/cli_under_wine.sh" ${part} $<TARGET_FILE:veilmark-cli> "${VEILMARK_LINUX_CLI}")
    set_tests_properties(windows_cli_${part} PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77)
  endforeach()
endif()

# A benchmark (run by hand; it prints figures): the same as the Linux build's strong_core_bench.
add_executable(strong_core_bench EXCLUDE_FROM_ALL bench/strong_core_bench.cpp)
target_link_libraries(strong_core_bench PRIVATE lockcore)
