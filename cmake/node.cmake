# Node.js builds the front end and runs its tests and the MCP client's: MONDREL_NODE. The copy
# scripts/deps/node.sh fetches into .deps/node, when the system's is missing or too old, comes
# before PATH. A node cached by an earlier configure is looked up again when it is gone or too old.
set(mondrel_node_min 20.19)
foreach(attempt cached fresh)
  find_program(MONDREL_NODE node HINTS "${CMAKE_SOURCE_DIR}/.deps/node/bin")
  set(mondrel_node_version "")
  if(MONDREL_NODE)
    execute_process(COMMAND "${MONDREL_NODE}" -p "process.versions.node"
                    OUTPUT_VARIABLE mondrel_node_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(mondrel_node_version VERSION_GREATER_EQUAL mondrel_node_min)
    break()
  endif()
  set(mondrel_node_found "${MONDREL_NODE} ${mondrel_node_version}")
  unset(MONDREL_NODE CACHE)
endforeach()
if(NOT mondrel_node_version VERSION_GREATER_EQUAL mondrel_node_min)
  message(FATAL_ERROR "Node.js ${mondrel_node_min} or newer is needed to build the front end (found: "
                      "${mondrel_node_found}); scripts/install-deps.sh fetches one into .deps/node")
endif()
message(STATUS "Node.js ${mondrel_node_version}: ${MONDREL_NODE}")
