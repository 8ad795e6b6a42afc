# After each build of the test-mode runner: asks it for the registered effects and writes one CTest
# entry per effect into OUT, so the entries always follow the effect catalogue.
# -DRUNNER=... -DOUT=... -DINPUT=... -DCHECK=... -DBINDIR=...
# Only the listing runs here; a sanitizer build must not fail it over leak reports at exit.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND ${RUNNER} --list-effects OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RUNNER} --list-effects failed (${rc})")
endif()
string(REGEX MATCHALL "[0-9]+" effects "${listed}")
if(NOT effects)
  message(FATAL_ERROR "${RUNNER} lists no effect")
endif()
set(text "")
foreach(n ${effects})
  string(APPEND text
    "add_test([=[appdoc_wctest_effect_${n}]=] [=[${CMAKE_COMMAND}]=] [=[-DRUNNER=${RUNNER}]=] "
    "[=[-DINPUT=${INPUT}]=] [=[-DOUTDIR=${BINDIR}/wctest_${n}]=] [=[-DEFFECT=${n}]=] -P [=[${CHECK}]=])\n"
    "set_tests_properties([=[appdoc_wctest_effect_${n}]=] PROPERTIES LABELS engine TIMEOUT 120 "
    "ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
  # Slider values far outside 0..100, as scripts and parameter files may pass them: the run must
  # still end with a picture (and, in the sanitizer build, without a report).
  foreach(extreme "min:-2147483648,2147483647,-2147483648,2147483647,-2147483648"
                  "max:2147483647,-2147483648,2147483647,-2147483648,2147483647")
    string(REGEX REPLACE ":.*" "" kind "${extreme}")
    string(REGEX REPLACE ".*:" "" params "${extreme}")
    string(APPEND text
      "add_test([=[appdoc_wctest_extreme_${kind}_${n}]=] [=[${CMAKE_COMMAND}]=] [=[-DRUNNER=${RUNNER}]=] "
      "[=[-DINPUT=${INPUT}]=] [=[-DOUTDIR=${BINDIR}/wctest_${kind}_${n}]=] [=[-DEFFECT=${n}]=] "
      "-DPARAMS=${params} -P [=[${CHECK}]=])\n"
      "set_tests_properties([=[appdoc_wctest_extreme_${kind}_${n}]=] PROPERTIES LABELS engine TIMEOUT 300 "
      "ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
  endforeach()
endforeach()
file(WRITE ${OUT}.new "${text}")
file(RENAME ${OUT}.new ${OUT})
