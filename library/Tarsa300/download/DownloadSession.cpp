/*
 * Defines one DownloadSession at namespace scope, zeroed before code runs.
 */
#include "download/DownloadSession.h"

namespace tarsa::download {
DownloadSession g_downloadSession{};
}
