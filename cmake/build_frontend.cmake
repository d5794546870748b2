# Script mode: builds the page into DIR/dist with npm (installing its modules from the lock
# file first when they are missing) and touches STAMP.
if(NOT EXISTS ${DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${NPM} run build --silent
                WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${STAMP})
