# CTest under Wine: one Wine prefix in the build tree for the whole run, its server kept warm
# from the first test to the last and ended when CTest ends, whatever happened.
#
# Tests join the run with the properties in QX_WINE_TEST_PROPERTIES. A test without them still
# runs (the program then starts a server that ends a few seconds after it).
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 QX_WINE_COMMAND)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 QX_WINE_DIR)

set(QX_WINE_TEST_PROPERTIES FIXTURES_REQUIRED qx_wine)

add_test(NAME wine.start COMMAND ${QX_WINE_COMMAND} ${QX_WINE_DIR} --start)
add_test(NAME wine.stop COMMAND ${QX_WINE_COMMAND} ${QX_WINE_DIR} --stop)
# Creating the prefix takes a few seconds, more on a slow machine.
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP qx_wine TIMEOUT 300)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP qx_wine)
