/*
 * Fixes a distinct number for each exit reason: 0 once the guest has returned, the rest between
 * 200 and 213.
 */
#pragma once
// Process exit codes the runtime chooses itself.

enum QorSRWExitCode : unsigned {
    kQorExitGuestReturned = 0,
    kQorExitUnimplemented = 200,
    kQorExitImageBase = 201,
    kQorExitLowMemory = 202,
    kQorExitStackAboveLimit = 203,
    kQorExitThreadBlock = 204,
    kQorExitNoRecord = 205,
    kQorExitSaveData = 206,
    kQorExitRuntimeHighBase = 207,
    kQorExitGameData = 209,
    kQorExitTrapWithoutCallback = 213,
};
