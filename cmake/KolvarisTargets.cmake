# Every .cpp (and assembler .S) of a folder belongs to its target; adding a file needs no CMake edit.
function(kolvaris_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.S)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Unity batches: BATCH sources at a time compile as one, as a folder's tests share most of their headers
# and template code (a fifth of the compile time of the same sources one by one). A batch includes its
# sources by their path below the source folder (an include folder of every target), so every checkout
# compiles the same batch to the same object and shares the compiler cache's hits. Each source keeps
# everything after its includes in a namespace named after the file ("namespace pn_lldp_test {" for
# PnLldp_test.cpp): without it, a helper of one file could silently take the place of another's.
function(kolvaris_unity_batches out name batch)
  set(batches)
  set(content "")
  set(count 0)
  set(index 0)
  list(LENGTH ARGN total)
  foreach(src ${ARGN})
    file(STRINGS ${src} own REGEX "^namespace [a-z0-9_]+_test {$" LIMIT_COUNT 1)
    if(NOT own)
      message(FATAL_ERROR "${src}: put everything after the includes in a namespace of the file's own "
        "(\"namespace file_name_test {\"): its folder's sources compile together.")
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL batch OR total EQUAL 0)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
      list(APPEND batches ${file})
      set(content "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# The paths file beside a folder's programs (tests/support/TestPaths.h reads it): where the sources, the
# module and orbalix-host are, for a program started by hand. Written, not compiled in, so that the
# objects stay the same in every checkout.
function(kolvaris_paths_file)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kolvaris-paths CONTENT
    "source=${CMAKE_SOURCE_DIR}\nmodule=$<TARGET_FILE:Kolvaris>\nhost=$<TARGET_FILE:orbalix-host>\n")
endfunction()
