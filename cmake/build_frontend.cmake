# Script mode: builds the page into DIR/dist with npm (installing its modules from the lock
# file first when they are missing) and touches STAMP.
# Each build folder (sandbox, asan, tsan, ...) asks for the same DIR/dist: a digest of the
# page's inputs, kept beside its modules, lets the later ones skip an unchanged build.
if(NOT EXISTS ${DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
endif()

file(GLOB_RECURSE inputs LIST_DIRECTORIES false ${DIR}/src/* ${DIR}/assets/*)
list(APPEND inputs ${DIR}/index.html ${DIR}/package.json ${DIR}/package-lock.json
     ${DIR}/vite.config.js)
list(SORT inputs)
set(digests "")
foreach(input IN LISTS inputs)
  if(EXISTS ${input})
    file(SHA256 ${input} digest)
    file(RELATIVE_PATH name ${DIR} ${input})
    string(APPEND digests "${name} ${digest}\n")
  endif()
endforeach()
string(SHA256 fingerprint "${digests}")
set(fingerprint_file ${DIR}/node_modules/.velmor-dist-inputs)

set(built "")
if(EXISTS ${fingerprint_file} AND EXISTS ${DIR}/dist/index.html)
  file(READ ${fingerprint_file} built)
endif()
if(NOT built STREQUAL fingerprint)
  file(REMOVE ${fingerprint_file})
  execute_process(COMMAND ${NPM} run build --silent
                  WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${fingerprint_file} ${fingerprint})
else()
  message(STATUS "The page is up to date in ${DIR}/dist")
endif()
file(TOUCH ${STAMP})
