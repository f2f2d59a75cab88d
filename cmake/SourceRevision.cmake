# The git revision that a source tree was configured from, for the programs' version texts.
#
# morvik_source_revision(DIR OUT) sets OUT to `git describe --always --dirty --tags` of DIR when
# DIR is the top of a git checkout, and to "" otherwise: a tree unpacked from an archive, a
# machine without git, or a tree that merely lies inside someone else's checkout (whose commit
# says nothing about these sources). The -dirty mark tells the state at configure time.
#
# morvik_revision_files(DIR OUT) sets OUT to the files that change when a commit is made or
# checked out in DIR's checkout (HEAD and the branch's ref), so that configuring can be made to
# run again then; "" outside a checkout.
#
# Run as a script (cmake -DSOURCE_DIR=DIR -P SourceRevision.cmake) it prints the revision.

function(morvik_git_top dir out)
  set(${out} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${dir}" real_dir)
  file(REAL_PATH "${top}" real_top)
  if(real_top STREQUAL real_dir)
    set(${out} "${real_top}" PARENT_SCOPE)
  endif()
endfunction()

function(morvik_source_revision dir out)
  set(${out} "" PARENT_SCOPE)
  morvik_git_top("${dir}" top)
  if(top STREQUAL "")
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --tags
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_VARIABLE revision
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    set(${out} "${revision}" PARENT_SCOPE)
  endif()
endfunction()

function(morvik_revision_files dir out)
  set(files "")
  morvik_git_top("${dir}" top)
  if(NOT top STREQUAL "")
    execute_process(COMMAND "${GIT_EXECUTABLE}" symbolic-ref -q HEAD
                    WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(name HEAD ${ref} packed-refs)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path "${name}"
                      WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT path STREQUAL "" AND EXISTS "${path}")
        list(APPEND files "${path}")
      endif()
    endforeach()
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED SOURCE_DIR)
  morvik_source_revision("${SOURCE_DIR}" revision)
  message("${revision}")
endif()
