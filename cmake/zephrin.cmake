# Shared helpers: every C++ target gets the same flags so one precompiled header serves them all.

# The version of project() reaches the code as core/version.h, generated into the build tree and
# found there by every target under that name.
set(ZEPHRIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/core/version.h.in ${ZEPHRIN_GENERATED_DIR}/core/version.h @ONLY)

# AddressSanitizer and UndefinedBehaviorSanitizer for ZEPHRIN_SANITIZE (scripts/sanitize.sh); a UB
# report ends the program as an ASan one does. Every target that links zephrin_deps takes them. The
# job holder links none of this: it is linked -static, and ASan's runtime cannot be.
add_library(zephrin_sanitizers INTERFACE)
if(ZEPHRIN_SANITIZE)
  target_compile_options(zephrin_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zephrin_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
# The fuzz build (scripts/fuzz.sh) adds libFuzzer's coverage to all our code; only the fuzz targets
# link its runtime and main.
if(ZEPHRIN_FUZZ)
  target_compile_options(zephrin_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Every target of ours links this: one set of include paths and defines, so the shared precompiled
# header stays valid for all of them. toml++'s settings are in core/toml/toml.h.
add_library(zephrin_deps INTERFACE)
target_compile_definitions(zephrin_deps INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB)
target_include_directories(zephrin_deps INTERFACE ${CMAKE_SOURCE_DIR} ${ZEPHRIN_GENERATED_DIR} ${CLI11_INCLUDE_DIR}
  ${TOMLPP_INCLUDE_DIR})
# A self-contained program (zephrin_self_contained below) links the archives of RE2 and libcrypto
# instead of their shared libraries; {fmt} comes with no archive, so every target uses it header-only.
set(self_contained "$<BOOL:$<TARGET_PROPERTY:ZEPHRIN_SELF_CONTAINED>>")
target_compile_options(zephrin_deps INTERFACE ${RE2_CFLAGS_OTHER})
target_link_libraries(zephrin_deps INTERFACE
  Boost::headers Boost::url nlohmann_json::nlohmann_json fmt::fmt-header-only
  "$<IF:${self_contained},${ZEPHRIN_RE2_ARCHIVE},PkgConfig::RE2>"
  "$<IF:${self_contained},${ZEPHRIN_CRYPTO_ARCHIVE},OpenSSL::Crypto>"
  CURL::libcurl Threads::Threads zephrin_sanitizers)

add_library(zephrin_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(zephrin_pch PRIVATE zephrin_deps)
target_compile_options(zephrin_pch PRIVATE ${ZEPHRIN_WARNINGS})
target_precompile_headers(zephrin_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)

function(zephrin_use_pch target)
  target_precompile_headers(${target} REUSE_FROM zephrin_pch)
endfunction()

# Batches follow the folders: a folder's files, at most ten to a batch in name order, are compiled
# together. A file added to one folder changes no other folder's batches, and a file-local name
# need only be unique within its folder.
function(zephrin_unity_batches target)
  if(NOT ZEPHRIN_UNITY_BUILD)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${src_dir})
    get_filename_component(folder ${path} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(NOT id IN_LIST folders)
      list(APPEND folders ${id})
    endif()
    list(APPEND files_${id} ${path})
  endforeach()
  foreach(id ${folders})
    list(SORT files_${id})
    set(index 0)
    foreach(path ${files_${id}})
      math(EXPR batch "${index} / 10")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${id}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

function(zephrin_flags target)
  target_compile_options(${target} PRIVATE ${ZEPHRIN_WARNINGS})
  target_link_libraries(${target} PUBLIC zephrin_deps)
  zephrin_use_pch(${target})
  zephrin_unity_batches(${target})
endfunction()

# A library made of every .cpp below `dir` (tests and benchmarks live elsewhere) but those named
# after EXCLUDE, relative to `dir`.
function(zephrin_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(excluded ${arg_EXCLUDE})
    list(REMOVE_ITEM srcs ${dir}/${excluded})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  zephrin_flags(${name})
endfunction()


# Every program that starts jobs looks for the job holder program beside itself (without one it
# holds its jobs with a copy of itself, which starts slower): one copy per output folder.
function(zephrin_job_holder_beside target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  string(MAKE_C_IDENTIFIER "${dir}" id)
  if(NOT TARGET job_holder_in_${id})
    add_custom_command(
      OUTPUT ${dir}/zephrin-job-holder
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zephrin-job-holder> ${dir}/zephrin-job-holder
      DEPENDS zephrin-job-holder
      VERBATIM)
    add_custom_target(job_holder_in_${id} DEPENDS ${dir}/zephrin-job-holder)
  endif()
  add_dependencies(${target} job_holder_in_${id})
endfunction()

# A program that starts for every run of a script loads no shared library but the C library: the C++
# runtime and the libraries it uses are linked into it, so its start looks up and relocates nothing
# of theirs. Libraries it does not use are left out even where the compiler would not, and the static
# constructors sit side by side instead of one in each batch's pages. A sanitized build links it as
# any other program: it is there to check the code, and the sanitizers' runtime, which takes over the
# allocator and the C++ runtime's throw, is a shared library.
function(zephrin_self_contained target)
  if(ZEPHRIN_SANITIZE)
    return()
  endif()
  set_target_properties(${target} PROPERTIES ZEPHRIN_SELF_CONTAINED ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed
                      LINKER:-z,keep-text-section-prefix)
endfunction()

# A program whose entry is `dir`/main.cpp; the folder's other top-level .cpp files form a library
# `${name}_lib`, so tests can link everything but the entry.
function(zephrin_program name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(REMOVE_ITEM srcs ${dir}/main.cpp)
  if(srcs)
    add_library(${name}_lib STATIC ${srcs})
  else()
    add_library(${name}_lib STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  zephrin_flags(${name}_lib)
  add_executable(${name} ${dir}/main.cpp)
  zephrin_flags(${name})
  target_link_libraries(${name} PRIVATE ${name}_lib)
  zephrin_job_holder_beside(${name})
endfunction()
