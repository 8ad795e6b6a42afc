// Owns the precompiled headers that the test programs share (see tests/CMakeLists.txt); its own
// program is the empty test run of gtest_main.
