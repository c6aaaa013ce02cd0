# The newest version CHANGELOG.md names (its first "## X.Y.Z" heading) is the version
# the build gives the library.
#   cmake -DCHANGELOG=... -DVERSION=... -P changelog_version.cmake
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "the newest changelog heading names no version: \"${newest}\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md names ${CMAKE_MATCH_1}, the build is ${VERSION}")
endif()
message(STATUS "CHANGELOG.md and the build: ${VERSION}")
