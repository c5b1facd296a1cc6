#pragma once

#include <fstream>
#include <string>

// Resident memory of the process now, in MB (Linux; 0 elsewhere).
inline double residentMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}
