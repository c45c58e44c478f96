# Compiles the system's MeCab IPA dictionary into a Shift JIS copy beside the language
# programs: the glue hands MeCab Shift JIS bytes and reads its surfaces and features back as
# Shift JIS bytes, and Debian ships the dictionary (and its source) in EUC-JP only.
#
#   cmake -DINDEXER=/usr/lib/mecab/mecab-dict-index -DSOURCE=/usr/share/mecab/dic/ipadic
#         -DOUT=BUILD/bin/dic -P make_sjis_dictionary.cmake
#
# Writes OUT/ipadic-sjis/ (the compiled dictionary and its dicrc) and OUT/mecabrc, the rc
# file the language programs point MECABRC at when the user has not set it.
foreach(var INDEXER SOURCE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_sjis_dictionary.cmake needs -D${var}=...")
  endif()
endforeach()

set(dic "${OUT}/ipadic-sjis")
file(MAKE_DIRECTORY "${dic}")
execute_process(
  COMMAND "${INDEXER}" -d "${SOURCE}" -o "${dic}" -f EUC-JP -t SHIFT_JIS
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mecab-dict-index failed (${rc}): ${err}")
endif()

# The dictionary's own settings, with the charset of the compiled copy.
file(READ "${SOURCE}/dicrc" rc_text)
string(REPLACE "EUC-JP" "SHIFT_JIS" rc_text "${rc_text}")
file(WRITE "${dic}/dicrc" "${rc_text}")

file(WRITE "${OUT}/mecabrc" "dicdir = $(rcpath)/ipadic-sjis\n")
