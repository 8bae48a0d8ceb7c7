# Read by ctest after the crash tests are discovered. The one case that must see a minidump
# finished within the reporter's wait runs alone: under a full machine dbghelp needs longer.
set_tests_properties(CrashReport.FirstChanceFaultsGiveLinesAndOneDump PROPERTIES RUN_SERIAL TRUE)
