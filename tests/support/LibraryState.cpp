#include "LibraryState.h"

#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "download/DownloadSession.h"
#include "io/OutputShadow.h"

namespace tarsa::test {

void ResetLibraryState() {
    board::g_windowBases = {};
    bus::g_stationTable = {};
    io::g_outputShadow = {};
    download::g_downloadSession = {};
}

}  // namespace tarsa::test
