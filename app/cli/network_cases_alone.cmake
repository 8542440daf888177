# Included by ctest after vyx_cli_test's cases are listed (vyx_cli_test_TESTS). The calls through the
# kernel-impaired private network run with nothing else from the suite beside them: on a machine with
# more test processes than cores, the members' audio and network threads went unscheduled for 0.3 to
# 1 s at a time (the capture callback's interval in the members' logs), the listener's jitter buffer
# ran empty, and a call lost 8 to 12 % of the speech to the machine rather than to the network. The
# three processors every call case claims are not enough there, where the bounds on what is heard
# through the impaired network are tight.
foreach(name IN LISTS vyx_cli_test_TESTS)
  if(name MATCHES "^KernelImpairedLoopback/")
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
