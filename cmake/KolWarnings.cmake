# Warnings for the project's own targets, per compiler; third-party headers come in as SYSTEM
# includes (external headers on MSVC), so their warnings stay out.
function(kol_set_warnings target)
  if(MSVC)
    # /permissive- for standard conformance, /Zc:__cplusplus so that __cplusplus tells the truth,
    # /utf-8 because the sources are UTF-8, /external:W0 to keep third-party headers quiet.
    # C4251/C4275 (standard-library members and bases of exported classes) are left out: the
    # library and its host are built with one compiler and runtime, as the host requires.
    target_compile_options(${target} PRIVATE /W4 /permissive- /Zc:__cplusplus /utf-8 /external:W0 /wd4251 /wd4275)
    if(KOL_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(KOL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# kol_add_module(<name> <sources>... [PUBLIC <deps>...] [PRIVATE <deps>...]): one of the tool's
# modules, the static library Kol<name> with the alias Kol::<name>, its folder as the include path of
# its contract headers, and the project's warnings.
function(kol_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  add_library(Kol${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  add_library(Kol::${name} ALIAS Kol${name})
  target_include_directories(Kol${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(Kol${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  kol_set_warnings(Kol${name})
endfunction()

# kol_third_party_templates(<sources>...): sources that instantiate a third-party library's
# templates whose flow-based warnings GCC reports in the library's own headers.
function(kol_third_party_templates)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-error=maybe-uninitialized)
  endif()
endfunction()
