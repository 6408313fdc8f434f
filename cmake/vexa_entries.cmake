# The blocks and every entry point, once: the export map, the toolbox's start and quit scripts,
# its palette and macro builder, and the tests are made from or checked against these lists.

# Each block: its interfacing function, then its computational function in libvexa.
set(VEXA_BLOCK_TABLE
  SOFT_RT         sci_soft_rt
  IIR_FILTER      rt_filtfilt
  PAR2SER         rt_par2ser
  SER2PAR         rt_ser2par
  SOCKET_EXCHANGE rt_socket
  SOCKET_RECEIVE  rt_socketin)
# The rest of libvexa's ABI.
set(VEXA_SOFT_RT_EXPORTS init_soft_rt inout_soft_rt end_soft_rt mu_time sign timeval2li li2timeval li2timespec)
set(VEXA_FILTER_EXPORTS iirdcgain iirhfgain iirnormalise mIIRfilter mIIRfiltfilt mIIRfilterAdapt
    bilinear_real_pole bilinear_real_zero bilinear_complex_pole bilinear_complex_zero
    bilinear_complex_polezero readIIRfilt dumpIIRfiltToFile dumpIIRfilt)
# The toolbox's console helper, libvexa_console, linked in the graphical Scilab only.
set(VEXA_CONSOLE_ENTRIES vexa_console_start vexa_console_stop vexa_console_active)

set(VEXA_BLOCKS)
set(VEXA_BLOCK_ENTRIES)
list(LENGTH VEXA_BLOCK_TABLE n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET VEXA_BLOCK_TABLE ${i} gui)
  list(GET VEXA_BLOCK_TABLE ${j} entry)
  list(APPEND VEXA_BLOCKS ${gui})
  list(APPEND VEXA_BLOCK_ENTRIES ${entry})
endforeach()
set(VEXA_EXPORTS ${VEXA_BLOCK_ENTRIES} ${VEXA_SOFT_RT_EXPORTS} ${VEXA_FILTER_EXPORTS})

# vexa_map_lines(<var> <names...>): one "    name;" line of a version script per name.
function(vexa_map_lines var)
  list(JOIN ARGN ";\n    " text)   # joined first: a ';' in a list element would split it
  set(${var} "    ${text};" PARENT_SCOPE)
endfunction()

# vexa_sci_row(<var> <names...>): the names as a Scilab row of strings, ["a", "b"].
function(vexa_sci_row var)
  list(TRANSFORM ARGN PREPEND "\"")
  list(TRANSFORM ARGN APPEND "\"")
  list(JOIN ARGN ", " text)
  set(${var} "[${text}]" PARENT_SCOPE)
endfunction()

vexa_map_lines(VEXA_MAP_BLOCK_ENTRIES ${VEXA_BLOCK_ENTRIES})
vexa_map_lines(VEXA_MAP_SOFT_RT_EXPORTS ${VEXA_SOFT_RT_EXPORTS})
vexa_map_lines(VEXA_MAP_FILTER_EXPORTS ${VEXA_FILTER_EXPORTS})
vexa_sci_row(VEXA_SCI_BLOCKS ${VEXA_BLOCKS})
vexa_sci_row(VEXA_SCI_BLOCK_ENTRIES ${VEXA_BLOCK_ENTRIES})
vexa_sci_row(VEXA_SCI_CONSOLE_ENTRIES ${VEXA_CONSOLE_ENTRIES})
