// Owner of the test binaries' shared precompiled header (testing/test_pch.h); holds no code.
