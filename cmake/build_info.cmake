# Run at every build: writes OUT with the version and the commit SOURCE_DIR is at (COMMIT, when
# given, names it instead, for a build from a tarball). The file is rewritten only when its
# content changes, so that an unchanged commit rebuilds nothing.
if(NOT COMMIT)
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(COMMIT "")
  else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
  endif()
endif()
if(changes)
  set(MODIFIED true)
else()
  set(MODIFIED false)
endif()
file(CONFIGURE OUTPUT "${OUT}" CONTENT [[
#include "cli/build_info.h"

namespace vornel::cli {

const char* const kVersion = "@VERSION@";
const char* const kCommit = "@COMMIT@";
const bool kCommitModified = @MODIFIED@;

}  // namespace vornel::cli
]] @ONLY)
