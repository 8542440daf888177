# Included by ctest after vyx_cli_test's cases are listed (vyx_cli_test_TESTS). The calls through the
# kernel-impaired private network claim more of the machine than the other call cases: on a machine
# with more test processes than cores, the members' audio and network threads went unscheduled for 0.3
# to 1 s at a time (the capture callback's interval in the members' logs), the listener's jitter buffer
# ran empty, and a call lost 8 to 12 % of the speech to the machine rather than to the network. The
# bounds on what is heard through the impaired network are tight, so no two of these calls run at once
# and little else runs beside one; on a machine with fewer processors than the claim a case runs alone.
foreach(name IN LISTS vyx_cli_test_TESTS)
  if(name MATCHES "^KernelImpairedLoopback/")
    set_tests_properties("${name}" PROPERTIES PROCESSORS 6)
  endif()
endforeach()
