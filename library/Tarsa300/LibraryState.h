// Every record the library keeps between calls, in one list. All of them are zero (no
// window, no stations, no download, no INI question in progress) when the library is
// loaded; tests put them back to that state and save and restore them around a run.
#pragma once

#include <cstdio>

#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "config/IniReader.h"
#include "download/DownloadSession.h"
#include "io/OutputShadow.h"

namespace tarsa {

struct LibraryState {
    board::WindowBases windowBases;       // board: DeviceWindow, eHMI and mailbox bases
    bus::StationTable stationTable;       // bus: presence, lengths, mailbox toggles
    io::OutputShadow outputShadow;        // io: digital output words last written
    download::DownloadSession download;   // download: sequence, control shadow, counts
    config::IniLineBuffer iniLineBuffer;  // config: the INI reader's line
    std::FILE* iniFile;                   // config: the INI reader's open file, or null
};

// A copy of every record as it is now.
LibraryState SaveLibraryState();
// Puts every record back as saved.
void RestoreLibraryState(const LibraryState& state);
// Every record back to its load-time state. An INI file left open is forgotten, not
// closed (the reader closes its own file before it returns).
void ResetLibraryState();

}  // namespace tarsa
