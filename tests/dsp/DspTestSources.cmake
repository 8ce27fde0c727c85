# The engine's tests, for every build of them: the main suite and the
# engine built alone (tests/engine).
set(QOR_DSP_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/DesignTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ReverbEngineTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/EngineIdentityTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/reference/ReferenceReverb.cpp")
