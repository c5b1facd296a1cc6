#pragma once

#include <fstream>
#include <string>

// A line of /proc/self/status in MB (Linux; 0 elsewhere).
inline double statusMb(const char* line) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == line) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

// Resident memory of the process now, in MB.
inline double residentMb() {
    return statusMb("VmRSS:");
}

// The most the process has been resident so far, in MB.
inline double peakResidentMb() {
    return statusMb("VmHWM:");
}
