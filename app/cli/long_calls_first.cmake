# Read by ctest after the cases of vyx_cli_test are listed. The parameterised calls are the longest
# cases (close to a minute each, more on a loaded machine), yet the test framework lists them after
# every other case, and ctest, without an earlier run's timings (a fresh clone has none), starts cases
# of equal cost in that order: the run would end waiting on them alone. Costed above the other calls,
# they start first and the short cases fill the processors around them. (ctest passes over a name it
# does not know.)
foreach(param IN ITEMS udp udp_loss tcp)
  set_tests_properties(
    "MediaPathsAndLoss/TransportVersusPlainTest.TheTransportCallSoundsAtLeastAsGood/${param}  # GetParam() = ${param}"
    PROPERTIES COST 300)
endforeach()
foreach(param IN ITEMS loss5 loss15 loss15tcp narrow)
  set_tests_properties(
    "KernelImpairedLoopback/NetworkCallTest.BothHearEachOtherThroughTheWholeCall/${param}  # GetParam() = ${param}"
    PROPERTIES COST 200)
endforeach()
