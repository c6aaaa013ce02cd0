// The library's result codes in words: the one place where the tool translates them.
#pragma once

#include <string>
#include <vector>

namespace tarsa::tool {

struct ResultCode {
    int code;
    const char* name;     // the header's enumerator, or TARSA_ERR_STATION_FIRST + k
    const char* meaning;  // every situation that gives the code
};

const std::vector<ResultCode>& AllResultCodes();
// The name of a code ("TARSA_ERR_TIMEOUT"); "unknown result code N" for others.
std::string ResultName(int code);
std::string ResultMeaning(int code);

}  // namespace tarsa::tool
