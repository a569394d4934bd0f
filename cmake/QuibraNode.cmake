# The Node.js the build and the tests run: the set-up's own where it fetched one (`hint`, .cache/node/bin), else the
# PATH's. It is recorded in the cache (QUIBRA_NODE) and named in every build step and test entry, so that a build or
# ctest run by hand uses this one too, whatever node comes first on the PATH then (npm's scripts find it first on
# theirs). A recorded node that cannot run or is too old is looked for again on every configure: a cache made
# before the set-up fetched Node.js 20 would otherwise keep naming the old one. Sets QUIBRA_NODE_VERSION; stops the
# configure with what to do when no node new enough is found.
function(quibra_find_node hint)
  set(wanted 20.19)
  foreach(attempt first again)
    find_program(QUIBRA_NODE node HINTS ${hint} DOC "The Node.js the build and the tests run")
    set(version "")
    set(ran 1)
    if(QUIBRA_NODE)
      execute_process(COMMAND ${QUIBRA_NODE} -p process.versions.node OUTPUT_VARIABLE version
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE ran)
    endif()
    if(QUIBRA_NODE AND ran EQUAL 0 AND NOT version VERSION_LESS wanted)
      set(QUIBRA_NODE_VERSION ${version} PARENT_SCOPE)
      return()
    endif()
    if(attempt STREQUAL first)
      set(found_first "${QUIBRA_NODE} ${version}")
      unset(QUIBRA_NODE CACHE)
    endif()
  endforeach()
  message(FATAL_ERROR "Node.js ${wanted} or newer is needed (found: ${found_first}): run "
    "tools/install-deps.sh, or configure with -DQUIBRA_NODE=/path/to/node")
endfunction()
