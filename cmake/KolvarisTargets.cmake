# Every .cpp (and assembler .S) of a folder belongs to its target; adding a file needs no CMake edit.
function(kolvaris_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.S)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether FILE, or a test header it includes ("tests/..."), names one of the build's paths.
function(_kolvaris_names_paths file out)
  file(STRINGS ${file} lines REGEX "KOLVARIS_(SOURCE_DIR|MODULE_PATH|HOST_PATH)|#include \"tests/")
  set(found FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "KOLVARIS_(SOURCE_DIR|MODULE_PATH|HOST_PATH)")
      set(found TRUE)
    elseif(line MATCHES "#include \"(tests/[^\"]+)\"")
      set(header ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1})
      if(EXISTS ${header} AND NOT header IN_LIST _kolvaris_seen)
        list(APPEND _kolvaris_seen ${header})
        set(_kolvaris_seen ${_kolvaris_seen} PARENT_SCOPE)
        _kolvaris_names_paths(${header} inner)
        if(inner)
          set(found TRUE)
        endif()
      endif()
    endif()
    if(found)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The build's paths (KOLVARIS_SOURCE_DIR, KOLVARIS_MODULE_PATH, KOLVARIS_HOST_PATH) go only to the test
# sources that name them, directly or through a test header: every other source compiles to the same
# command in every checkout and shares its ccache hits.
function(kolvaris_test_paths)
  foreach(src ${ARGN})
    set(_kolvaris_seen)
    _kolvaris_names_paths(${src} names)
    if(names)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS
        KOLVARIS_MODULE_PATH="$<TARGET_FILE:Kolvaris>"
        KOLVARIS_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        KOLVARIS_HOST_PATH="$<TARGET_FILE:orbalix-host>")
    endif()
  endforeach()
endfunction()
