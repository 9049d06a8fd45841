# Warnings for the project's own targets; third-party headers come in as SYSTEM includes.
function(kol_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KOL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
