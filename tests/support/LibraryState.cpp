#include "LibraryState.h"

#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "config/IniReader.h"
#include "download/DownloadSession.h"
#include "io/OutputShadow.h"

namespace tarsa::test {

void ResetLibraryState() {
    board::g_windowBases = {};
    bus::g_stationTable = {};
    io::g_outputShadow = {};
    download::g_downloadSession = {};
    config::g_iniLineBuffer = {};
    config::g_iniFile = nullptr;
}

}  // namespace tarsa::test
