# Warnings as errors serve the trees the developers and CI build (scripts/test.sh and
# .ci/run turn this on). A user's or packager's build keeps them as warnings: another
# optimisation level or compiler release warns of things that cannot happen (g++ 12 at
# -O3 inside std::vector, for one) and must not stop the build.
option(LV_WERROR "Treat compiler warnings as errors" OFF)

# Warnings and sanitizers for our own targets.
function(lv_target_defaults target)
  if(LV_WERROR)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
    # g++ 12 at -O2 and above sees overlapping copies inside std::string's own
    # insert ("x" + str) that cannot happen (GCC bug 105651, fixed in 13): keep
    # the warning, but do not let it fail the build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  endif()
endfunction()

# The subsystems' libraries are static. A sanitizer tree may make them shared: each of
# its few hundred test programs then holds its own code only, not a copy of every
# subsystem it reaches, which took such a tree from 13 GB to a fraction of that.
option(LV_SHARED_LIBS "Build the subsystems' libraries as shared libraries" OFF)
if(LV_SHARED_LIBS)
  set(LV_LIBRARY_KIND SHARED)
else()
  set(LV_LIBRARY_KIND STATIC)
endif()

# Builds a library (LV_LIBRARY_KIND) from every .cpp of the current folder.
function(lv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A subsystem whose first module has not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} ${LV_LIBRARY_KIND} ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  lv_target_defaults(${name})
endfunction()

# lld links a tree's few hundred test programs in a quarter of the GNU linker's time.
option(LV_LLD "Link with lld when the compiler can use it" ON)
if(LV_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" LV_HAVE_LLD)
  if(LV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(LV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(LV_FUZZ)
  # Coverage feedback has to reach the libraries under test, not only the fuzz targets.
  # Undefined behaviour stops the run like a crash, so that it leaves an input behind.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
