# Writes the package's missing_names.h: one quoted import name per line, in trap order, from
# the preprocessed export list (CPP_OUTPUT) to OUTPUT.
file(STRINGS ${CPP_OUTPUT} lines REGEX "^\".*\"$")
set(text "// Imports the runtime does not provide, one per line, in the order of its\n")
string(APPEND text "// qor_srw_missing_NNNN traps (generated from the runtime's export list).\n")
foreach(line ${lines})
  string(APPEND text "${line}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
