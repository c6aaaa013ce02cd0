/*
 * Copies the library's global records into one value and back; a reset is a restore from an empty
 * value.
 */
#include "LibraryState.h"

namespace tarsa {

LibraryState SaveLibraryState() {
    // Filled by position, so this order must match the struct's fields. For the file only the
    // pointer is copied.
    return {board::g_windowBases,        bus::g_stationTable,     io::g_outputShadow,
            download::g_downloadSession, config::g_iniLineBuffer, config::g_iniFile};
}

void RestoreLibraryState(const LibraryState& state) {
    board::g_windowBases = state.windowBases;
    bus::g_stationTable = state.stationTable;
    io::g_outputShadow = state.outputShadow;
    download::g_downloadSession = state.download;
    config::g_iniLineBuffer = state.iniLineBuffer;
    config::g_iniFile = state.iniFile;
}

void ResetLibraryState() {
    RestoreLibraryState(LibraryState{});
}

}  // namespace tarsa
