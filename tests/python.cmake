# Byte-for-byte comparison of qzconv with the independent Python converter in
# converter/reference_qzconv.py.  Needs a Python with numpy: Debian's
# /usr/bin/python3 by default (the top CMakeLists.txt finds it).
set(QZ_PYTHON ${Python3_EXECUTABLE})
if(Python3_Interpreter_FOUND)
  set(_compare ${CMAKE_CURRENT_SOURCE_DIR}/converter/compare_qzconv.py)
  set(_example ${PROJECT_SOURCE_DIR}/examples/ka2048.txt)

  # The bundled example, all 100 scenes of 2048 atoms.
  add_test(NAME qzconv_matches_reference_example
           COMMAND ${QZ_PYTHON} ${_compare} $<TARGET_FILE:qzconv> example ${_example})
  # Hand-written edge cases, cut versions of the example and 400 seeded
  # random inputs.
  add_test(NAME qzconv_matches_reference_cases
           COMMAND ${QZ_PYTHON} ${_compare} $<TARGET_FILE:qzconv> cases ${_example})
  set_tests_properties(qzconv_matches_reference_example qzconv_matches_reference_cases
                       PROPERTIES TIMEOUT 300 LABELS python)
endif()

# LAMMPS dumps and XYZ files convert to the very bytes of the text input that
# describes the same scenes (written by an independent Python reading).
if(Python3_Interpreter_FOUND)
  add_test(NAME qzconv_dump_xyz_equivalence
           COMMAND ${QZ_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/converter/equivalence_test.py
                   $<TARGET_FILE:qzconv> ${PROJECT_SOURCE_DIR}/tests/data)
  set_tests_properties(qzconv_dump_xyz_equivalence PROPERTIES TIMEOUT 300 LABELS python)
endif()

# The XTC, TRR and DCD readers against MDAnalysis's reading of the same files
# (skipped when MDAnalysis is not installed).
if(Python3_Interpreter_FOUND)
  add_test(NAME qzconv_binary_readers_match_mdanalysis
           COMMAND ${QZ_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/converter/mda_readers_test.py
                   $<TARGET_FILE:qzconv> ${PROJECT_SOURCE_DIR}/tests/data)
  set_tests_properties(qzconv_binary_readers_match_mdanalysis PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS python)
endif()
