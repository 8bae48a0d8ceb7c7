# Breaks the preprocessed NASM text INPUT at every QOR_ASM_NEWLINE into OUTPUT: the C
# preprocessor puts a macro's whole expansion on one line, and NASM takes one instruction or
# macro call per line.
file(READ "${INPUT}" text)
string(REPLACE "QOR_ASM_NEWLINE" "\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
